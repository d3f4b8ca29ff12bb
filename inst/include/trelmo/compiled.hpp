// The entries compiled once into the library, for callers whose objective is
// a trelmo::Objective (std::function). This header does not pull in the
// worker, so including it costs little; minimize.hpp adds the templates that
// call any callable directly.
#ifndef TRELMO_COMPILED_HPP
#define TRELMO_COMPILED_HPP

#include <vector>

#include "cancel.hpp"
#include "progress.hpp"
#include "types.hpp"

// A caller that has only the headers (no library to link, e.g. another R
// package with LinkingTo) defines TRELMO_HEADER_ONLY; every call then goes
// to the templates in minimize.hpp instead of symbols it could not resolve.
#ifndef TRELMO_HEADER_ONLY

namespace trelmo {

// Minimizes objective from x0; the run works on its own copy of objective.
// control is taken by value: hand it over with std::move and a given inverse
// Hessian becomes the run's matrix without a copy. cancel, if set, is asked
// at every iteration and every few dozen columns of the matrix loops whether
// to stop (see cancel.hpp). progress, if set, is told after every iteration
// where the run stands (see progress.hpp); neither changes a bit of the
// result. Throws std::invalid_argument (messages begin "trelmo::minimize: ")
// for bad settings before any evaluation; exceptions of the objective pass
// through and leave no result.
Result minimize(std::vector<double> x0, Objective objective, Control control = Control(),
                const CancelCheck& cancel = CancelCheck(),
                const ProgressCallback& progress = ProgressCallback());

// minimize(), continued from the best point with a fresh identity inverse
// Hessian while a run ends with code 4 and a restart may still gain (see
// restart.hpp). All runs together make at most about control.maxeval
// evaluations. restarts = 0 gives minimize()'s result. progress counts
// iterations and evaluations on across restarts.
RestartedResult minimize_with_restarts(std::vector<double> x0, Objective objective,
                                       Control control = Control(),
                                       const RestartControl& restarts = RestartControl(),
                                       const CancelCheck& cancel = CancelCheck(),
                                       const ProgressCallback& progress = ProgressCallback());

}  // namespace trelmo

#endif

#endif
