# Checks of the R functions' own arguments, made before any evaluation.

# Starting points: numeric (or logical/integer) vectors become doubles
# without names; every element must be finite, and the packed inverse
# Hessian of n(n+1)/2 elements bounds n.
as_start <- function(par, arg = "par") {
  if (!is.numeric(par) && !is.logical(par)) {
    abort("'", arg, "' must be a numeric vector, not ", class(par)[1L])
  }
  if (length(par) == 0L) abort("'", arg, "' must have at least one element")
  if (!all(is.finite(par))) {
    bad <- which(!is.finite(par))
    abort(sprintf("'%s' must be finite; element %d is %s", arg, bad[1L], format(par[bad[1L]])))
  }
  if (is.double(par) && is.null(attributes(par))) par else as.double(par)
}

check_hessian_flag <- function(hessian) {
  # Primitives only: this runs on every call, and small compiled runs feel it.
  if (!is.logical(hessian) || length(hessian) != 1L || is.na(hessian)) {
    abort("'hessian' must be TRUE or FALSE, not ", format_value(hessian))
  }
}
