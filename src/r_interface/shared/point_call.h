// Calls of an R function on points of the run. Each call receives a vector
// that holds exactly the point the run means to evaluate, and that nothing
// changes afterwards:
// - the point itself is kept in C++ memory, and the vector is rewritten from
//   it before every call, since compiled code called by the function (an
//   Rcpp function that writes into its argument) can change the vector's
//   contents without any trace in its reference count;
// - the vector is reused only while R's reference count shows that nothing
//   but this caller holds it, and replaced by a fresh one as soon as the
//   function kept it somewhere (in a global, a closure, an attribute), so a
//   kept argument never changes under its holder.
// The rewrite is one copy of n doubles per call, less than any R function
// call of n elements costs.
#ifndef TRELMOR_POINT_CALL_H
#define TRELMOR_POINT_CALL_H

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The point of the next call, and the vector handed to the R functions.
class PointArgument {
public:
    // names, when not NULL, is given to every vector handed out, so that
    // the functions see the parameters' names without an R wrapper.
    explicit PointArgument(std::int32_t n, SEXP names = R_NilValue)
        : point_(n), n_(n), names_(names) {}

    void set(const double* x) { std::copy(x, x + n_, point_.begin()); }
    void set(std::int32_t i, double value) { point_[i] = value; }
    const std::vector<double>& point() const { return point_; }

    // The vector for one call, holding exactly the point: a fresh one when
    // anything else may hold the current one, else the current one
    // rewritten.
    SEXP prepare() {
        if (vector_ == R_NilValue || REFCNT(vector_) > baseline_) {
            replace();
        } else {
            std::copy(point_.begin(), point_.end(), REAL(vector_));
        }
        return vector_;
    }

private:
    void replace() {
        Rcpp::Shield<SEXP> fresh(Rf_allocVector(REALSXP, n_));
        std::copy(point_.begin(), point_.end(), REAL(fresh));
        if (names_ != R_NilValue) Rf_setAttrib(fresh, R_NamesSymbol, names_);
        holder_ = fresh;  // releases the old vector to its other holders
        vector_ = fresh;
        baseline_ = REFCNT(vector_);
    }

    std::vector<double> point_;
    std::int32_t n_;
    Rcpp::RObject names_;
    Rcpp::RObject holder_;
    SEXP vector_ = R_NilValue;
    int baseline_ = 0;
};

// fun(x) for one R function: a call object built once, whose argument is set
// for the length of each call only, so that it adds no reference between
// calls.
class PointCall {
public:
    explicit PointCall(SEXP fun) : call_(Rf_lang2(fun, R_NilValue)) {}

    SEXP operator()(PointArgument& x) const {
        SETCADR(call_, x.prepare());
        struct Clear {
            SEXP call;
            ~Clear() { SETCADR(call, R_NilValue); }
        } clear{call_};
        return Rcpp::Rcpp_fast_eval(call_, R_GlobalEnv);
    }

private:
    Rcpp::RObject call_;
};

#endif
