// The .Call routines that R_init_trelmor registers: the first routines
// (module/frames.cpp), and minimize, evaluate and has_mark, which the
// package's R functions call (functions/minimize.cpp), and
// evaluated_bindings (functions/evaluated_bindings.cpp).
#ifndef TRELMOR_ROUTINES_H
#define TRELMOR_ROUTINES_H

#include <Rinternals.h>

extern "C" {
SEXP _trelmor_trelmo_cpp(SEXP par, SEXP fn, SEXP gr, SEXP has_gr, SEXP control);
SEXP _trelmor_trelmo_fdf_cpp(SEXP par, SEXP fdfun, SEXP control);
SEXP _trelmor_trelmo_xptr_cpp(SEXP par, SEXP xptr, SEXP control);
SEXP _trelmor_has_mark(SEXP x);
SEXP _trelmor_minimize(SEXP par, SEXP objective, SEXP settings);
SEXP _trelmor_evaluate(SEXP par, SEXP xptr);
SEXP _trelmor_evaluated_bindings(SEXP env);
}

#endif
