#pragma once

#include "warpline_bridge/engine.h"
#include "warpline_clap/clap_1_2.h"
#include "warpline_clap/link.h"
#include "warpline_clap/params.h"
#include "warpline_clap/plugin.h"
#include "warpline_clap/result.h"

#include <atomic>
#include <clap/process.h>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace warpline_clap {

template <WarplinePlugin P>
class Shared;
template <WarplinePlugin P>
class MainThread;

namespace processor {

// Flush-to-zero and denormals-are-zero for the calling thread while it lives; the previous modes come back
// on every way out.
class DenormalGuard {
public:
    DenormalGuard() noexcept;
    ~DenormalGuard();
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    unsigned saved_;
};

struct Bound {
    enum class Kind : std::uint8_t { included, excluded, unbounded };
    Kind kind{Kind::unbounded};
    std::uint32_t value{0};

    static constexpr Bound included(std::uint32_t v) noexcept { return {Kind::included, v}; }
    static constexpr Bound excluded(std::uint32_t v) noexcept { return {Kind::excluded, v}; }
    static constexpr Bound unbounded() noexcept { return {}; }
};

// The samples [first, end) a batch renders, clamped to a block of `frames`.
std::pair<std::uint32_t, std::uint32_t> batch_range(Bound start, Bound end, std::uint32_t frames) noexcept;

// The channels the engine renders into for one call, at most two.
struct Outputs {
    float* channels[2]{nullptr, nullptr};
    std::uint32_t count{0};
};

inline constexpr const char* EXPECTED_F32 = "expected f32 audio";

// Takes the output channels and fills them from the paired input (or with silence); the error text when
// the buffers cannot be used. The message texts are static: the audio thread must not allocate.
const char* pair_buffers(const clap_process& process, Outputs& out) noexcept;

// How many events a host's input list holds; none when the host left out its functions.
inline std::uint32_t event_count(const clap_input_events* in) noexcept {
    return (in && in->size && in->get) ? in->size(in) : 0;
}

// Hands every event of the list to `use`, in order.
template <class F>
void for_each_event(const clap_input_events* in, F&& use) noexcept {
    const std::uint32_t count = event_count(in);
    for (std::uint32_t k = 0; k < count; ++k) use(in->get(in, k));
}

// The engine's part of one host event: a note, or a parameter change that the editor also learns of.
void apply_event(const clap_event_header* event, warpline_bridge::Engine& engine, Link& link,
                 const ParamIds& ids, std::span<const warpline_model::ParamSpec> params) noexcept;

// Tells the host of every note the engine has ended since it was last asked, stamped at `time`.
void report_note_ends(warpline_bridge::Engine& engine, const clap_output_events* out,
                      std::uint32_t time) noexcept;

// Cuts the block at every distinct event time, applying each batch's events before rendering its range;
// the notes that end in a range are reported to `ends` at its last sample.
void run_batches(const clap_input_events* in, std::uint32_t frames, const Outputs& out,
                 warpline_bridge::Engine& engine, Link& link, const ParamIds& ids,
                 std::span<const warpline_model::ParamSpec> params,
                 const clap_output_events* ends = nullptr) noexcept;

double tempo_of(const clap_event_transport* transport) noexcept;

struct Outcome {
    clap_process_status status{CLAP_PROCESS_CONTINUE};
    const char* error{nullptr};
};

// One host process call over an engine and its link; the rules are the same for every instrument. A block
// after which the engine is quiet asks the host to sleep, and the output channels that are silent are
// marked constant.
Outcome process(const clap_process& process, warpline_bridge::Engine& engine, Link& link, const ParamIds& ids,
                std::span<const warpline_model::ParamSpec> params) noexcept;

// The active form of the host's parameter flush.
void flush(const clap_input_events* in, const clap_output_events* out, warpline_bridge::Engine& engine,
           Link& link, const ParamIds& ids, std::span<const warpline_model::ParamSpec> params) noexcept;

} // namespace processor

// The audio-thread half of an instance, alive from activation to deactivation. It owns the engine and,
// while it exists, the Link.
template <WarplinePlugin P>
class Processor {
public:
    using Engine = typename P::Engine;

    static Result<std::unique_ptr<Processor>> activate(Shared<P>& shared, MainThread<P>& main,
                                                       double sample_rate) {
        if (!main.link) return Error{"activated twice"};
        auto engine = P::make_engine(static_cast<float>(sample_rate));
        if (!engine) return Error{engine.error()};
        std::unique_ptr<Engine> e = std::move(engine).value();
        Link& link = *main.link;
        const std::uint32_t n = link.end().param_count();
        for (std::uint32_t i = 0; i < n; ++i) e->set_param(i, link.end().seed(i));
        e->reset();
        main.latency = e->latency();
        auto p = std::unique_ptr<Processor>(new Processor(shared, std::move(e), std::move(*main.link)));
        p->tail_.store(p->engine_->tail(), std::memory_order_relaxed);
        p->host_ = main.host;
        p->host_tail_ = main.host_tail;
        main.link.reset();
        return p;
    }

    // Gives the Link back, so parameter values and open gestures outlive the engine.
    static void deactivate(std::unique_ptr<Processor> processor, MainThread<P>& main) noexcept {
        main.link.emplace(std::move(processor->link_));
    }

    processor::Outcome process(const clap_process& process) noexcept {
        const auto outcome = processor::process(process, *engine_, link_, shared_.ids(), P::ui().params);
        const std::uint32_t tail = engine_->tail();
        if (tail_.exchange(tail, std::memory_order_relaxed) != tail && host_tail_ && host_tail_->changed)
            host_tail_->changed(host_);
        return outcome;
    }
    // [main-thread, audio-thread] The engine's tail as of the last block.
    std::uint32_t tail() const noexcept { return tail_.load(std::memory_order_relaxed); }
    void flush(const clap_input_events* in, const clap_output_events* out) noexcept {
        processor::DenormalGuard denormals;
        processor::flush(in, out, *engine_, link_, shared_.ids(), P::ui().params);
    }
    void reset() noexcept {
        processor::DenormalGuard denormals;
        engine_->reset();
    }

    Engine& engine() noexcept { return *engine_; }
    Link& link() noexcept { return link_; }

private:
    Processor(Shared<P>& shared, std::unique_ptr<Engine> engine, Link link) noexcept
        : shared_(shared), engine_(std::move(engine)), link_(std::move(link)) {}

    Shared<P>& shared_;
    std::unique_ptr<Engine> engine_;
    Link link_;
    std::atomic<std::uint32_t> tail_{0};
    const clap_host* host_{nullptr};
    const clap_host_tail* host_tail_{nullptr};
};

} // namespace warpline_clap
