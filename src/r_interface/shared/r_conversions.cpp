#include "r_conversions.h"

#include <cstring>

namespace {

const char* const not_compatible_fmt = "Not compatible with requested type: [type=%s; target=%s].";

[[noreturn]] void refuse(SEXP x, SEXPTYPE target) {
    throw Rcpp::not_compatible(not_compatible_fmt, Rf_type2char(TYPEOF(x)),
                               Rf_type2char(target));
}

bool is_atomic_number_like(SEXP x) {
    switch (TYPEOF(x)) {
        case LGLSXP:
        case INTSXP:
        case REALSXP:
        case CPLXSXP:
        case RAWSXP:
            return true;
        default:
            return false;
    }
}

struct Coercion {
    SEXP x;
    SEXPTYPE target;
};

SEXP run_coercion(void* data) {
    const Coercion* c = static_cast<const Coercion*>(data);
    return Rf_coerceVector(c->x, c->target);
}

// Coercion may warn (imaginary parts dropped, integer overflow); under
// options(warn = 2) the warning is an error, which must become a C++ exception
// here rather than a jump over the caller's destructors. x must be protected.
SEXP coerce(SEXP x, SEXPTYPE target) {
    if (static_cast<SEXPTYPE>(TYPEOF(x)) == target) return x;
    if (!is_atomic_number_like(x)) refuse(x, target);
    Coercion c{x, target};
    return Rcpp::unwindProtect(&run_coercion, &c);
}

SEXP single_value(SEXP x, SEXPTYPE target) {
    if (Rf_length(x) != 1)
        throw Rcpp::not_compatible("Expecting a single value: [extent=%i].", Rf_length(x));
    return coerce(x, target);
}

// Objects that evaluate to something other than themselves.
bool is_language(SEXP x) {
    switch (TYPEOF(x)) {
        case SYMSXP:
        case LANGSXP:
        case PROMSXP:
        case DOTSXP:
        case BCODESXP:
            return true;
        default:
            return false;
    }
}

// The functions below are looked up at every call, never cached: a cached
// object is protected only by its binding in base, which
// assignInNamespace() can replace, and the collector then frees the cached
// one under us. Found in base, the result is protected by that binding
// until the caller puts it into a protected call.

// base::quote itself rather than its name, so a user's `quote` cannot
// intercept the call.
SEXP quote_function() { return Rf_findFun(Rf_install("quote"), R_BaseEnv); }

// base's as.list itself, not whatever "as.list" means in the global
// environment: a user's function of that name must not replace the
// conversion. Called from the global environment, the generic still finds
// the S3 methods there and those registered by packages.
SEXP as_list_function() { return Rf_findFun(Rf_install("as.list"), R_BaseNamespace); }

}  // namespace

Rcpp::NumericVector as_numeric_vector(SEXP x) {
    Rcpp::Shield<SEXP> input(x);
    Rcpp::Shield<SEXP> value(coerce(x, REALSXP));
    return Rcpp::NumericVector(static_cast<SEXP>(value));
}

Rcpp::NumericVector as_real_vector_strict(SEXP x) {
    const int type = TYPEOF(x);
    if (type != REALSXP && type != INTSXP && type != LGLSXP) refuse(x, REALSXP);
    return as_numeric_vector(x);
}

double as_double(SEXP x) {
    Rcpp::Shield<SEXP> input(x);
    Rcpp::Shield<SEXP> value(single_value(x, REALSXP));
    return REAL(value)[0];
}

std::int32_t as_int(SEXP x) {
    Rcpp::Shield<SEXP> input(x);
    Rcpp::Shield<SEXP> value(single_value(x, INTSXP));
    return INTEGER(value)[0];
}

bool as_bool(SEXP x) {
    Rcpp::Shield<SEXP> input(x);
    Rcpp::Shield<SEXP> value(single_value(x, LGLSXP));
    // NA_LOGICAL is non-zero, so NA counts as true, as in Rcpp::as<bool>.
    return LOGICAL(value)[0] != 0;
}

Rcpp::List as_list(SEXP x) {
    if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
    Rcpp::Shield<SEXP> input(x);
    // as.list(object) evaluates its argument: a call or a symbol placed there
    // would run (or be looked up) instead of being converted.
    Rcpp::Shield<SEXP> argument(is_language(x) ? Rf_lang2(quote_function(), x) : x);
    Rcpp::Shield<SEXP> call(Rf_lang2(as_list_function(), argument));
    Rcpp::Shield<SEXP> value(Rcpp::Rcpp_fast_eval(call, R_GlobalEnv));
    // An as.list() method may return something else; holding that as a list
    // would let later element access fail outside any protection.
    if (TYPEOF(value) != VECSXP) refuse(value, VECSXP);
    return Rcpp::List(static_cast<SEXP>(value));
}

SEXP find_element(SEXP list, const char* key) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(names)) return nullptr;
    const R_xlen_t size = Rf_xlength(list);
    for (R_xlen_t i = 0; i < size; ++i) {
        if (std::strcmp(key, CHAR(STRING_ELT(names, i))) == 0) return VECTOR_ELT(list, i);
    }
    return nullptr;
}

// Rcpp's list[key] with its messages, without building a name proxy for
// each key: the routines read some ten keys per call, which shows in the
// fixed cost of small runs.
SEXP lookup(const Rcpp::List& list, const char* key) {
    if (Rf_isNull(Rf_getAttrib(list, R_NamesSymbol)))
        throw Rcpp::index_out_of_bounds("Object was created without names.");
    SEXP value = find_element(list, key);
    if (value == nullptr) throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", key);
    return value;
}
