#' trelmor: exact trust-region quasi-Newton minimization
#'
#' Minimizes smooth unconstrained functions with a trust-region quasi-Newton
#' method: a BFGS update of a packed inverse Hessian and a soft line search
#' of at most five evaluations. The arithmetic follows a fixed order of
#' operations, so a run gives the same bits on every platform.
#'
#' @section Functions:
#' * [trelmo()]: an R objective with an R gradient or finite differences, or
#'   a compiled objective;
#' * [trelmo_fdf()]: one R function returning value and gradient;
#' * [trelmo_optim()]: optim's arguments and result, for code written for
#'   [stats::optim()];
#' * [trelmo_nlminb()]: nlminb's arguments and result, for code written for
#'   [stats::nlminb()], limits included;
#' * [invhessian()], and the `print()`, `summary()` and `plot()` methods.
#'
#' @section Compiled objectives:
#' An objective written in C++ runs without any R evaluation during the
#' minimization. The installed header `trelmor.h` provides
#' `trelmor::make_objective()`, which wraps a function or lambda of the form
#' `void (const std::vector<double>& x, std::vector<double>& g, double& f)`
#' (fill all of `g` with the gradient and set `f` to the value) into the
#' external pointer that [trelmo()] accepts:
#'
#' ```
#' // [[Rcpp::depends(trelmor)]]
#' #include <trelmor.h>
#'
#' // [[Rcpp::export]]
#' SEXP rosenbrock_objective() {
#'   return trelmor::make_objective(
#'     [](const std::vector<double>& x, std::vector<double>& g, double& f) {
#'       const double a = x[1] - x[0] * x[0], b = 1 - x[0];
#'       f = 100 * a * a + b * b;
#'       g[0] = -400 * x[0] * a - 2 * b;
#'       g[1] = 200 * a;
#'     });
#' }
#' ```
#'
#' After `Rcpp::sourceCpp()` of that file, `trelmo(c(-1.2, 1),
#' rosenbrock_objective())` minimizes it. The objective must report failures
#' by throwing a C++ exception or by an R error, which is caught at the
#' objective's boundary. A long objective can poll
#' `trelmor::check_interrupt()`: Ctrl-C then ends the run as an interrupt,
#' and a `setTimeLimit()` limit as R's error, which `tryCatch(error = )`
#' catches (`Rcpp::checkUserInterrupt()` would report the time limit as an
#' interrupt). Only pointers made by `trelmor::make_objective()` are
#' accepted.
#'
#' @section Using the minimizer from another package:
#' With `LinkingTo: trelmor`, C++ code that includes `trelmor.h` can call
#' `trelmo::minimize(x0, objective, control)` (or
#' `trelmo::minimize_with_restarts(x0, objective, control, restarts)`,
#' whose `trelmo::RestartedResult` adds `restarts`, `converged`, `finite`,
#' `evaluation_limit`, `domain_edge`, `rough`, `polled`, `poll_complete` and
#' `second_start`; its `trelmo::RestartControl` holds `restarts`, `reltol`,
#' `check_minimum` and `second_start_memory`), which returns
#' a `trelmo::Result` (fields `par`, `value`, `neval`, `maxgradient`,
#' `laststep`, `convergence`, `inv_hessian_lt`); settings are a
#' `trelmo::Control` (`grtol`, `xtol`, `stepmax`, `maxeval`,
#' `inv_hessian_lt`, `lower`, `upper`, `memory`, `scale_initial`, `pairs_s`,
#' `pairs_y`, `grtol_rel`, `ftol_rel`). The core headers `trelmo.hpp` and `trelmo/` do not
#' depend on R and serve plain C++ programs too.
#'
#' @keywords internal
#' @useDynLib trelmor, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
