# Checks of the R functions' own arguments, made before any evaluation.

# Starting points: numeric (or logical/integer) vectors become doubles
# without names; every element must be finite, and the packed inverse
# Hessian of n(n+1)/2 elements bounds n.
as_start <- function(par) {
  if (!is.numeric(par) && !is.logical(par)) {
    stop("'par' must be a numeric vector, not ", class(par)[1L], call. = FALSE)
  }
  if (length(par) == 0L) stop("'par' must have at least one element", call. = FALSE)
  if (!all(is.finite(par))) {
    bad <- which(!is.finite(par))
    stop(sprintf("'par' must be finite; element %d is %s", bad[1L], format(par[bad[1L]])),
         call. = FALSE)
  }
  if (is.double(par) && is.null(attributes(par))) par else as.double(par)
}

check_hessian_flag <- function(hessian) {
  # Primitives only: this runs on every call, and small compiled runs feel it.
  if (!is.logical(hessian) || length(hessian) != 1L || is.na(hessian)) {
    stop("'hessian' must be TRUE or FALSE, not ", format_value(hessian), call. = FALSE)
  }
}

# As in optim(): a start where the objective is not finite is an error.
check_start_value <- function(res, objective) {
  if (!is.finite(res$start_value)) {
    stop(sprintf("%s is not finite at par (the value is %s)", objective,
                 format(res$start_value)), call. = FALSE)
  }
}

# Only pointers made by trelmor::make_objective() hold what the compiled
# route calls; any other pointer would be called as if it did. The class is
# one line of R away from any pointer, so the tag that make_objective() sets
# is checked too (in compiled code: R cannot read a pointer's tag).
check_compiled_objective <- function(fn, arg = "fn") {
  if (!.Call(`_trelmor_has_mark`, fn)) {
    stop(sprintf(paste0("'%s' is an external pointer that was not made by ",
                        "trelmor::make_objective(): compiled objectives must come from it ",
                        "(see ?trelmor)"), arg), call. = FALSE)
  }
  invisible(fn)
}
