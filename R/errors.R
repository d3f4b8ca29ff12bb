# The package's conditions. Every error of trelmor's R functions carries the
# class "trelmo_error" and one of
# - "trelmo_error_argument": an argument or a setting that cannot be used,
#   raised before any evaluation (or, for a given inverse Hessian that is not
#   positive definite, before the first step);
# - "trelmo_error_result": fn, gr, fdf or nlminb's objective and gradient
#   returned something that is not what the minimizer needs; the condition
#   holds `fun`, the function's name in the call, and `value`, what it
#   returned;
# - "trelmo_error_objective": a compiled objective failed (threw);
# - "trelmo_error_start": the objective is not finite at the start.
# Callers branch on the class (tryCatch(trelmo_error_result = ...)), never
# on the wording. Errors of the user's own functions pass unchanged.
abort <- function(..., class = "trelmo_error_argument", data = list()) {
  cond <- c(list(message = paste0(...), call = NULL), data)
  stop(structure(cond, class = c(class, "trelmo_error", "error", "condition")))
}

# Raised where fn, gr or fdf is called (by the native routine, or by
# checked_value() for nlminb's value at the start), when `value` is not what
# `expected` says: "value" (one number), "gradient" (n numbers), "fdf"
# (a list with f and g), or fdf's "f" and "g".
bad_result <- function(fun, value, expected, n) {
  got <- describe_value(value)
  msg <- switch(expected,
    value = sprintf("%s must return one number, not %s", fun, got),
    gradient = sprintf("%s must return a numeric vector of length %d, not %s", fun, n, got),
    fdf = if (is.list(value)) {
      missing <- setdiff(c("f", "g"), names(value))
      sprintf("fdf must return a list with elements f and g; %s %s missing",
              paste(missing, collapse = " and "), if (length(missing) > 1L) "are" else "is")
    } else {
      sprintf("fdf must return list(f = <one number>, g = <numeric vector of length %d>), not %s",
              n, got)
    },
    f = sprintf("fdf must return f as one number, not %s", got),
    g = sprintf("fdf must return g as a numeric vector of length %d, not %s", n, got))
  abort(msg, class = "trelmo_error_result", data = list(fun = fun, value = value))
}

# "a list", "NULL", "a character vector", "a numeric vector of length 3".
describe_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.function(value)) return("a function")
  if (is.call(value)) return("a call (an unevaluated expression)")
  if (is.symbol(value)) return("a symbol")
  if (is.factor(value)) return(paste("a factor of length", length(value)))
  if (is.list(value)) return("a list")
  if (!is.atomic(value)) return(paste("an object of type", typeof(value)))
  type <- switch(typeof(value), double = , integer = "numeric", typeof(value))
  text <- paste("a", type, "vector")
  if (type %in% c("numeric", "logical")) text <- paste(text, "of length", length(value))
  text
}
