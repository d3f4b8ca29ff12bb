# Bound-constrained test problems for bench/bounded.R, in three groups:
#
#   classical  problems of problems.R (source it first) inside a box chosen
#              here: most boxes cut the unconstrained minimizer off, so that
#              bounds are active at the solution; a few hold it inside;
#   HS         the Hock-Schittkowski problems whose only constraints are
#              bounds (1, 2, 3, 4, 5, 25, 38, 45, 110), with their published
#              functions, bounds, starts, minimizers and minima;
#   quadratic  random strictly convex quadratics, n = 5..50, built around a
#              chosen minimizer: which coordinates sit at a bound, with which
#              multiplier, is decided first, and the gradient at the
#              minimizer is set to satisfy the optimality conditions.
#
# Each problem: name, group, n, fn, gr, lower, upper, start, fmin, xstar (a
# minimizer where one is known, else NULL) and fmin_source, which says where
# fmin comes from:
#
#   "published"      the Hock-Schittkowski minimum (HS 2: the value at the
#                    closed-form minimizer, which rounds to the published one);
#   "analytic"       derived in the comment next to the problem;
#   "construction"   the quadratic's value at the minimizer it was built
#                    around (strict convexity makes it the only one);
#   "reference"      fmin is NA here and is filled in by reference_fmin()
#                    below: the lowest value that tight-tolerance runs of
#                    L-BFGS-B, nlminb and nloptr's LBFGS reach from the start
#                    and from five random points of the box, each polished
#                    once more from the best point found. It is a careful
#                    local search, not a proof of global optimality.
#
# A published start outside the box is moved onto it (projected), so that
# every method starts at the same feasible point: HS 2 and HS 45 publish
# infeasible starts, and some classical starts lie outside the boxes below.

# The problem as bounded.R uses it; lower and upper are recycled to n and the
# start is projected onto the box.
bounded_problem <- function(name, group, fn, gr, lower, upper, start, fmin = NA_real_,
                            xstar = NULL, fmin_source = "reference") {
  n <- length(start)
  lower <- rep_len(as.numeric(lower), n)
  upper <- rep_len(as.numeric(upper), n)
  stopifnot(all(lower <= upper), is.na(fmin) == (fmin_source == "reference"))
  list(name = name, group = group, n = n, fn = fn, gr = gr, lower = lower, upper = upper,
       start = pmin(pmax(start, lower), upper), fmin = fmin, xstar = xstar,
       fmin_source = fmin_source)
}

# A problem of problems.R in a box.
boxed <- function(p, label, lower, upper, fmin = NA_real_, xstar = NULL,
                  fmin_source = "reference") {
  bounded_problem(sprintf("%s, %s", p$name, label), "classical", p$fn, p$gr, lower, upper,
                  p$x0, fmin, xstar, fmin_source)
}

classical_bounded <- function() {
  n10 <- 10L
  odd10 <- seq(1L, n10, by = 2L)
  list(
    # For fixed x1 the best x2 is x1^2, which the box allows; what is left,
    # (1 - x1)^2 over x1 <= 0.5, is least at x1 = 0.5: f = 0.25.
    boxed(ext_rosenbrock(2L), "x1 <= 0.5", c(-2, -2), c(0.5, 2), 0.25, c(0.5, 0.25),
          "analytic"),
    boxed(ext_rosenbrock(n10), "even x <= 0.5", -2, rep(c(2, 0.5), n10 / 2L)),
    # The minimizer (1, ..., 1) lies inside [-2, 2]^10.
    boxed(ext_rosenbrock(n10), "box [-2, 2], interior", -2, 2, 0, rep(1, n10), "analytic"),
    # The minimizer (3, 0.5) is inside.
    boxed(beale(), "box [-4.5, 4.5], interior", -4.5, 4.5, 0, c(3, 0.5), "analytic"),
    boxed(beale(), "x1 <= 2.5", c(-4.5, -4.5), c(2.5, 4.5)),
    boxed(ext_powell(4L), "x1 >= 0.1", c(0.1, -10, -10, -10), 10),
    boxed(wood(), "x <= 0.9", -10, 0.9),
    boxed(brown_badly_scaled(), "x2 >= 3e-6", c(0, 3e-6), c(2e6, 1)),
    # With x3 = 10 theta and r = 1 the first two residuals vanish for any x3,
    # leaving x3^2, least at the bound x3 = 0.1: f = 0.01 at
    # (cos 2 pi 0.01, sin 2 pi 0.01, 0.1).
    boxed(helical_valley(), "x3 >= 0.1", c(-10, -10, 0.1), 10, 0.01,
          c(cos(2 * pi * 0.01), sin(2 * pi * 0.01), 0.1), "analytic"),
    boxed(trigonometric(n10), "box [0.06, 0.16]", 0.06, 0.16),
    boxed(chebyquad(8L), "box [0, 1], interior", 0, 1),
    boxed(chebyquad(8L), "box [0, 0.9]", 0, 0.9),
    boxed(penalty1(n10), "odd x <= 0.15", -1, replace(rep(1, n10), odd10, 0.15)),
    boxed(variably_dimensioned(n10), "x1..x3 <= 0.9", -2, c(rep(0.9, 3), rep(2, n10 - 3L))),
    boxed(broyden_tridiagonal(n10), "x <= -0.6", -2, -0.6),
    boxed(linear_full_rank(n10, 20L), "x >= -0.5", -0.5, 2),
    boxed(boundary_value(n10), "x >= -0.15", -0.15, 0),
    boxed(box3d(), "x3 >= 1.5", c(0, 0, 1.5), 20),
    boxed(kowalik_osborne(), "x2 <= 0.15", 0, c(1, 0.15, 1, 1)),
    boxed(jennrich_sampson(), "x >= 0.26", 0.26, 1),
    boxed(bard(), "x3 <= 2", c(-5, -5, 0.1), c(5, 5, 2)),
    boxed(powell_badly_scaled(), "x2 <= 9", c(0, 1), c(1, 9)),
    # The minimizer 0 is inside; the Hessian is singular there.
    boxed(ext_powell(12L), "box [-1, 3], interior", -1, 3, 0, rep(0, 12L), "analytic")
  )
}

