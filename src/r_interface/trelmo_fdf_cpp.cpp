// The entry for one R function that returns the value and the gradient
// together, as list(f = value, g = gradient).
#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "control_result.h"
#include "entries.h"
#include "r_conversions.h"
#include "run_core.h"

namespace {

// The callable the core runs: one call of fdfun per evaluation, with the
// point in x_eval, an R vector that the entry owns and overwrites in place.
struct FdfObjective {
    Rcpp::Function& fdfun;
    Rcpp::NumericVector& x_eval;
    std::int32_t n;

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        std::copy(x.begin(), x.end(), x_eval.begin());
        // Elements are found by name only, so any object that as.list turns
        // into a list with "f" and "g" will do.
        const Rcpp::List value = as_list(fdfun(x_eval));
        f = as_double(lookup(value, "f"));
        const Rcpp::NumericVector grad = as_numeric_vector(lookup(value, "g"));
        if (grad.size() != n) Rcpp::stop("fdfun must return g of length %d", n);
        for (std::int32_t i = 0; i < n; ++i) g[i] = grad[i];
    }
};

}  // namespace

Rcpp::List trelmo_fdf_cpp(Rcpp::NumericVector par, Rcpp::Function fdfun, Rcpp::List control) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    if (n < 1) Rcpp::stop("par must have length >= 1");

    const double stepmax_given = read_double_key(control, "stepmax");
    trelmo::Control settings = read_control(n, control);
    const RestartRequest restarts = read_restart_control(control);

    // A fresh vector: no names or other attributes of par reach fdfun.
    Rcpp::NumericVector x_eval(n);
    std::vector<double> start(par.begin(), par.end());
    const FdfObjective objective{fdfun, x_eval, n};

    return run_core(std::move(start), objective, std::move(settings), restarts, stepmax_given);
}
