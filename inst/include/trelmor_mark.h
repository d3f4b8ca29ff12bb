// The mark of an external pointer that holds a trelmo::Objective: the class
// "trelmo_objective" and the tag objective_tag(). trelmor::make_objective()
// sets both; the package's routine checks both before it calls through a
// pointer. A class alone is one line of R away from any pointer (a native
// symbol, another package's object), and calling such a pointer as an
// objective crashes R; the tag can only be set from compiled code.
// Kept apart from trelmor.h so that the package's own sources can include it
// without switching to the header-only entries.
#ifndef TRELMOR_MARK_H
#define TRELMOR_MARK_H

#include <Rinternals.h>

namespace trelmor {

inline SEXP objective_tag() { return Rf_install("trelmo_objective"); }

// Both halves of the mark, on an external pointer.
inline bool has_mark(SEXP x) {
    return TYPEOF(x) == EXTPTRSXP && R_ExternalPtrTag(x) == objective_tag() &&
           Rf_inherits(x, "trelmo_objective");
}

}  // namespace trelmor

#endif
