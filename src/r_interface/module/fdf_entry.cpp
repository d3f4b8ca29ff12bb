// The entry for one R function that returns the value and the gradient
// together, as list(f = value, g = gradient).
#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "../shared/point_call.h"
#include "../shared/r_conversions.h"
#include "entries.h"
#include "entry_run.h"

namespace {

// The callable the core runs, in place: one call of fdfun per evaluation.
class FdfObjective {
public:
    FdfObjective(SEXP fdfun, std::int32_t n) : fdfun_(fdfun), point_(n), n_(n) {}

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
        point_.set(x.data());
        // Elements are found by name only, so any object that as.list turns
        // into a list with "f" and "g" will do.
        const Rcpp::List value = as_list(Rcpp::Shield<SEXP>(fdfun_(point_)));
        f = as_double(lookup(value, "f"));
        const Rcpp::NumericVector grad = as_numeric_vector(lookup(value, "g"));
        if (grad.size() != n_) Rcpp::stop("fdfun must return g of length %d", n_);
        for (std::int32_t i = 0; i < n_; ++i) g[i] = grad[i];
    }

private:
    PointCall fdfun_;
    PointArgument point_;
    std::int32_t n_;
};

}  // namespace

Rcpp::List trelmo_fdf_cpp(Rcpp::NumericVector par, Rcpp::Function fdfun, Rcpp::List control) {
    return run_from_control(par, control, [&](std::int32_t n) { return FdfObjective(fdfun, n); });
}
