// The entry for an objective given as R functions: fn with gr, or fn alone
// with finite differences.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "control_result.h"
#include "entries.h"
#include "r_conversions.h"
#include "run_core.h"
#include "trelmo/fp_contract.hpp"

namespace {

TRELMO_STRICT_FP_BEGIN

// The callable the core runs. It refers to R objects that the entry owns and
// keeps protected; the core copies it freely, and every copy shares them.
// Points reach fn and gr in x_eval, one R vector overwritten in place, so a
// run allocates no R vector per evaluation.
struct FnGrObjective {
    Rcpp::Function& fn;
    Rcpp::Function& gr;
    Rcpp::NumericVector& x_eval;
    Rcpp::NumericVector& x_fd;
    bool has_gr;
    bool forward;
    double h_rel;
    double h_abs;
    std::int32_t n;

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        TRELMO_NO_CONTRACT
        std::copy(x.begin(), x.end(), x_eval.begin());
        f = as_double(fn(x_eval));
        if (has_gr) {
            const Rcpp::NumericVector grad = as_numeric_vector(gr(x_eval));
            if (grad.size() != n)
                Rcpp::stop("gradient function must return a numeric vector of length %d", n);
            std::copy(grad.begin(), grad.end(), g.begin());
            return;
        }
        // The quotients divide by the step as computed, not by the difference
        // of the stored coordinates, and the step itself is rounded unfused
        // so that every platform takes the same one.
        std::copy(x.begin(), x.end(), x_fd.begin());
        double* const xp = x_fd.begin();
        for (std::int32_t i = 0; i < n; ++i) {
            const double xi = xp[i];
            const double h = std::fabs(xi) * h_rel + h_abs;
            xp[i] = xi + h;
            const double f1 = as_double(fn(x_fd));
            if (forward) {
                g[i] = (f1 - f) / h;
            } else {
                xp[i] = xi - h;
                const double f2 = as_double(fn(x_fd));
                g[i] = (f1 - f2) / (h + h);
            }
            xp[i] = xi;
        }
    }
};

TRELMO_STRICT_FP_END

}  // namespace

Rcpp::List trelmo_cpp(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr, bool has_gr,
                      Rcpp::List control) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    if (n < 1) Rcpp::stop("par must have length >= 1");

    // Checked for length first, so that NULL reads as too short; only double,
    // integer and logical vectors are read, the latter two coerced.
    SEXP gradstep_value = lookup(control, "gradstep");
    if (Rf_xlength(gradstep_value) < 2) Rcpp::stop("gradstep must have length 2");
    const Rcpp::NumericVector gradstep = as_real_vector_strict(gradstep_value);
    const double h_rel = gradstep[0];
    const double h_abs = gradstep[1];

    const bool forward = as_int(lookup(control, "grad_type")) == 1;
    const double stepmax_given = read_double_key(control, "stepmax");
    trelmo::Control settings = read_control(n, control);
    const RestartRequest restarts = read_restart_control(control);

    Rcpp::NumericVector x_eval(n);
    Rcpp::NumericVector x_fd(n);
    std::vector<double> start(par.begin(), par.end());
    const FnGrObjective objective{fn, gr, x_eval, x_fd, has_gr, forward, h_rel, h_abs, n};

    return run_core(std::move(start), objective, std::move(settings), restarts, stepmax_given);
}
