#include "settings.h"

#include <string>

#include "../shared/control_list.h"
#include "../shared/r_conversions.h"

namespace {

std::string string_key(const Rcpp::List& s, const char* key) {
    return Rcpp::as<std::string>(lookup(s, key));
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
    out.run.progress.scale = read_double_key(s, "report_scale");
    out.record.trace = as_int(lookup(s, "trace"));
    out.call_limit = as_int(lookup(s, "call_limit"));
    out.run.core.value_target = read_double_key(s, "value_target");
    out.run.core.value_target_absolute = as_bool(lookup(s, "value_target_absolute"));
    return out;
}
