// What to tell when a run's memory cannot be allocated.
#ifndef TRELMOR_OUT_OF_MEMORY_H
#define TRELMOR_OUT_OF_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "trelmo/types.hpp"

// What a run's memory grows with, read from its settings before they are
// handed to the core: enough to say what could not be allocated when the
// core throws std::bad_alloc.
struct RunSize {
    std::size_t n = 0;
    std::int32_t memory = 0;
    std::int32_t maxeval = 0;
    std::size_t given_pairs = 0;
};

RunSize run_size(std::size_t n, const trelmo::Control& settings);

// The message for a run whose memory could not be allocated, naming the
// setting that asked for it.
std::string out_of_memory_message(const RunSize& size);

#endif