# Hock-Schittkowski, Test Examples for Nonlinear Programming Codes (1981):
# the problems constrained by bounds alone.
rosenbrock_fn <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
rosenbrock_gr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                               200 * (x[2] - x[1]^2))

hs_problems <- function() {
  # HS 2's minimizer is on x2 = 1.5, where x1 is the largest root of the
  # stationarity condition 400 x1^3 - 598 x1 - 2 = 0 (trigonometric form).
  hs2_a <- sqrt(598 / 1200)
  hs2_x1 <- 2 * hs2_a * cos(acos(1 / (400 * hs2_a^3)) / 3)
  gulf_fn <- gulf()
  wood_fn <- wood()
  hs110_fn <- function(x) sum(log(x - 2)^2 + log(10 - x)^2) - prod(x)^0.2
  hs110_gr <- function(x) {
    2 * log(x - 2) / (x - 2) - 2 * log(10 - x) / (10 - x) - 0.2 * prod(x)^0.2 / x
  }
  list(
    bounded_problem("HS 1", "HS", rosenbrock_fn, rosenbrock_gr, c(-Inf, -1.5), Inf, c(-2, 1),
                    0, c(1, 1), "published"),
    # Published minimum 0.0504261879; the root above gives it to full
    # precision (0.05042618789).
    bounded_problem("HS 2", "HS", rosenbrock_fn, rosenbrock_gr, c(-Inf, 1.5), Inf, c(-2, 1),
                    rosenbrock_fn(c(hs2_x1, 1.5)), c(hs2_x1, 1.5), "published"),
    bounded_problem("HS 3", "HS",
                    function(x) x[2] + 1e-5 * (x[2] - x[1])^2,
                    function(x) c(-2e-5 * (x[2] - x[1]), 1 + 2e-5 * (x[2] - x[1])),
                    c(-Inf, 0), Inf, c(10, 1), 0, c(0, 0), "published"),
    bounded_problem("HS 4", "HS",
                    function(x) (x[1] + 1)^3 / 3 + x[2],
                    function(x) c((x[1] + 1)^2, 1),
                    c(1, 0), Inf, c(1.125, 0.125), 8 / 3, c(1, 0), "published"),
    bounded_problem("HS 5", "HS",
                    function(x) sin(x[1] + x[2]) + (x[1] - x[2])^2 - 1.5 * x[1] + 2.5 * x[2] + 1,
                    function(x) {
                      cs <- cos(x[1] + x[2])
                      d <- 2 * (x[1] - x[2])
                      c(cs + d - 1.5, cs - d + 2.5)
                    },
                    c(-1.5, -3), c(4, 3), c(0, 0), -sqrt(3) / 2 - pi / 3,
                    c(0.5 - pi / 3, -0.5 - pi / 3), "published"),
    # The Gulf research problem of problems.R; inside the box u_i - x2 > 0.
    bounded_problem("HS 25", "HS", gulf_fn$fn, gulf_fn$gr, c(0.1, 0, 0), c(100, 25.6, 5),
                    c(100, 12.5, 3), 0, c(50, 25, 1.5), "published"),
    # Wood's function of problems.R.
    bounded_problem("HS 38", "HS", wood_fn$fn, wood_fn$gr, -10, 10, c(-3, -1, -3, -1), 0,
                    rep(1, 4), "published"),
    bounded_problem("HS 45", "HS",
                    function(x) 2 - prod(x) / 120,
                    function(x) -vapply(seq_along(x), function(k) prod(x[-k]), numeric(1)) / 120,
                    0, 1:5, rep(2, 5), 1, as.numeric(1:5), "published"),
    bounded_problem("HS 110", "HS", hs110_fn, hs110_gr, 2.001, 9.999, rep(9, 10),
                    -45.77846971, rep(9.35025655, 10), "published")
  )
}

