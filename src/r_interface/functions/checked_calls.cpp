#include "checked_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <limits>

#include "../shared/r_conversions.h"

namespace {

Rcpp::Function package_function(const char* name) {
    const Rcpp::Environment ns = Rcpp::Environment::namespace_env("trelmor");
    return ns[name];
}

// A double, integer or logical vector, whatever its other attributes (a
// Date's numbers are numbers); a factor's integer codes are not.
bool is_number_type(SEXP x) {
    const int type = TYPEOF(x);
    return (type == REALSXP || type == INTSXP || type == LGLSXP) && !Rf_isFactor(x);
}

// One number from a double, integer or logical vector of length 1 (NA
// becomes NaN, which the core treats as any value that is not finite).
double checked_number(SEXP x, const std::string& fun, const char* expected) {
    if (!is_number_type(x) || Rf_xlength(x) != 1) raise_bad_result(fun, x, expected, 0);
    return TYPEOF(x) == REALSXP ? REAL(x)[0] : Rf_asReal(x);
}

void checked_vector(SEXP x, std::int32_t n, const std::string& fun, const char* expected,
                    std::vector<double>& out) {
    if (!is_number_type(x) || Rf_xlength(x) != n) raise_bad_result(fun, x, expected, n);
    if (TYPEOF(x) == REALSXP) {
        std::copy(REAL(x), REAL(x) + n, out.begin());
        return;
    }
    const bool integers = TYPEOF(x) == INTSXP;
    const int* v = integers ? INTEGER(x) : LOGICAL(x);
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = v[i] == NA_INTEGER ? NA_REAL : static_cast<double>(v[i]);
}

SEXP print_line(void* text) {
    Rprintf("%s", static_cast<const std::string*>(text)->c_str());
    return R_NilValue;
}

}  // namespace

// `value` as an argument that R passes on as it is: a call or a symbol put
// into a call as it is would be evaluated (run, or looked up) on the way.
// The argument is quote(value), with base's quote itself in the call, so no
// binding of that name elsewhere is used.
namespace {
SEXP as_literal(SEXP value) {
    static SEXP quote_fun = Rf_findFun(Rf_install("quote"), R_BaseEnv);
    return Rf_lang2(quote_fun, value);
}
}  // namespace

void raise_bad_result(const std::string& fun, SEXP value, const char* expected, std::int32_t n) {
    Rcpp::Shield<SEXP> literal(as_literal(value));
    package_function("bad_result")(fun, static_cast<SEXP>(literal), expected, n);
    throw std::logic_error("bad_result() returned");  // it always raises
}

void raise_trelmo_error(const char* condition_class, const std::string& message) {
    package_function("abort")(message, Rcpp::Named("class", condition_class));
    throw std::logic_error("abort() returned");
}

EvaluationRecord::EvaluationRecord(std::int32_t n, const RecordSettings& settings,
                                   bool print_initial, double print_scale)
    : n_(n), settings_(settings), print_initial_(print_initial), print_scale_(print_scale) {}

void EvaluationRecord::evaluated(const std::vector<double>& x, double value) {
    ++evaluations_;
    if (print_initial_ && evaluations_ == 1) {
        // optim()'s first trace line; printing can raise an R error (a
        // failing sink), which unwinds as the routine's own condition.
        char line[64];
        std::snprintf(line, sizeof line, "initial  value %f \n", value * print_scale_);
        std::string text(line);
        Rcpp::unwindProtect(&print_line, &text);
    }
    if (settings_.trace > 0) {
        values_.push_back(value);
        if (settings_.trace > 1) points_.insert(points_.end(), x.begin(), x.end());
    }
}

SEXP EvaluationRecord::trace_values() const {
    if (settings_.trace == 0) return R_NilValue;
    return Rcpp::NumericVector(values_.begin(), values_.end());
}

SEXP EvaluationRecord::trace_points() const {
    if (settings_.trace < 2) return R_NilValue;
    // Stored point after point; the matrix has one row per evaluation.
    const std::int32_t k = static_cast<std::int32_t>(values_.size());
    Rcpp::NumericMatrix m(k, n_);
    for (std::int32_t r = 0; r < k; ++r)
        for (std::int32_t c = 0; c < n_; ++c) m(r, c) = points_[static_cast<std::size_t>(r) * n_ + c];
    return m;
}

double CheckedCalls::value(PointArgument& x) {
    Rcpp::Shield<SEXP> value(fn_(x));
    record_->value_call();
    return checked_number(value, labels_.value, "value");
}

void CheckedCalls::values_side_by_side(const std::vector<double>& base,
                                       const std::vector<DifferencePoint>& points,
                                       std::vector<double>& out) {
    const std::size_t k = points.size();
    out.resize(k);
    if (k == 0) return;
    Rcpp::IntegerVector coordinate(k);
    Rcpp::NumericVector value(k);
    for (std::size_t j = 0; j < k; ++j) {
        coordinate[j] = points[j].coordinate + 1;
        value[j] = points[j].value;
    }
    const Rcpp::Function evaluate(static_cast<SEXP>(side_by_side_));
    const Rcpp::List result(evaluate(Rcpp::NumericVector(base.begin(), base.end()), coordinate, value));
    SEXP values = find_element(result, "values");
    const std::size_t got = values == nullptr ? 0 : static_cast<std::size_t>(Rf_xlength(values));
    for (std::size_t j = 0; j < got && j < k; ++j) {
        record_->value_call();
        out[j] = checked_number(VECTOR_ELT(values, static_cast<R_xlen_t>(j)), labels_.value, "value");
    }
    if (got >= k) return;
    // Fewer values than points: a worker stopped at an error of fn's.
    SEXP error = find_element(result, "error");
    if (error == nullptr || Rf_isNull(error))
        throw std::logic_error("a worker's points ended early without an error");
    package_function("resignal")(error);
    throw std::logic_error("resignal() returned");  // it always raises
}

void CheckedCalls::gradient(PointArgument& x, std::vector<double>& g) {
    Rcpp::Shield<SEXP> value(gr_(x));
    record_->gradient_call();
    checked_vector(value, n_, labels_.gradient, "gradient", g);
}

void CheckedFdfObjective::operator()(const std::vector<double>& x, std::vector<double>& g,
                                     double& f) {
    point_.set(x.data());
    Rcpp::Shield<SEXP> value(fdf_(point_));
    record_->value_call();
    SEXP fv = TYPEOF(value) == VECSXP ? find_element(value, "f") : nullptr;
    SEXP gv = TYPEOF(value) == VECSXP ? find_element(value, "g") : nullptr;
    if (fv == nullptr || gv == nullptr) raise_bad_result("fdf", value, "fdf", n_);
    f = checked_number(fv, "fdf", "f");
    checked_vector(gv, n_, "fdf", "g", g);
    record_->evaluated(x, f);
}
