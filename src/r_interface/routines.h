// The .Call routines that R_init_trelmor registers.
#ifndef TRELMOR_ROUTINES_H
#define TRELMOR_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// Each takes and returns plain SEXPs under C linkage, leaving argument conversion and the handling
// of C++ exceptions to the definitions.
SEXP _trelmor_trelmo_cpp(SEXP par, SEXP fn, SEXP gr, SEXP has_gr, SEXP control);
SEXP _trelmor_trelmo_fdf_cpp(SEXP par, SEXP fdfun, SEXP control);
SEXP _trelmor_trelmo_xptr_cpp(SEXP par, SEXP xptr, SEXP control);
SEXP _trelmor_has_mark(SEXP x);
}

#endif
