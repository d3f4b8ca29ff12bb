/*
 * Instantiates the header's minimizer templates for the Objective type, so callers of these two
 * functions share one compiled core, and each function only forwards its arguments.
 */
#include "trelmo/minimize.hpp"

#include <utility>

namespace trelmo {

Result minimize(std::vector<double> x0, Objective objective, Control control,
                const CancelCheck& cancel, const ProgressCallback& progress) {
    // The moves empty only this function's own by-value copies; cancel and progress go by address,
    // so both must outlive the run.
    return detail::minimize_impl<Objective>(std::move(x0), std::move(objective), std::move(control),
                                            nullptr, &cancel, &progress);
}

RestartedResult minimize_with_restarts(std::vector<double> x0, Objective objective, Control control,
                                       const RestartControl& restarts, const CancelCheck& cancel,
                                       const ProgressCallback& progress) {
    return detail::minimize_with_restarts_impl<Objective>(std::move(x0), std::move(objective),
                                                          std::move(control), restarts, &cancel,
                                                          &progress);
}

}  // namespace trelmo
