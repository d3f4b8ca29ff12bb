/*
 * Turns the settings list into one RunSettings, taking the core's settings, restarts and report
 * interval from the shared control readers and converting the remaining keys itself.
 */
#include "run_settings.h"

#include <cstring>
#include <string>

#include "control_result.h"
#include "r_conversions.h"

namespace {

double real_key(const Rcpp::List& s, const char* key) { return as_double(lookup(s, key)); }
std::string string_key(const Rcpp::List& s, const char* key) {
    return Rcpp::as<std::string>(lookup(s, key));
}

}  // namespace

RunSettings read_run_settings(std::int32_t n, const Rcpp::List& s) {
    RunSettings out;
    // The core's settings and the restarts as the first routines read them:
    // here every key is present, so nothing depends on which are.
    out.core = read_control(n, s);
    // Only the settings are kept; the requested flag is dropped here.
    out.restarts = read_restart_control(s).settings;
    // Read without read_report's range check, which would stop on 0, the value for no lines.
    out.report_every = read_report_every(s);

    const std::string grad = string_key(s, "grad");
    // "auto" sets both flags, "central" clears both, and any other string sets forward_differences
    // alone.
    out.forward_differences = grad != "central";
    out.sharpen_differences = grad == "auto";
    const Rcpp::NumericVector step = as_real_vector_strict(lookup(s, "gradstep"));
    out.step_relative = step[0];
    out.step_absolute = step[1];
    out.report_style = string_key(s, "report_style") == "optim" ? ReportStyle::optim
                                                                : ReportStyle::trelmo;
    out.report_scale = real_key(s, "report_scale");
    out.record.trace = as_int(lookup(s, "trace"));
    out.record.stop_below = real_key(s, "stop_below");
    out.record.stop_absolute = as_bool(lookup(s, "stop_absolute"));
    return out;
}
