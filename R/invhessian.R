#' Expand a packed inverse Hessian to the full symmetric matrix
#'
#' The optimizer keeps its inverse Hessian approximation as the lower
#' triangle, column by column (`n(n+1)/2` numbers). `invhessian()` returns the
#' full symmetric `n x n` matrix.
#'
#' A result of the limited-memory form (`memory > 0`) holds pairs instead of
#' a matrix; for it `invhessian()` returns the matrix the pairs stand for:
#' `s'y / y'y` of the latest pair times the identity, updated by every pair
#' in turn with the BFGS formula, as the optimizer applies them to a vector.
#' That is only what the last few steps taught (the identity before the first
#' pair), a rougher guide to the curvature than the dense form's matrix.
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
    if (isTRUE(x$memory > 0L)) return(pairs_matrix(x$pairs, length(x$par), nms))
    x <- x$invhessian_lt
  }
  if (!is.numeric(x)) abort("'x' must be a trelmo result or a numeric vector")
  m <- length(x)
  n <- as.integer(round((sqrt(8 * m + 1) - 1) / 2))
  if (n * (n + 1) / 2 != m || m == 0L) {
    abort("a packed lower triangle has n(n+1)/2 elements; ", m, " is not such a length")
  }
  out <- matrix(0, n, n)
  out[lower.tri(out, diag = TRUE)] <- x
  out[upper.tri(out)] <- t(out)[upper.tri(out)]
  if (!is.null(nms)) dimnames(out) <- list(nms, nms)
  out
}

# The limited form's pairs as a matrix: H = gamma I, then for each pair from
# the oldest H <- (I - rho s y') H (I - rho y s') + rho s s', rho = 1 / y's.
pairs_matrix <- function(pairs, n, nms) {
  if (n > 46340L) {
    abort("invhessian() forms an n x n matrix; ", n, " parameters are too many")
  }
  H <- diag(n)
  k <- if (is.null(pairs)) 0L else ncol(pairs$s)
  if (k > 0L) {
    H <- H * (sum(pairs$y[, k] * pairs$s[, k]) / sum(pairs$y[, k]^2))
    for (j in seq_len(k)) {
      s <- pairs$s[, j]
      y <- pairs$y[, j]
      rho <- 1 / sum(y * s)
      Hy <- drop(H %*% y)
      # (I - rho s y') H (I - rho y s') + rho s s', expanded for symmetric H.
      H <- H - rho * (outer(s, Hy) + outer(Hy, s)) + (rho^2 * sum(y * Hy) + rho) * outer(s, s)
    }
  }
  if (!is.null(nms)) dimnames(H) <- list(nms, nms)
  H
}
