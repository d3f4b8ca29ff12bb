// Calls of an R function on points of the run. Each call receives a vector
// that nothing changes afterwards: the vector is reused only while R's
// reference count shows that nothing but this caller holds it, and replaced
// by a fresh one as soon as the function kept it somewhere (in a global, a
// closure, an attribute), so a kept argument never changes under its holder.
#ifndef TRELMOR_POINT_CALL_H
#define TRELMOR_POINT_CALL_H

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>

// The vector handed to the R functions, and the calls that take it.
class PointArgument {
public:
    explicit PointArgument(std::int32_t n) : n_(n) { replace(); }

    // The vector's values, safe to write: a fresh copy first when anything
    // else may hold the current one.
    double* writable() {
        if (REFCNT(vector_) > baseline_) replace();
        return REAL(vector_);
    }

    void set(const double* x) { std::copy(x, x + n_, writable()); }

    SEXP get() const { return vector_; }

private:
    void replace() {
        Rcpp::Shield<SEXP> fresh(Rf_allocVector(REALSXP, n_));
        if (vector_ != R_NilValue) std::copy(REAL(vector_), REAL(vector_) + n_, REAL(fresh));
        holder_ = fresh;  // releases the old vector to its other holders
        vector_ = fresh;
        baseline_ = REFCNT(vector_);
    }

    std::int32_t n_;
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

    SEXP operator()(const PointArgument& x) const {
        SETCADR(call_, x.get());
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