# f(x) = fstar + g'(x - xstar) + (x - xstar)' A (x - xstar) / 2 with A
# positive definite of condition `cond` (eigenvalues spaced evenly in log
# between 1 and cond, random eigenvectors). Coordinates are drawn into four
# sets: fixed (lower == upper), at the lower bound with multiplier g_i >= 0,
# at the upper bound with g_i <= 0, and free with g_i = 0 strictly inside
# the box. Of the bound coordinates, `degenerate` have a zero multiplier.
# The optimality conditions hold at xstar and f is strictly convex, so xstar
# is the only minimizer and fmin = fstar. Multipliers are spread over
# 1e-3..10. The start is a random point of the box ("random") or, for each
# bound coordinate, the opposite bound ("far").
random_quadratic <- function(n, cond, active, degenerate, fixed, start) {
  perm <- sample.int(n)
  n_bound <- round(active * (n - fixed))
  fixed_i <- perm[seq_len(fixed)]
  bound_i <- perm[fixed + seq_len(n_bound)]
  at_upper <- bound_i[seq_len(n_bound) %% 2L == 0L]
  at_lower <- setdiff(bound_i, at_upper)
  lower <- -runif(n, 0.5, 3)
  upper <- runif(n, 0.5, 3)
  xstar <- lower + runif(n, 0.1, 0.9) * (upper - lower)
  xstar[at_lower] <- lower[at_lower]
  xstar[at_upper] <- upper[at_upper]
  lower[fixed_i] <- xstar[fixed_i]
  upper[fixed_i] <- xstar[fixed_i]
  mult <- exp(runif(n, log(1e-3), log(10)))
  mult[bound_i[seq_len(min(degenerate, n_bound))]] <- 0
  g <- numeric(n)
  g[at_lower] <- mult[at_lower]
  g[at_upper] <- -mult[at_upper]
  g[fixed_i] <- rnorm(fixed, sd = 3)
  Q <- qr.Q(qr(matrix(rnorm(n * n), n, n)))
  A <- Q %*% (cond^((seq_len(n) - 1) / (n - 1)) * t(Q))
  A <- (A + t(A)) / 2
  fstar <- round(runif(1, -5, 5), 3)
  x0 <- lower + runif(n) * (upper - lower)
  if (start == "far") {
    x0[at_lower] <- upper[at_lower]
    x0[at_upper] <- lower[at_upper]
  }
  name <- sprintf("quadratic %d, cond 1e%d, %d at bounds (%d degenerate), %d fixed, %s start",
                  n, round(log10(cond)), n_bound, min(degenerate, n_bound), fixed, start)
  bounded_problem(name, "quadratic",
                  function(x) {
                    d <- x - xstar
                    fstar + sum(g * d) + sum(d * drop(A %*% d)) / 2
                  },
                  function(x) g + drop(A %*% (x - xstar)),
                  lower, upper, x0, fstar, xstar, "construction")
}

quadratic_cases <- data.frame(
  n          = c(5, 5, 8, 10, 10, 12, 15, 20, 20, 25, 30, 30, 35, 40, 45, 50, 50, 50),
  cond       = c(10, 1e3, 1e2, 10, 1e4, 1e3, 1e2, 1e3, 1e4, 10, 1e2, 1e4, 1e3, 1e2, 1e4, 10, 1e3, 1e4),
  active     = c(1, 0.4, 0.5, 0, 0.6, 0.3, 0.8, 0.5, 0.2, 0.4, 1, 0.5, 0.3, 0.6, 0.4, 0.5, 0.8, 0.2),
  degenerate = c(1, 1, 0, 0, 2, 1, 3, 2, 1, 0, 4, 3, 2, 0, 5, 3, 4, 2),
  fixed      = c(0, 1, 0, 2, 1, 0, 2, 3, 0, 1, 0, 2, 3, 0, 2, 5, 1, 3),
  start      = rep(c("random", "far"), 9),
  stringsAsFactors = FALSE
)

