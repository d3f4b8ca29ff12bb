/*
 * Errors leave as classed R conditions, with a rejected setting first reworded under its R name,
 * while a finished run has its counts, traces and gradient report appended to the result list.
 */
#include "run_policy.h"

void raise_objective_failure(const std::string& what) {
    raise_trelmo_error("trelmo_error_objective", "the compiled objective failed: " + what);
}

void FunctionsPolicy::raise(const std::string& message) {
    raise_trelmo_error("trelmo_error_argument", message);
}

std::string FunctionsPolicy::setting_message(const trelmo::SettingError& e) {
    static const std::string prefix = "trelmo::minimize: ";
    std::string what = e.what();
    // Only a leading prefix is cut; a message shorter than it compares unequal and stays whole.
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    switch (e.fault()) {
        case trelmo::SettingFault::not_positive_definite:
            return "control$invhessian_lt is not positive definite";
        case trelmo::SettingFault::no_curvature:
        case trelmo::SettingFault::overflow:
            return "control$pairs: " + what;
        default:
            return what;
    }
}

void FunctionsPolicy::put_extras(NamedList& out, const std::vector<double>& par) const {
    const GradientReport gradient = report_(par);
    // These seven puts match extra_elements in the header, so change both together.
    out.put("fn_calls", Rcpp::wrap(static_cast<int>(record_->value_calls())));
    out.put("gr_calls", Rcpp::wrap(static_cast<int>(record_->gradient_calls())));
    out.put("trace_value", record_->trace_values());
    out.put("trace_par", record_->trace_points());
    out.put("differences", Rcpp::wrap(std::string(gradient.differences)));
    out.put("forward_error", Rcpp::wrap(gradient.forward_error));
    // The default -1, meaning every evaluation formed a gradient, reaches R as NA; 0 stays 0.
    out.put("gradients", Rcpp::wrap(gradient.gradients < 0 ? NA_INTEGER : gradient.gradients));
}
