// The R side of the trelmo optimizer for compiled code: wrap a C++ objective
// into the external pointer that trelmor::trelmo() accepts. Another
// package's C++ code (LinkingTo: trelmor) can also run the minimizer itself
// with trelmo::minimize() and trelmo::minimize_with_restarts(), which this
// header provides from the headers alone.
//
//   // [[Rcpp::depends(trelmor)]]
//   #include <trelmor.h>
//   // [[Rcpp::export]]
//   SEXP rosenbrock() {
//       return trelmor::make_objective(
//           [](const std::vector<double>& x, std::vector<double>& g, double& f) {
//               ...
//           });
//   }
//
// The optimizer core itself (trelmo.hpp, trelmo/*.hpp) does not depend on R.
#ifndef TRELMOR_H
#define TRELMOR_H

#include <Rcpp.h>

#include <exception>
#include <utility>
#include <vector>

// Another package has trelmor's headers but not its compiled library, so
// every trelmo::minimize call goes to the header templates.
#ifndef TRELMO_HEADER_ONLY
#define TRELMO_HEADER_ONLY
#endif
#include "trelmo/minimize.hpp"
#include "trelmo/types.hpp"
#include "trelmor_mark.h"

namespace trelmor {

// The mark of an external pointer that holds a trelmo::Objective made here
// is the class "trelmo_objective" and the tag objective_tag() (trelmor_mark.h;
// has_mark() checks both). trelmor's R functions and its routine accept no
// other pointer, so a pointer to anything else (a native symbol, another
// package's object, a pointer given the class from R) is refused before it
// could be called.

namespace detail {

// Calls the user's objective under R's unwind protection: an R error or
// interrupt raised inside it (Rf_error, R_CheckUserInterrupt) becomes a C++
// exception that unwinds the optimizer and frees its storage, and resumes as
// the same R condition at the routine's boundary. C++ exceptions of the
// objective must not cross R's C frames, so they are carried past them.
template <class F>
struct UnwindProtected {
    F objective;

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
        struct Call {
            UnwindProtected* self;
            const std::vector<double>* x;
            std::vector<double>* g;
            double* f;
            std::exception_ptr error;
        } call{this, &x, &g, &f, nullptr};
        Rcpp::unwindProtect(
            [](void* data) -> SEXP {
                Call* c = static_cast<Call*>(data);
                try {
                    c->self->objective(*c->x, *c->g, *c->f);
                } catch (...) {
                    c->error = std::current_exception();
                }
                return R_NilValue;
            },
            &call);
        if (call.error) std::rethrow_exception(call.error);
    }
};

inline SEXP check_interrupt_unprotected(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

}  // namespace detail

// Asks R whether to stop: a pending interrupt (Ctrl-C) or a time limit that
// has run out (setTimeLimit()). A compiled objective that takes long per
// evaluation should poll this now and then; the run itself asks only
// between its steps. What R raises travels as a C++ exception through the
// objective and the optimizer, freeing their storage, and is raised again at
// the boundary of the .Call routine (trelmor's, or any Rcpp function's) as
// R's own condition: an interrupt as an interrupt, a time limit as the
// error that tryCatch(error = ) catches.
// (Rcpp::checkUserInterrupt() runs R's check in a top-level context of its
// own, which prints the time-limit error there and reports it as an
// interrupt, so tryCatch(error = ) never sees it.)
inline void check_interrupt() {
    Rcpp::unwindProtect(&detail::check_interrupt_unprotected, nullptr);
}

// Returns an external pointer that owns a heap copy of the callable as a
// trelmo::Objective; R's garbage collector frees it when the pointer goes.
// The callable must fill all n elements of g and set f, and must not let an
// R error escape (throw a C++ exception instead; std::invalid_argument texts
// reach R verbatim). An R error or interrupt inside it (Rf_error,
// R_CheckUserInterrupt) is caught at its boundary and raised again as R's
// own condition once the run has unwound; a long objective can poll with
// trelmor::check_interrupt(). trelmo() copies the objective once per run,
// so state meant to outlive a run belongs behind a pointer or reference it
// holds.
// Another package that makes its own pointer must give it the same class and
// tag, and point to exactly this type, built with the same compiler and
// standard library as trelmor.
template <class F>
inline Rcpp::XPtr<trelmo::Objective> make_objective(F objective) {
    Rcpp::XPtr<trelmo::Objective> pointer(
        new trelmo::Objective(detail::UnwindProtected<F>{std::move(objective)}), true,
        objective_tag(), R_NilValue);
    pointer.attr("class") = "trelmo_objective";
    return pointer;
}

}  // namespace trelmor

#endif
