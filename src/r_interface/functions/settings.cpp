#include "settings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "../shared/control_list.h"
#include "../shared/r_conversions.h"

namespace {

std::string string_key(const Rcpp::List& s, const char* key) {
    return Rcpp::as<std::string>(lookup(s, key));
}

// NULL, or one number per parameter.
std::vector<double> per_parameter(const Rcpp::List& s, const char* key, std::int32_t n) {
    std::vector<double> out;
    read_optional_vector(s, key, out);
    if (!out.empty() && out.size() != static_cast<std::size_t>(n))
        Rcpp::stop("%s must have length %d", key, n);
    return out;
}

// The run's own scale (../shared/scaled_calls.h). A par_scale of ones
// changes no bit of a run and is taken as none. The limits read as the
// user's become the run's.
Scaling read_scaling(std::int32_t n, const Rcpp::List& s, trelmo::Control& core) {
    Scaling out;
    out.par = per_parameter(s, "par_scale", n);
    if (std::all_of(out.par.begin(), out.par.end(), [](double v) { return v == 1; }))
        out.par.clear();
    out.divides = as_bool(lookup(s, "par_scale_divides"));
    out.value = read_double_key(s, "value_scale");
    out.steps = per_parameter(s, "difference_steps", n);
    out.limits_to_run(core.lower, core.upper);
    return out;
}

}  // namespace

FunctionSettings read_function_settings(std::int32_t n, const Rcpp::List& s) {
    FunctionSettings out;
    // The core's settings and the restarts as the first routines read them:
    // here every key is present, so nothing depends on which are.
    out.run.core = read_control(n, s);
    out.run.restarts_requested = true;
    out.run.restarts = read_restart_control(s).settings;
    out.run.progress.every = read_report_every(s);

    const std::string grad = string_key(s, "grad");
    out.forward_differences = grad != "central";
    out.sharpen_differences = grad == "auto";
    const Rcpp::NumericVector step = as_real_vector_strict(lookup(s, "gradstep"));
    out.step_relative = step[0];
    out.step_absolute = step[1];
    out.run.progress.style = string_key(s, "report_style") == "optim" ? ProgressStyle::optim
                                                                       : ProgressStyle::trelmo;
    out.scaling = read_scaling(n, s, out.run.core);
    // optim's lines print the run's values on fn's scale.
    out.run.progress.scale = out.scaling.value;
    out.record.trace = as_int(lookup(s, "trace"));
    out.call_limit = as_int(lookup(s, "call_limit"));
    out.run.core.value_target = read_double_key(s, "value_target");
    out.run.core.value_target_absolute = as_bool(lookup(s, "value_target_absolute"));
    return out;
}
