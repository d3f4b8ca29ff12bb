// The entry for an objective given as R functions: fn with gr, or fn alone
// with finite differences.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "entries.h"
#include "point_call.h"
#include "r_conversions.h"
#include "run_entry.h"
#include "trelmo/fp_contract.hpp"

namespace {

TRELMO_STRICT_FP_BEGIN

// The callable the core runs, in place. fn and gr see the point of one
// PointArgument, which each difference step then changes one coordinate of.
class FnGrObjective {
public:
    FnGrObjective(SEXP fn, SEXP gr, bool has_gr, bool forward, double h_rel, double h_abs,
                  std::int32_t n)
        : fn_(fn), gr_(gr), point_(n), has_gr_(has_gr), forward_(forward), h_rel_(h_rel),
          h_abs_(h_abs), n_(n) {}

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
        TRELMO_NO_CONTRACT
        point_.set(x.data());
        f = value();
        if (has_gr_) {
            const Rcpp::NumericVector grad = as_numeric_vector(Rcpp::Shield<SEXP>(gr_(point_)));
            if (grad.size() != n_)
                Rcpp::stop("gradient function must return a numeric vector of length %d", n_);
            std::copy(grad.begin(), grad.end(), g.begin());
            return;
        }
        // The quotients divide by the step as computed, not by the difference
        // of the stored coordinates, and the step itself is rounded unfused
        // so that every platform takes the same one.
        for (std::int32_t i = 0; i < n_; ++i) {
            const double xi = x[i];
            const double h = std::fabs(xi) * h_rel_ + h_abs_;
            point_.set(i, xi + h);
            const double f1 = value();
            if (forward_) {
                g[i] = (f1 - f) / h;
            } else {
                point_.set(i, xi - h);
                const double f2 = value();
                g[i] = (f1 - f2) / (h + h);
            }
            point_.set(i, xi);
        }
    }

private:
    double value() { return as_double(Rcpp::Shield<SEXP>(fn_(point_))); }

    PointCall fn_;
    PointCall gr_;
    PointArgument point_;
    bool has_gr_;
    bool forward_;
    double h_rel_;
    double h_abs_;
    std::int32_t n_;
};

TRELMO_STRICT_FP_END

}  // namespace

Rcpp::List trelmo_cpp(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr, bool has_gr,
                      Rcpp::List control) {
    return run_entry(par, control, [&](std::int32_t n) {
        // Checked for length first, so that NULL reads as too short; only
        // double, integer and logical vectors are read, the latter two
        // coerced.
        SEXP gradstep_value = lookup(control, "gradstep");
        if (Rf_xlength(gradstep_value) < 2) Rcpp::stop("gradstep must have length 2");
        const Rcpp::NumericVector gradstep = as_real_vector_strict(gradstep_value);
        const bool forward = as_int(lookup(control, "grad_type")) == 1;
        return FnGrObjective(fn, gr, has_gr, forward, gradstep[0], gradstep[1], n);
    });
}
