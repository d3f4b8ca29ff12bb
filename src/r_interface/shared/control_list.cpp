#include "control_list.h"

#include "r_conversions.h"

#include <vector>

namespace {

bool has_element(const Rcpp::List& list, const char* key) {
    return find_element(list, key) != nullptr;
}

// The inverse Hessian's form: "memory" (pairs, 0 = dense), "scale_initial"
// and the pairs of a warm start, each optional; a list without them gives
// the dense run of the routines' first form.
void read_memory(const Rcpp::List& control, trelmo::Control& settings) {
    if (has_element(control, "memory")) settings.memory = as_int(lookup(control, "memory"));
    if (has_element(control, "scale_initial"))
        settings.scale_initial = as_bool(lookup(control, "scale_initial"));
    read_optional_vector(control, "pairs_s", settings.pairs_s);
    read_optional_vector(control, "pairs_y", settings.pairs_y);
}

}  // namespace

void read_optional_vector(const Rcpp::List& control, const char* key, std::vector<double>& out) {
    if (!has_element(control, key)) return;
    SEXP given = lookup(control, key);
    if (Rf_isNull(given)) return;
    const Rcpp::NumericVector values = as_real_vector_strict(given);
    out.assign(values.begin(), values.end());
}

void read_bounds(const Rcpp::List& control, trelmo::Control& settings) {
    read_optional_vector(control, "lower", settings.lower);
    read_optional_vector(control, "upper", settings.upper);
}

double read_double_key(const Rcpp::List& control, const char* key) {
    return as_double(lookup(control, key));
}

trelmo::Control read_control(std::int32_t n, const Rcpp::List& control) {
    trelmo::Control settings;
    settings.grtol = read_double_key(control, "grtol");
    settings.xtol = read_double_key(control, "xtol");
    settings.stepmax = read_double_key(control, "stepmax");
    settings.maxeval = as_int(lookup(control, "maxeval"));

    // The tests that scale with the problem, off unless a list asks.
    if (has_element(control, "grtol_rel"))
        settings.grtol_rel = read_double_key(control, "grtol_rel");
    if (has_element(control, "ftol_rel")) settings.ftol_rel = read_double_key(control, "ftol_rel");

    read_bounds(control, settings);
    read_memory(control, settings);
    SEXP given = lookup(control, "invhessian_lt");
    if (Rf_isNull(given)) return settings;

    // In 64 bits: n(n+1)/2 overflows 32 bits past n = 46340, a size the core
    // refuses on its own, and the length check must not be fooled first.
    const std::int64_t m = (static_cast<std::int64_t>(n) + 1) * n / 2;
    const Rcpp::NumericVector values = as_numeric_vector(given);
    if (static_cast<std::int64_t>(values.size()) != m)
        Rcpp::stop("invhessian_lt must have length n*(n+1)/2 = %d", m);
    settings.inv_hessian_lt.assign(values.begin(), values.end());
    return settings;
}

RestartRequest read_restart_control(const Rcpp::List& control) {
    RestartRequest request;
    if (!has_element(control, "restarts")) return request;
    request.requested = true;
    request.settings.restarts = as_int(lookup(control, "restarts"));
    request.settings.reltol = read_double_key(control, "reltol");
    // The poll of a converged point is the R functions' (their settings
    // list always holds the key); the first routines' runs stay as they
    // were unless a list asks for it.
    if (has_element(control, "check_minimum")) {
        SEXP check = lookup(control, "check_minimum");
        if (TYPEOF(check) != LGLSXP || Rf_xlength(check) != 1 || LOGICAL(check)[0] == NA_LOGICAL)
            Rcpp::stop("check_minimum must be TRUE or FALSE");
        request.settings.check_minimum = LOGICAL(check)[0] != 0;
    } else {
        request.settings.check_minimum = false;
    }
    // Likewise the second start after an end that is not a minimum.
    if (has_element(control, "second_start_memory")) {
        request.settings.second_start_memory = as_int(lookup(control, "second_start_memory"));
        if (request.settings.second_start_memory < 0)
            Rcpp::stop("second_start_memory must be a whole number >= 0");
    }
    return request;
}

std::int32_t read_report(const Rcpp::List& control) {
    if (!has_element(control, "report")) return 0;
    // NA arrives as the smallest integer and is refused with the rest.
    const std::int32_t every = read_report_every(control);
    if (every < 1) Rcpp::stop("report must be a whole number of iterations > 0");
    return every;
}

std::int32_t read_report_every(const Rcpp::List& control) {
    return as_int(lookup(control, "report"));
}
