#' Minimize a function that returns its value and gradient together
#'
#' Like [trelmo()], for an objective written as one function that returns
#' `list(f = value, g = gradient)`, which saves the work the two share.
#'
#' @param par starting point: a numeric vector; its names are passed to
#'   `fdf` and kept in the result.
#' @param fdf a function of the parameter vector (and `...`) returning a list
#'   with elements `f` (one number) and `g` (a numeric vector as long as
#'   `par`), found by name.
#' @param ... further arguments passed to `fdf`, as `fdf(x, ...)` (see [trelmo()]).
#' @param lower,upper limits on the parameters, as in [trelmo()].
#' @param control a list of settings as in [trelmo()] (`grad` and `gradstep`
#'   are accepted and unused).
#' @param hessian if `TRUE`, also return a finite-difference Hessian at the
#'   solution, from the gradient of `fdf`.
#' @return A list of class `"trelmo"`, as described in [trelmo()].
#' @examples
#' fdf <- function(x) {
#'   a <- x[2] - x[1]^2
#'   list(f = 100 * a^2 + (1 - x[1])^2,
#'        g = c(-400 * x[1] * a - 2 * (1 - x[1]), 200 * a))
#' }
#' trelmo_fdf(c(-1.2, 1), fdf)
#' @export
trelmo_fdf <- function(par, fdf, ..., lower = -Inf, upper = Inf, control = list(),
                       hessian = FALSE) {
  if (!is.function(fdf)) refuse_non_function("fdf", fdf, "a function", "or 'par'")
  check_hessian_flag(hessian)
  fdf1 <- with_extras(fdf, ...)
  nms <- names(par)
  x0 <- as_start(par)
  bounds <- check_bounds(lower, upper, length(x0))
  settings <- settings_for(control, length(x0), bounds)
  res <- run_native(x0, routine_objective("fdf", fdf1, names = nms, labels = c("fdf", "fdf")),
                    settings)
  out <- with_trace(new_result(res, nms, settings, bounds = bounds), res)
  if (isTRUE(hessian)) {
    out$hessian <- result_hessian(out$par, function(x) fdf1(x)$f,
                                  function(x) as.double(fdf1(x)$g), bounds)
  }
  out
}
