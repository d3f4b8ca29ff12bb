// The entry for an objective given as R functions: fn with gr, or fn alone
// with finite differences, read with Rcpp's conversions and wording.
#include <Rcpp.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "../shared/control_list.h"
#include "../shared/difference_points.h"
#include "../shared/fn_gr_objective.h"
#include "../shared/point_call.h"
#include "../shared/r_conversions.h"
#include "entries.h"
#include "entry_run.h"

namespace {

class RoutineCalls {
public:
    RoutineCalls(SEXP fn, SEXP gr, std::int32_t n) : fn_(fn), gr_(gr), n_(n) {}

    double point_value(PointArgument& x) { return difference_value(x); }
    double difference_value(PointArgument& x) {
        return as_double(Rcpp::Shield<SEXP>(fn_(x)));
    }
    void difference_values(PointArgument& at, const std::vector<DifferencePoint>& points,
                           std::vector<double>& out) {
        values_one_by_one(at, points, out, [this](PointArgument& x) { return difference_value(x); });
    }
    void gradient(PointArgument& x, std::vector<double>& g) {
        const Rcpp::NumericVector grad = as_numeric_vector(Rcpp::Shield<SEXP>(gr_(x)));
        if (grad.size() != n_)
            Rcpp::stop("gradient function must return a numeric vector of length %d", n_);
        std::copy(grad.begin(), grad.end(), g.begin());
    }

private:
    PointCall fn_;
    PointCall gr_;
    std::int32_t n_;
};

}  // namespace

Rcpp::List trelmo_cpp(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr, bool has_gr,
                      Rcpp::List control) {
    return run_from_control(par, control, [&](std::int32_t n) {
        // Checked for length first, so that NULL reads as too short; only
        // double, integer and logical vectors are read, the latter two
        // coerced.
        SEXP gradstep_value = lookup(control, "gradstep");
        if (Rf_xlength(gradstep_value) < 2) Rcpp::stop("gradstep must have length 2");
        const Rcpp::NumericVector gradstep = as_real_vector_strict(gradstep_value);
        const bool forward = as_int(lookup(control, "grad_type")) == 1;
        trelmo::Control limits;
        read_bounds(control, limits);
        return FnGrObjective<RoutineCalls>(RoutineCalls(fn, gr, n), has_gr, forward, gradstep[0],
                                           gradstep[1], n, std::move(limits.lower),
                                           std::move(limits.upper));
    });
}
