// Progress lines on R's console, or on the connection of an active sink().
#ifndef TRELMOR_PROGRESS_H
#define TRELMOR_PROGRESS_H

#include <cstdint>

#include "trelmo/progress.hpp"

// How the lines look: the package's own line, or optim()'s BFGS line for
// the drop-in.
enum class ProgressStyle { trelmo, optim };

struct ProgressSettings {
    std::int32_t every = 0;  // iterations between two lines; 0: no lines
    ProgressStyle style = ProgressStyle::trelmo;
    double scale = 1;  // optim's lines print value * scale
};

// The core's progress callback for R: one line every `every` iterations,
// counted over all runs when there are restarts. It also keeps the number
// of the last iteration told in *iterations (the core tells every
// iteration, numbered on across restarts), which the result list gives as
// the run's iteration count. It only prints and counts, so a run that
// reports gives the same result as one that does not. Printing can raise
// an R error (a sink whose connection fails to write, a closed pipe),
// which is a long jump: under R's unwind protection, as in RInterruptCheck,
// it becomes a C++ exception that unwinds the core, and resumes as R's own
// condition at the routine's frame.
trelmo::ProgressCallback progress_printer(const ProgressSettings& settings,
                                          std::int32_t* iterations);

#endif
