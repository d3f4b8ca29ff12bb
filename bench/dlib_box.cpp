// The box-constrained peer of bench/bounded.R: dlib's projected BFGS
// (find_min_box_constrained with bfgs_search_strategy, stopping when an
// iteration lowers the value by less than 1e-12), driving the benchmark's R
// functions through Rcpp::Function so that the R side counts every value and
// gradient call, and every point outside the box, exactly as for the other
// methods. Built with Rcpp::sourceCpp() against Debian's libdlib-dev; the
// link flags come from bounded.R (pkg-config dlib-1).
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>

#include <dlib/optimization.h>

#include <cstddef>
#include <string>

namespace {

using column_vector = dlib::matrix<double, 0, 1>;

Rcpp::NumericVector to_r(const column_vector& x) {
    Rcpp::NumericVector out(static_cast<R_xlen_t>(x.size()));
    for (long i = 0; i < x.size(); ++i) out[i] = x(i);
    return out;
}

column_vector from_r(const Rcpp::NumericVector& x) {
    column_vector out(x.size());
    for (R_xlen_t i = 0; i < x.size(); ++i) out(static_cast<long>(i)) = x[i];
    return out;
}

}  // namespace

// Minimizes fn over [lower, upper] from par with dlib's defaults apart from
// the stop rule. Returns the final point and value, or the message of the
// error dlib raised (dlib stops on a non-finite value or gradient).
// [[Rcpp::export]]
Rcpp::List dlib_box_bfgs(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr,
                         Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                         double min_delta = 1e-12) {
    if (par.size() != lower.size() || par.size() != upper.size())
        Rcpp::stop("par, lower and upper must have the same length");
    column_vector x = from_r(par);
    const column_vector lo = from_r(lower);
    const column_vector hi = from_r(upper);
    auto f = [&fn](const column_vector& p) {
        return Rcpp::as<double>(fn(to_r(p)));
    };
    auto der = [&gr](const column_vector& p) {
        return from_r(Rcpp::NumericVector(gr(to_r(p))));
    };
    std::string error;
    double value = NA_REAL;
    try {
        value = dlib::find_min_box_constrained(dlib::bfgs_search_strategy(),
                                               dlib::objective_delta_stop_strategy(min_delta),
                                               f, der, x, lo, hi);
    } catch (const dlib::error& e) {
        error = e.what();
    }
    return Rcpp::List::create(Rcpp::Named("par") = to_r(x), Rcpp::Named("value") = value,
                              Rcpp::Named("error") = error);
}
