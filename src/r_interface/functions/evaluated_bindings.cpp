// The names of an environment's own bindings whose values exist already:
// an argument not yet evaluated (a promise never forced) and an active
// binding are left out, so that reading the others runs no code of the
// user's. The routine that looks a closure's environments through, on a
// worker, reads only these.
#include <Rinternals.h>

#include <vector>

#include "../shared/routines.h"

extern "C" SEXP _trelmor_evaluated_bindings(SEXP env) {
    if (TYPEOF(env) != ENVSXP) return Rf_allocVector(STRSXP, 0);
    SEXP names = PROTECT(R_lsInternal3(env, TRUE, FALSE));
    const R_xlen_t n = XLENGTH(names);
    std::vector<char> keep(static_cast<std::size_t>(n), 0);
    R_xlen_t kept = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP sym = Rf_installChar(STRING_ELT(names, i));
        if (R_BindingIsActive(sym, env)) continue;
        SEXP value = Rf_findVarInFrame(env, sym);
        if (TYPEOF(value) == PROMSXP && PRVALUE(value) == R_UnboundValue) continue;
        keep[static_cast<std::size_t>(i)] = 1;
        ++kept;
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, kept));
    for (R_xlen_t i = 0, j = 0; i < n; ++i)
        if (keep[static_cast<std::size_t>(i)]) SET_STRING_ELT(out, j++, STRING_ELT(names, i));
    UNPROTECT(2);
    return out;
}
