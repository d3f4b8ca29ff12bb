// Registration of the module's .Call routines. Dynamic lookup is switched
// off, so R finds the routines only here and checks their argument counts.
// (This file sits at the top of src/ because R CMD check looks there for
// sources; the rest of the module is in subfolders.)
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "r_interface/shared/routines.h"

namespace {

// R keeps every routine as a DL_FUNC; the detour through void (*)() is the
// cast that compilers accept between function types without a warning.
template <class F>
DL_FUNC routine(F* f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CallMethodDef call_routines[] = {
    {"_trelmor_trelmo_cpp", routine(&_trelmor_trelmo_cpp), 5},
    {"_trelmor_trelmo_fdf_cpp", routine(&_trelmor_trelmo_fdf_cpp), 3},
    {"_trelmor_trelmo_xptr_cpp", routine(&_trelmor_trelmo_xptr_cpp), 3},
    {"_trelmor_has_mark", routine(&_trelmor_has_mark), 1},
    {"_trelmor_minimize", routine(&_trelmor_minimize), 3},
    {"_trelmor_evaluate", routine(&_trelmor_evaluate), 2},
    {"_trelmor_evaluated_bindings", routine(&_trelmor_evaluated_bindings), 1},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_trelmor(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
