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
#'   lme4's examples), `gradstep`, `parallel` (the deviance's differences on
#'   the future plan), `invhessian_lt`, `memory`, `pairs`,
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
  control <- control_names(control, lme4_vocabulary)
  if (!is.function(fn)) abort("'fn' must be a function")
  n <- length(as_start(par))
  read <- read_vocabulary(lme4_vocabulary, control, n)
  settings <- read$settings
  # maxfun (or nloptwrap's maxeval) limits the calls of fn: the routine,
  # which forms the differences, turns it into the evaluation limit.
  calls <- if (is.null(settings$maxeval)) 0L else settings$maxeval
  settings$maxeval <- NULL
  limit_name <- if (is.null(read$values$maxfun)) "maxeval" else "maxfun"
  r <- minimize_functions(par, with_extras(fn, ...), NULL, lower, upper, settings, FALSE,
                          limit_name, call_limit = calls)
  list(par = r$par, fval = r$value, feval = r$info$fn_calls, conv = r$convergence,
       message = r$message)
}

# lme4's optimizers' names for trelmo's settings, and trelmo's own names but
# maxeval, which here is nloptwrap's limit on calls of fn, as maxfun is
# bobyqa's. A print level above 0 asks for trelmo's trace. Settings of
# lme4's other optimizers (bobyqa, Nelder_Mead, nloptwrap) with no
# counterpart here, which lme4 and code written for those optimizers pass
# on, are taken without a word, as an optimizer swapped in for them must. A
# name given twice counts with its first value.
lme4_print_word <- word(function(v, name, n, earlier) {
  if (!is.numeric(v) || length(v) != 1L || is.na(v)) {
    abort(sprintf("control$%s must be one number, not %s", name, format_value(v)))
  }
  if (v > 0) TRUE
}, to = "trace")
lme4_vocabulary <- vocabulary(
  unknown = "trelmo_lme4 ignores these names in control: ", keep = "first",
  words = c(list(
    xtol_rel = word(to = "xtol"), XtolRel = word(to = "xtol"),
    FtolRel = word(to = c("reltol", "ftol_rel")), ftol_rel = word(to = c("reltol", "ftol_rel")),
    rhobeg = word(to = "stepmax"),
    iprint = lme4_print_word, print_level = lme4_print_word, verbose = lme4_print_word,
    maxfun = word(
      count_check(1), to = "maxeval", excludes = "maxeval",
      clash = "control$maxfun and control$maxeval are the same limit; give one of them"),
    maxeval = word(count_check(1), to = "maxeval")),
    unused_words(c("rhoend", "npt", "xst", "xt", "FtolAbs", "MinfMax", "warnOnly", "xtol_abs",
                   "ftol_abs", "algorithm", "stopval")),
    own_words(setdiff(names(control_settings), c("maxeval", "ftol_rel")), grad = "forward")))
