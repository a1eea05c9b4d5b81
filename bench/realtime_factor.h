#pragma once

// A realtime factor (seconds of audio made per second of work) is a plain number, but Google Benchmark
// prints every rate counter with "/s". So the benchmark loop is timed here and the factor stored as a
// plain counter.

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace bench {

class RealtimeFactor {
public:
    // Made just before the benchmark loop.
    RealtimeFactor() : start_(std::chrono::steady_clock::now()) {}

    // Called just after it, with the seconds of audio the loop produced.
    void report(benchmark::State& state, const std::string& name, double audio_seconds) const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        state.counters[name] = took.count() > 0 ? audio_seconds / took.count() : 0.0;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace bench
