// The library entry for compiled callers.
#ifndef TRELMO_MINIMIZE_HPP
#define TRELMO_MINIMIZE_HPP

#include <vector>

#include "cancel.hpp"
#include "minimize_impl.hpp"
#include "restart.hpp"
#include "types.hpp"

namespace trelmo {

// Minimizes objective from x0. Throws std::invalid_argument (messages begin
// "trelmo::minimize: ") for bad settings before any evaluation; exceptions of
// the objective pass through and leave no result.
Result minimize(std::vector<double> x0, Objective objective, const Control& control = Control());

// The same, asking cancel now and then whether to stop (at every iteration
// and every few dozen columns of the matrix loops); see cancel.hpp.
Result minimize(std::vector<double> x0, Objective objective, const Control& control,
                const CancelCheck& cancel);

// minimize(), continued from the best point with a fresh identity inverse
// Hessian while a run ends with code 4 and a restart may still gain (see
// restart.hpp). All runs together make at most about control.maxeval
// evaluations. restarts = 0 gives minimize()'s result.
RestartedResult minimize_with_restarts(std::vector<double> x0, Objective objective,
                                       const Control& control = Control(),
                                       const RestartControl& restarts = RestartControl(),
                                       const CancelCheck& cancel = CancelCheck());

}  // namespace trelmo

#endif
