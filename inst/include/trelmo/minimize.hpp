// The library's entries. The templates call the objective directly, with no
// std::function in between, and need nothing but the headers; a
// trelmo::Objective goes to the overloads compiled into the library
// (compiled.hpp), unless TRELMO_HEADER_ONLY is defined.
#ifndef TRELMO_MINIMIZE_HPP
#define TRELMO_MINIMIZE_HPP

#include <utility>
#include <vector>

#include "cancel.hpp"
#include "compiled.hpp"
#include "minimize_impl.hpp"
#include "progress.hpp"
#include "restart.hpp"
#include "types.hpp"

namespace trelmo {

// Minimizes objective from x, calling objective(x, g, f) for each point: it
// reads x, writes all n elements of g and sets f. An lvalue callable is used
// in place, an rvalue one is moved in. control is taken by value: hand it
// over with std::move and a given inverse Hessian becomes the run's matrix
// without a copy. cancel, if set, is asked now and then whether to stop (see
// cancel.hpp). progress, if set, is told after every iteration where the
// run stands (see progress.hpp); neither changes a bit of the result. Throws
// std::invalid_argument (messages begin "trelmo::minimize: ") for bad
// settings before any evaluation; exceptions of the objective pass through
// and leave no result.
template <class F>
Result minimize(std::vector<double> x, F&& objective, Control control = Control(),
                const CancelCheck& cancel = CancelCheck(),
                const ProgressCallback& progress = ProgressCallback()) {
    return detail::minimize_impl<F>(std::move(x), std::forward<F>(objective), std::move(control),
                                    nullptr, &cancel, &progress);
}

// minimize(), continued from the best point with a fresh identity inverse
// Hessian while a run ends with code 4 and a restart may still gain (see
// restart.hpp), with the same arguments as minimize() and the restart
// settings. progress counts iterations and evaluations on across restarts.
template <class F>
RestartedResult minimize_with_restarts(std::vector<double> x, F&& objective,
                                       Control control = Control(),
                                       const RestartControl& restarts = RestartControl(),
                                       const CancelCheck& cancel = CancelCheck(),
                                       const ProgressCallback& progress = ProgressCallback()) {
    return detail::minimize_with_restarts_impl<F>(std::move(x), std::forward<F>(objective),
                                                  std::move(control), restarts, &cancel,
                                                  &progress);
}

}  // namespace trelmo

#endif
