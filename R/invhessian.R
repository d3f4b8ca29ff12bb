#' Expand a packed inverse Hessian to the full symmetric matrix
#'
#' The optimizer keeps its inverse Hessian approximation as the lower
#' triangle, column by column (`n(n+1)/2` numbers). `invhessian()` returns the
#' full symmetric `n x n` matrix.
#'
#' @param x a result of [trelmo()] or [trelmo_fdf()], or a packed lower
#'   triangle as a numeric vector.
#' @return A symmetric numeric matrix, with the parameter names as dimnames
#'   when `x` is a result with a named `par`.
#' @examples
#' invhessian(c(2, 0.5, 3))
#' fr <- function(x) (x[1] - 1)^2 + 10 * (x[2] + 2)^2
#' r <- trelmo(c(0, 0), fr, function(x) c(2 * (x[1] - 1), 20 * (x[2] + 2)))
#' invhessian(r)
#' @export
invhessian <- function(x) {
  nms <- NULL
  if (inherits(x, "trelmo")) {
    nms <- names(x$par)
    x <- x$invhessian_lt
  }
  if (!is.numeric(x)) stop("'x' must be a trelmo result or a numeric vector", call. = FALSE)
  m <- length(x)
  n <- as.integer(round((sqrt(8 * m + 1) - 1) / 2))
  if (n * (n + 1) / 2 != m || m == 0L) {
    stop("a packed lower triangle has n(n+1)/2 elements; ", m, " is not such a length",
         call. = FALSE)
  }
  out <- matrix(0, n, n)
  out[lower.tri(out, diag = TRUE)] <- x
  out[upper.tri(out)] <- t(out)[upper.tri(out)]
  if (!is.null(nms)) dimnames(out) <- list(nms, nms)
  out
}
