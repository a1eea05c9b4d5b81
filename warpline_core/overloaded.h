#pragma once

namespace warpline_core {

// One visitor out of several lambdas, for std::visit over the input and request variants.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace warpline_core
