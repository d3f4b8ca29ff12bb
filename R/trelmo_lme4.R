#' An optimizer for lme4's mixed models
#'
#' `trelmo_lme4()` minimizes with [trelmo()] in the shape lme4 asks of an
#' optimizer: give it as `optimizer` in `lme4::lmerControl()` or
#' `lme4::glmerControl()`. lme4 calls it with the model's deviance as `fn`,
#' its parameters as `par`, and their limits (`0` for the diagonal elements
#' of the covariance factors) as `lower` and `upper`; the deviance is smooth
#' inside the box, and trelmo's finite differences give its gradient without
#' ever evaluating outside (at a limit they step into the box).
#'
#' Given to `glmerControl()`, it serves both stages of `glmer()` (the fit of
#' the covariance parameters with `nAGQ = 0`, then the joint fit); a list of
#' two optimizers there sets one per stage.
#'
#' @param par starting point, a numeric vector.
#' @param fn the objective, a function of the parameter vector (and `...`)
#'   returning one number.
#' @param lower,upper limits on the parameters, recycled from length 1;
#'   `-Inf` and `Inf` for none.
#' @param control a list of settings (lme4's `optCtrl`). The names of lme4's
#'   own optimizers that have a counterpart here:
#'   \describe{
#'     \item{`maxfun`, `maxeval`}{the limit on calls of `fn`, which the run
#'       turns into evaluations of value and gradient (`length(par) + 1` calls
#'       each with forward differences, `2 * length(par) + 1` with central
#'       ones); a run may go a few evaluations beyond it (see `maxeval` in
#'       [trelmo()]). Default: trelmo's evaluation limit.}
#'     \item{`xtol_rel`, `XtolRel`}{trelmo's `xtol`.}
#'     \item{`ftol_rel`, `FtolRel`}{trelmo's relative function test `ftol_rel`
#'       and its restart test's `reltol`.}
#'     \item{`rhobeg`}{the initial trust radius, trelmo's `stepmax`.}
#'     \item{`iprint`, `print_level`, `verbose`}{a value above 0 sets
#'       `trace = TRUE`.}
#'   }
#'   and trelmo's own names ([trelmo()]'s `control` but `maxeval`): `grtol`, `grtol_rel`,
#'   `xtol`, `reltol`, `stepmax`, `restarts`, `grad` (default `"forward"`,
#'   which reached the same deviance with fewer calls than `"central"` on
#'   lme4's examples), `gradstep`, `invhessian_lt`, `memory`, `pairs`,
#'   `scale_initial`, `check_minimum`, `second_start`, `trace` and `REPORT`; a
#'   name of trelmo's own counts over its counterpart above. The settings
#'   of lme4's other optimizers that have no counterpart here (`rhoend`,
#'   `npt`, `xst`, `xt`, `FtolAbs`, `MinfMax`, `warnOnly`, `xtol_abs`,
#'   `ftol_abs`, `algorithm`, `stopval`) are accepted and not used; any other
#'   name is ignored with a warning.
#' @param ... further arguments passed to `fn`.
#' @return A list as lme4 reads it: `par` (the final point), `fval` (`fn` at
#'   `par`), `feval` (the calls of `fn`, finite differences included),
#'   `conv` (`0` converged, `1` the evaluation limit stopped the run, `52`
#'   no progress possible; lme4 warns when it is not `0`) and `message`.
#' @seealso [trelmo()], whose minimization this is.
#' @examples
#' \donttest{
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fm <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy,
#'                    control = lme4::lmerControl(optimizer = trelmo_lme4))
#'   print(fm@optinfo$feval)  # calls of the deviance
#'   # glmer: both stages minimize with trelmo_lme4
#'   gm <- lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd),
#'                     data = lme4::cbpp, family = binomial,
#'                     control = lme4::glmerControl(optimizer = trelmo_lme4))
#'   print(logLik(gm))
#'   # a limit on the calls of the deviance, as for lme4's own optimizers
#'   lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy,
#'              control = lme4::lmerControl(optimizer = trelmo_lme4,
#'                                          optCtrl = list(maxfun = 5000)))
#' }
#' }
#' @export
trelmo_lme4 <- function(par, fn, lower = -Inf, upper = Inf, control = list(), ...) {
  if (is.null(control)) control <- list()
  if (!is.list(control) || (length(control) > 0L &&
                            (is.null(names(control)) || any(!nzchar(names(control)))))) {
    abort("'control' must be a named list")
  }
  if (!is.function(fn)) abort("'fn' must be a function")
  n <- length(as_start(par))
  own <- setdiff(names(control_settings), "maxeval")
  known <- c(own, lme4_limit_names, names(lme4_aliases), lme4_print_names, lme4_other_names)
  unknown <- setdiff(names(control), known)
  if (length(unknown) > 0L) {
    warning("trelmo_lme4 ignores these names in control: ", paste(unknown, collapse = ", "),
            call. = FALSE)
  }
  settings <- list(grad = "forward")
  for (alias in intersect(names(control), names(lme4_aliases))) {
    for (target in lme4_aliases[[alias]]) settings[[target]] <- control[[alias]]
  }
  printing <- intersect(names(control), lme4_print_names)
  for (name in printing) {
    v <- control[[name]]
    if (!is.numeric(v) || length(v) != 1L || is.na(v)) {
      abort(sprintf("control$%s must be one number, not %s", name, format_value(v)))
    }
    if (v > 0) settings$trace <- TRUE
  }
  settings[intersect(names(control), own)] <- control[intersect(names(control), own)]

  # The limit on calls of fn becomes one on evaluations of value and
  # gradient, each of which calls fn once per difference and once at the
  # point.
  limits <- intersect(names(control), lme4_limit_names)
  if (length(limits) > 1L) {
    abort("control$maxfun and control$maxeval are the same limit; give one of them")
  }
  if (length(limits) == 1L) {
    calls <- check_count(control[[limits]], limits, lower = 1)
    per_evaluation <- if (identical(settings$grad, "central")) 2L * n + 1L else n + 1L
    settings$maxeval <- max(1L, calls %/% per_evaluation)
  }

  r <- trelmo(par, fn, NULL, ..., lower = lower, upper = upper, control = settings)
  message <- r$message
  if (length(limits) == 1L) {
    message <- sub("limit maxeval", paste("limit", limits), message, fixed = TRUE)
  }
  list(par = r$par, fval = r$value, feval = r$info$fn_calls, conv = r$convergence,
       message = message)
}

# lme4's optimizers' names for trelmo's settings.
lme4_aliases <- list(xtol_rel = "xtol", XtolRel = "xtol", ftol_rel = c("reltol", "ftol_rel"),
                     FtolRel = c("reltol", "ftol_rel"), rhobeg = "stepmax")
lme4_limit_names <- c("maxfun", "maxeval")
lme4_print_names <- c("iprint", "print_level", "verbose")
# Settings of lme4's other optimizers (bobyqa, Nelder_Mead, nloptwrap) with
# no counterpart here, which lme4 and code written for those optimizers
# pass on: taken without a word, as an optimizer swapped in for them must.
lme4_other_names <- c("rhoend", "npt", "xst", "xt", "FtolAbs", "MinfMax", "warnOnly",
                      "xtol_abs", "ftol_abs", "algorithm", "stopval")
