#include "run_settings.h"

#include <cstring>
#include <string>

#include "r_conversions.h"

namespace {

double real_key(const Rcpp::List& s, const char* key) { return as_double(lookup(s, key)); }
std::int32_t int_key(const Rcpp::List& s, const char* key) { return as_int(lookup(s, key)); }
bool logical_key(const Rcpp::List& s, const char* key) { return as_bool(lookup(s, key)); }
std::string string_key(const Rcpp::List& s, const char* key) {
    return Rcpp::as<std::string>(lookup(s, key));
}

// A vector key that may be NULL, which leaves out empty.
void vector_key(const Rcpp::List& s, const char* key, std::vector<double>& out) {
    SEXP value = lookup(s, key);
    if (Rf_isNull(value)) return;
    const Rcpp::NumericVector v = as_real_vector_strict(value);
    out.assign(v.begin(), v.end());
}

}  // namespace

RunSettings read_run_settings(const Rcpp::List& s) {
    RunSettings out;
    trelmo::Control& core = out.core;
    core.grtol = real_key(s, "grtol");
    core.xtol = real_key(s, "xtol");
    core.stepmax = real_key(s, "stepmax");
    core.maxeval = int_key(s, "maxeval");
    core.memory = int_key(s, "memory");
    core.scale_initial = logical_key(s, "scale_initial");
    vector_key(s, "invhessian_lt", core.inv_hessian_lt);
    vector_key(s, "pairs_s", core.pairs_s);
    vector_key(s, "pairs_y", core.pairs_y);
    vector_key(s, "lower", core.lower);
    vector_key(s, "upper", core.upper);

    out.restarts.restarts = int_key(s, "restarts");
    out.restarts.reltol = real_key(s, "reltol");

    out.forward_differences = string_key(s, "grad") == "forward";
    const Rcpp::NumericVector step = as_real_vector_strict(lookup(s, "gradstep"));
    out.step_relative = step[0];
    out.step_absolute = step[1];

    out.report_every = int_key(s, "report");
    out.report_style = string_key(s, "report_style") == "optim" ? ReportStyle::optim
                                                                : ReportStyle::trelmo;
    out.report_scale = real_key(s, "report_scale");

    out.record.trace = int_key(s, "trace");
    out.record.stop_below = real_key(s, "stop_below");
    out.record.stop_absolute = logical_key(s, "stop_absolute");
    return out;
}