quadratic_problems <- function(seed = 20240617L) {
  set.seed(seed)
  lapply(seq_len(nrow(quadratic_cases)), function(i) {
    s <- quadratic_cases[i, ]
    random_quadratic(s$n, s$cond, s$active, s$degenerate, s$fixed, s$start)
  })
}

# The lowest value the reference runs reach: L-BFGS-B (factr = 1, pgtol = 0),
# nlminb (rel.tol = 1e-15) and, when installed, nloptr's LBFGS (xtol_rel =
# 1e-15), each from the start and from `extra` random points of the box (of
# its part within 10 of the start where it is wider), then each once more
# from the best point so far. Only finite values at points inside the box
# count. Returns the value and the best value from the start alone: where
# they differ the box holds a local minimum that a run from the start can
# end in, above fmin.
reference_fmin <- function(p, extra = 5L, seed = 1L) {
  set.seed(seed)
  lo <- pmax(p$lower, pmin(p$start, p$upper) - 10)
  hi <- pmin(p$upper, pmax(p$start, p$lower) + 10)
  starts <- c(list(p$start), lapply(seq_len(extra), function(i) lo + runif(p$n) * (hi - lo)))
  solve_from <- function(x0) {
    runs <- list(
      function() optim(x0, p$fn, p$gr, method = "L-BFGS-B", lower = p$lower, upper = p$upper,
                       control = list(factr = 1, pgtol = 0, maxit = 10000))$par,
      function() nlminb(x0, p$fn, p$gr, lower = p$lower, upper = p$upper,
                        control = list(rel.tol = 1e-15, eval.max = 10000,
                                       iter.max = 10000))$par)
    if (requireNamespace("nloptr", quietly = TRUE)) {
      runs[[3]] <- function() nloptr::nloptr(x0, p$fn, p$gr, lb = p$lower, ub = p$upper,
                                             opts = list(algorithm = "NLOPT_LD_LBFGS",
                                                         xtol_rel = 1e-15,
                                                         maxeval = 10000))$solution
    }
    best <- list(value = Inf, par = x0)
    for (run in runs) {
      x <- tryCatch(suppressWarnings(run()), error = function(e) NULL)
      if (is.null(x) || any(x < p$lower | x > p$upper)) next
      v <- p$fn(x)
      if (is.finite(v) && v < best$value) best <- list(value = v, par = x)
    }
    best
  }
  found <- lapply(starts, solve_from)
  values <- vapply(found, `[[`, numeric(1), "value")
  best <- found[[which.min(values)]]
  polished <- solve_from(best$par)
  list(value = min(best$value, polished$value), from_start = values[[1]])
}

# The whole set, with the reference minima filled in (reference = FALSE
# leaves them NA, for a quick look at the problems).
bounded_problems <- function(reference = TRUE) {
  set <- c(classical_bounded(), hs_problems(), quadratic_problems())
  if (reference) {
    for (i in seq_along(set)) {
      known <- set[[i]]$fmin_source != "reference"
      r <- reference_fmin(set[[i]], extra = if (known) 0L else 5L)
      if (!known) set[[i]]$fmin <- r$value
      set[[i]]$fmin_from_start <- r$from_start
    }
  }
  set
}

# Central differences of fn against gr at the start and at a point inside the
# box near it (differences are taken only where the box leaves room for
# them); returns the largest error relative to the gradient's scale. Also
# checks that a stated minimizer is in the box and has the stated value.
check_bounded_problem <- function(p) {
  stopifnot(length(p$start) == p$n, all(p$start >= p$lower & p$start <= p$upper))
  if (!is.null(p$xstar)) {
    stopifnot(all(p$xstar >= p$lower & p$xstar <= p$upper))
    if (abs(p$fn(p$xstar) - p$fmin) > 1e-9 * max(1, abs(p$fmin)))
      stop(sprintf("%s: f(xstar) = %.12g, fmin = %.12g", p$name, p$fn(p$xstar), p$fmin))
  }
  room <- pmin(p$upper - p$lower, 1)
  inside <- pmin(pmax(p$start + 0.01 * room * cos(seq_len(p$n)), p$lower), p$upper)
  worst <- 0
  for (x in list(p$start, inside)) {
    g <- p$gr(x)
    stopifnot(length(g) == p$n, all(is.finite(g)))
    h <- 1e-6 * pmax(abs(x), 1)
    ok <- x - h >= p$lower & x + h <= p$upper
    for (k in which(ok)) {
      e <- numeric(p$n)
      e[k] <- h[k]
      num <- (p$fn(x + e) - p$fn(x - e)) / (2 * h[k])
      worst <- max(worst, abs(num - g[k]) / max(1, max(abs(g))))
    }
  }
  worst
}
