// Watching a long run: a callback the core calls after every completed
// iteration with where the run stands. It is told, never asked: nothing it
// does can change the run, which gives the same bits with or without it.
#ifndef TRELMO_PROGRESS_HPP
#define TRELMO_PROGRESS_HPP

#include <cstdint>
#include <functional>

namespace trelmo {

// Where a run stands after an iteration. With restarts the iteration and
// evaluation counts go on across the runs, so they never repeat and never
// go back.
struct Progress {
    std::int32_t iteration = 0;    // completed iterations, 1 for the first
    double value = 0.0;            // the value at the current point
    double maxgradient = 0.0;      // largest absolute gradient component there
    std::int32_t evaluations = 0;  // evaluations so far, line searches included
    std::int32_t restarts = 0;     // restarts begun so far, 0 in the first run
};

// Called after each completed iteration, the last one included, and not
// before the first. It may print, record or throw (an exception ends the run
// and leaves no result, as one from the objective does); it cannot change
// the run. Keep it cheap: it runs once per iteration.
using ProgressCallback = std::function<void(const Progress&)>;

}  // namespace trelmo

#endif
