#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace warpline_bridge {

// A non-owning reference to a callable, so that sinks can be passed without allocating. The callable must
// outlive the call it is passed to.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
        FunctionRef(F&& f)
    noexcept // NOLINT: implicit by design, like a function pointer
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* obj, A... args) -> R {
              return std::invoke(*static_cast<std::remove_reference_t<F>*>(obj), std::forward<A>(args)...);
          }) {}

    R operator()(A... args) const { return call_(obj_, std::forward<A>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

} // namespace warpline_bridge
