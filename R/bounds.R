# Lower and upper limits on the parameters: their checks, and the finite
# differences of the Hessian, which must never step outside the box (those of
# the gradient are the native routine's).

# The limits as two double vectors of length n, recycled from length 1 as
# optim() does, with `bounded` telling whether any is finite; NULL when
# neither is (the run is then exactly the unbounded one). Errors name the
# argument and, for a crossing, the element and both values.
check_bounds <- function(lower, upper, n) {
  side <- function(v, name) {
    if (!(is.numeric(v) || (is.logical(v) && all(is.na(v)))) || length(v) == 0L) {
      abort(sprintf("'%s' must be a numeric vector, not %s", name, format_value(v)))
    }
    if (length(v) != 1L && length(v) != n) {
      abort(sprintf("'%s' must have length 1 or %d (one per element of par), not %d", name, n,
                   length(v)))
    }
    if (anyNA(v)) {
      abort(sprintf("'%s' must not be NA or NaN; element %d is %s", name, which(is.na(v))[1L],
                   format(v[which(is.na(v))[1L]])))
    }
    # A lower limit at +Inf (an upper at -Inf) would pin the coordinate at
    # an infinity, where the objective would then be called.
    wrong <- if (name == "lower") v == Inf else v == -Inf
    if (any(wrong)) {
      abort(sprintf("'%s' must not be %s (element %d is): no finite value lies %s it", name,
                    if (name == "lower") "Inf" else "-Inf", which(wrong)[1L],
                    if (name == "lower") "above" else "below"))
    }
    rep_len(as.double(v), n)
  }
  lower <- side(lower, "lower")
  upper <- side(upper, "upper")
  crossed <- which(lower > upper)
  if (length(crossed) > 0L) {
    i <- crossed[1L]
    abort(sprintf("'lower' is above 'upper' at element %d (lower %s, upper %s)", i,
                 format(lower[i]), format(upper[i])))
  }
  if (all(lower == -Inf) && all(upper == Inf)) return(NULL)
  list(lower = lower, upper = upper)
}

# Which limit each coordinate of par ends at: "lower", "upper", "fixed"
# (lower == upper) or "" (free), named like par.
bound_status <- function(par, bounds) {
  status <- ifelse(bounds$lower == bounds$upper, "fixed",
                   ifelse(par == bounds$lower, "lower", ifelse(par == bounds$upper, "upper", "")))
  names(status) <- names(par)
  status
}

# x kept in the box (NULL: no limits), element by element.
into_box <- function(x, bounds) {
  if (is.null(bounds)) x else pmin(pmax(x, bounds$lower), bounds$upper)
}

# xi + step, kept in [lo, hi]: a step sized to the room left before a limit
# can round past it by an ulp, and the objective is never called outside.
# The quotients still divide by the step as computed.
step_within <- function(xi, step, lo, hi) min(max(xi + step, lo), hi)

# A vector of its own for each call of a user's function: compiled code
# called by the function can write into its argument, which must then never
# be a vector the caller goes on using (the result's par, the point the
# differences are taken at).
own_copy <- function(x) c(x)

# The step of coordinate i for a difference of size h at x inside the box:
# +h or -h (central when both fit), towards the side with room when one does
# not, shrunk to the room when neither does, 0 for a fixed coordinate.
inward_steps <- function(xi, h, lo, hi) {
  up <- hi - xi
  down <- xi - lo
  if (up >= h && down >= h) return(c(h, -h))
  if (up >= h) return(h)
  if (down >= h) return(-h)
  if (up >= down) return(if (up > 0) up else numeric(0))
  -down
}

# The Hessian at par from differences of the gradient grad(x), as
# stats::optimHess forms it (central differences of the gradient with steps
# `steps`, symmetrized), except that every point stays in the box: a
# coordinate near a limit is stepped inward, one-sided. Rows and columns of
# fixed coordinates are NA.
bounded_hessian <- function(par, grad, bounds, steps = rep(1e-3, length(par))) {
  n <- length(par)
  H <- matrix(NA_real_, n, n)
  g0 <- NULL
  for (i in seq_len(n)) {
    s <- inward_steps(par[i], steps[i], bounds$lower[i], bounds$upper[i])
    if (length(s) == 0L) next
    at <- function(step) {
      x <- par
      x[i] <- step_within(par[i], step, bounds$lower[i], bounds$upper[i])
      as.double(grad(own_copy(x)))
    }
    if (length(s) == 2L) {
      H[i, ] <- (at(s[1L]) - at(s[2L])) / (2 * s[1L])
    } else {
      if (is.null(g0)) g0 <- as.double(grad(own_copy(par)))
      H[i, ] <- (at(s) - g0) / s
    }
  }
  H <- 0.5 * (H + t(H))
  if (!is.null(names(par))) dimnames(H) <- list(names(par), names(par))
  H
}

# The Hessian of fn at par from values alone, for an objective without a
# gradient function: forward second differences along steps a_i = s_i e_i
# that point into the box (towards the side with more room, at most ndeps
# long and at most half the room, so that x + 2 a_i stays inside),
#   H_ij = (f(x + a_i + a_j) - f(x + a_i) - f(x + a_j) + f(x)) / (s_i s_j).
# Rows and columns of fixed coordinates are NA.
bounded_hessian_from_values <- function(par, fn, bounds, ndeps = rep(1e-3, length(par))) {
  n <- length(par)
  up <- bounds$upper - par
  down <- par - bounds$lower
  room <- pmax(up, down)
  s <- ifelse(up >= down, 1, -1) * pmin(ndeps, room / 2)
  shifted <- function(k) {
    x <- par
    for (i in k) x[i] <- step_within(x[i], s[i], bounds$lower[i], bounds$upper[i])
    fn(own_copy(x))
  }
  f0 <- fn(own_copy(par))
  f1 <- vapply(seq_len(n), function(i) if (s[i] != 0) shifted(i) else NA_real_, numeric(1))
  H <- matrix(NA_real_, n, n)
  for (i in seq_len(n)) {
    if (s[i] == 0) next
    for (j in seq_len(i)) {
      if (s[j] == 0) next
      fij <- shifted(c(i, j))
      H[i, j] <- H[j, i] <- (fij - f1[i] - f1[j] + f0) / (s[i] * s[j])
    }
  }
  if (!is.null(names(par))) dimnames(H) <- list(names(par), names(par))
  H
}
