// The R side of the trelmo optimizer for compiled code: wrap a C++ objective
// into the external pointer that trelmor::trelmo() accepts, or run the
// minimizer directly from another package's C++ code (LinkingTo: trelmor).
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

#include <utility>
#include <vector>

#include "trelmo/minimize_impl.hpp"
#include "trelmo/restart.hpp"
#include "trelmo/types.hpp"

namespace trelmor {

// Returns an external pointer that owns a heap copy of the callable as a
// trelmo::Objective; R's garbage collector frees it when the pointer goes.
// The callable must fill all n elements of g and set f, and must not let an
// R error escape (throw a C++ exception instead; std::invalid_argument texts
// reach R verbatim). trelmo() copies the objective once per run, so state
// meant to outlive a run belongs behind a pointer or reference it holds.
template <class F>
inline Rcpp::XPtr<trelmo::Objective> make_objective(F objective) {
    return Rcpp::XPtr<trelmo::Objective>(new trelmo::Objective(std::move(objective)), true);
}

// Runs the minimizer on any callable of the objective's form, entirely from
// the headers, so packages that only have LinkingTo: trelmor can call it.
template <class F>
inline trelmo::Result minimize(std::vector<double> x0, F objective,
                               const trelmo::Control& control = trelmo::Control()) {
    return trelmo::detail::minimize_impl(std::move(x0), std::move(objective), control);
}

// The same run with restarts from the identity (trelmo/restart.hpp).
template <class F>
inline trelmo::RestartedResult minimize_with_restarts(
    std::vector<double> x0, F objective, const trelmo::Control& control = trelmo::Control(),
    const trelmo::RestartControl& restarts = trelmo::RestartControl()) {
    return trelmo::detail::minimize_with_restarts_impl(std::move(x0), std::move(objective), control,
                                                       restarts);
}

}  // namespace trelmor

#endif
