// The library entry for compiled callers.
#ifndef TRELMO_MINIMIZE_HPP
#define TRELMO_MINIMIZE_HPP

#include <vector>

#include "minimize_impl.hpp"
#include "types.hpp"

namespace trelmo {

// Minimizes objective from x0. Throws std::invalid_argument (messages begin
// "trelmo::minimize: ") for bad settings before any evaluation; exceptions of
// the objective pass through and leave no result.
Result minimize(std::vector<double> x0, Objective objective, const Control& control = Control());

}  // namespace trelmo

#endif
