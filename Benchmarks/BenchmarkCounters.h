#pragma once

#include <benchmark/benchmark.h>

// Seconds per (frame * 1e-9), inverted: nanoseconds per stereo frame.
inline void reportNsPerFrame (benchmark::State& state, int blockSize)
{
    state.counters["ns_per_frame"] = benchmark::Counter (blockSize * 1e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
