# What every R function shares on its way to the native routine: the
# objective as the routine reads it, the extra arguments, the compiled
# objectives' checks, and the run itself.

# The objective for the native routine. kind "fn" (fn, with gr or finite
# differences), "fdf" (one function giving both) or "compiled" (an external
# pointer from make_objective()). `names` are given to every point the
# functions see; `labels` are the functions' names in the user's call, for
# the messages.
routine_objective <- function(kind, f, gr = NULL, names = NULL, labels = c("fn", "gr")) {
  list(kind = kind, f = f, gr = gr, names = names, labels = labels)
}

# One rule for the extra arguments of every function, optim()'s: they are
# bound as f(x, ...). Arguments in `...` are matched by R before that, so an
# extra argument whose name abbreviates one of the function's own formals
# before `...` (par, fn, gr, start, starts) is taken for it; a closure, or
# the full name, avoids that.
with_extras <- function(f, ...) {
  if (is.null(f) || ...length() == 0L) return(f)
  force(f)
  function(x) f(x, ...)
}

# with_extras() for extra arguments held in a list. quote = TRUE: an extra
# that is a symbol or a call (a model formula's side) is passed, not run.
bind_extras <- function(f, extras) {
  if (is.null(f) || length(extras) == 0L) return(f)
  do.call(with_extras, c(list(f), extras), quote = TRUE)
}

is_compiled <- function(fn) typeof(fn) == "externalptr"

# The objective arguments, with one wording per refusal. `names` are the
# arguments' names in the caller's signature.
check_objective <- function(fn, gr, n_extras, names = c("fn", "gr")) {
  if (is_compiled(fn)) {
    check_compiled_objective(fn, names[1L])
    if (!is.null(gr) || n_extras > 0L) refuse_compiled_extras(names)
    return(invisible(TRUE))
  }
  if (!is.function(fn)) {
    refuse_non_function(names[1L], fn, "a function or an external pointer",
                        "or an argument before it")
  }
  if (!is.null(gr) && !is.function(gr)) {
    abort(sprintf("'%s' must be a function or NULL, not %s", names[2L], describe_value(gr)))
  }
  invisible(FALSE)
}

# An objective argument that is not a function: most often an extra argument
# that R took for it, its name abbreviating this argument or an earlier one.
refuse_non_function <- function(arg, value, expected, earlier) {
  abort(sprintf(paste0("'%s' must be %s, not %s (an extra argument whose name abbreviates ",
                       "'%s' %s is taken for it: name extra arguments in full, or pass a ",
                       "closure)"), arg, expected, describe_value(value), arg, earlier))
}

refuse_compiled_extras <- function(names = c("fn", "gr")) {
  abort(sprintf(paste0("with a compiled objective in '%s', '%s' and '...' must not be given: ",
                       "the compiled code computes both value and gradient"),
                names[1L], names[2L]))
}

# Only pointers made by trelmor::make_objective() hold what the compiled
# route calls; any other pointer would be called as if it did. The class is
# one line of R away from any pointer, so the tag that make_objective() sets
# is checked too (in compiled code: R cannot read a pointer's tag).
check_compiled_objective <- function(fn, arg = "fn") {
  if (!.Call(`_trelmor_has_mark`, fn)) {
    abort(sprintf(paste0("'%s' is an external pointer that was not made by ",
                         "trelmor::make_objective(): compiled objectives must come from it ",
                         "(see ?trelmor)"), arg))
  }
  invisible(fn)
}

# A run of the native routine; the start where the objective is not finite
# is an error, as in optim().
run_native <- function(x0, objective, settings, label = objective$labels[1L]) {
  # The gradient's differences side by side on the future plan: only where
  # the routine forms them from values of fn.
  if (isTRUE(settings$parallel) && objective$kind == "fn" && is.null(objective$gr)) {
    evaluator <- side_by_side_evaluator(objective$f, objective$names)
    if (!is.null(evaluator)) {
      on.exit(evaluator$close(), add = TRUE)
      objective$side_by_side <- evaluator$evaluate
    }
  }
  res <- .Call(`_trelmor_minimize`, x0, objective, settings)
  # A run that stopped at its value target has a value it was asked for.
  if (res$convergence != stop_value_target && !is.finite(res$start_value)) {
    if (objective$kind == "compiled") label <- "the compiled objective"
    abort(sprintf("%s is not finite at par (the value is %s)", label, format(res$start_value)),
          class = "trelmo_error_start")
  }
  res
}

# The value of a compiled objective at one point, without a run.
compiled_value <- function(xptr) {
  force(xptr)
  function(x) .Call(`_trelmor_evaluate`, as.double(x), xptr)$value
}

# The settings for n parameters: the defaults (kept for the last n, since
# many small compiled runs would otherwise rebuild them each time) or the
# given control list, checked, with the limits.
settings_for <- function(control, n, bounds = NULL) {
  settings <- if (is.list(control) && length(control) == 0L) default_settings(n) else
    build_control(control, n)
  if (!is.null(bounds)) {
    settings$lower <- bounds$lower
    settings$upper <- bounds$upper
  }
  settings
}

settings_cache <- new.env(parent = emptyenv())
default_settings <- function(n) {
  if (identical(settings_cache$n, n)) return(settings_cache$settings)
  settings <- build_control(list(), n)
  settings_cache$settings <- settings
  settings_cache$n <- n
  settings
}
