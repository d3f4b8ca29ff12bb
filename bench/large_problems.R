# Large unconstrained problems for bench/large.R, n = 100 to 10^6, with
# vectorised R objectives: two logistic regressions on simulated data (fixed
# seed), a badly scaled one, and variable-dimension classical problems.
#
# Each problem: name, group ("model" or "classical"), n, fn, gr, start,
# fmin and fmin_source, which says where fmin comes from:
#
#   "analytic"   the known minimum (0 for the sums of squares below);
#   "glm"        the value at glm.fit()'s maximum likelihood estimate,
#                iterated to a relative deviance change of 1e-14 (its QR
#                steps do not care how the columns are scaled);
#   "best"       fmin is NA here: large.R fills in the lowest value any
#                method reached, so success there means "as good as the
#                best run", not "at the minimum".
#
# large.R also lowers an "analytic" or "glm" fmin to any lower value a
# method reached, and says so.
#
# The logistic losses are sums over the rows (not means), so their values
# are in the hundreds or thousands, and are computed without overflow:
# log(1 + exp(eta)) = max(eta, 0) + log1p(exp(-|eta|)).

logistic_loss <- function(eta, y) sum(pmax(eta, 0) + log1p(exp(-abs(eta))) - y * eta)

# Logistic regression on X (rows are observations) and 0/1 response y, with
# an optional ridge penalty lambda / 2 * |beta|^2. Start: beta = 0.
logistic_problem <- function(name, X, y, lambda = 0, fmin = NA_real_, fmin_source = "best") {
  force(X)
  force(y)
  # X %*% b is most of the cost; every method here asks for the gradient at
  # the point whose value it just had, so the last product is kept.
  last_b <- NULL
  last_eta <- NULL
  linear <- function(b) {
    if (!identical(b, last_b)) {
      last_eta <<- drop(X %*% b)
      last_b <<- b
    }
    last_eta
  }
  fn <- function(b) {
    logistic_loss(linear(b), y) + 0.5 * lambda * sum(b * b)
  }
  gr <- function(b) {
    drop(crossprod(X, plogis(linear(b)) - y)) + lambda * b
  }
  list(name = name, group = "model", n = ncol(X), fn = fn, gr = gr, start = numeric(ncol(X)),
       fmin = fmin, fmin_source = fmin_source)
}

# The minimum of an unpenalized logistic loss by glm.fit's iteratively
# reweighted least squares; stops if the fit did not converge or dropped a
# column, since then the value is no reference.
glm_minimum <- function(X, y) {
  fit <- suppressWarnings(glm.fit(X, y, family = binomial(),
                                  control = glm.control(epsilon = 1e-14, maxit = 100)))
  if (!fit$converged || fit$rank < ncol(X) || any(!is.finite(fit$coefficients)))
    stop("glm.fit found no reference minimum (converged ", fit$converged, ", rank ", fit$rank, ")")
  logistic_loss(drop(X %*% fit$coefficients), y)
}

simulated_logistic <- function(rows, cols, seed, scales = rep(1, cols), signal = 1) {
  set.seed(seed)
  Z <- matrix(rnorm(rows * cols), rows, cols)
  # The linear predictor has variance signal^2 whatever the scales: the
  # true coefficient of column j is b_j / scales[j].
  b <- rnorm(cols, sd = signal / sqrt(cols))
  y <- as.numeric(runif(rows) < plogis(drop(Z %*% b)))
  list(X = sweep(Z, 2L, scales, `*`), y = y)
}

model_problems <- function() {
  d1 <- simulated_logistic(1000L, 200L, seed = 101L)
  # 4000 rows and 2000 coefficients separate without the penalty; with
  # lambda = 1 the loss is strongly convex.
  d2 <- simulated_logistic(4000L, 2000L, seed = 202L)
  # Columns of scales 10^-3 .. 10^3: the Hessian's diagonal spans 12 orders
  # of magnitude.
  scales <- 10^seq(-3, 3, length.out = 100L)
  d3 <- simulated_logistic(500L, 100L, seed = 303L, scales = scales)
  list(
    logistic_problem("logistic regression 1000 x 200", d1$X, d1$y,
                     fmin = glm_minimum(d1$X, d1$y), fmin_source = "glm"),
    logistic_problem("ridge logistic 4000 x 2000", d2$X, d2$y, lambda = 1),
    logistic_problem("logistic, column scales 1e-3..1e3, 500 x 100", d3$X, d3$y,
                     fmin = glm_minimum(d3$X, d3$y), fmin_source = "glm")
  )
}

# The problem set's extended Rosenbrock and extended Powell singular
# (problems.R), in this set's record.
as_large <- function(p) {
  list(name = sprintf("%s %s", sub(" [0-9]+$", "", p$name), format_n(p$n)), group = "classical",
       n = p$n, fn = p$fn, gr = p$gr, start = p$x0, fmin = p$fstar, fmin_source = "analytic")
}
large_rosenbrock <- function(n) as_large(ext_rosenbrock(n))
large_powell <- function(n) as_large(ext_powell(n))

# Residuals r_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1 (x_0 = x_{n+1} = 0),
# f = sum r_i^2, from x = -1; the gradient is 2 J'r with J tridiagonal.
large_broyden_tridiagonal <- function(n) {
  residuals <- function(x) (3 - 2 * x) * x - c(0, x[-n]) - 2 * c(x[-1L], 0) + 1
  fn <- function(x) sum(residuals(x)^2)
  gr <- function(x) {
    r <- residuals(x)
    2 * ((3 - 4 * x) * r - c(r[-1L], 0) - 2 * c(0, r[-n]))
  }
  list(name = sprintf("Broyden tridiagonal %s", format_n(n)), group = "classical", n = n,
       fn = fn, gr = gr, start = rep(-1, n), fmin = 0, fmin_source = "analytic")
}

# Residuals r_i = n - sum_j cos x_j + i (1 - cos x_i) - sin x_i, f = sum r_i^2,
# from x = 1/n. It has local minima above 0; the reference is the best run.
large_trigonometric <- function(n) {
  i <- seq_len(n)
  residuals <- function(x) n - sum(cos(x)) + i * (1 - cos(x)) - sin(x)
  fn <- function(x) sum(residuals(x)^2)
  gr <- function(x) {
    r <- residuals(x)
    s <- sin(x)
    2 * (s * sum(r) + r * (i * s - cos(x)))
  }
  list(name = sprintf("trigonometric %s", format_n(n)), group = "classical", n = n,
       fn = fn, gr = gr, start = rep(1 / n, n), fmin = NA_real_, fmin_source = "best")
}

format_n <- function(n) {
  e <- log10(n)
  if (n >= 1e4 && abs(e - round(e)) < 1e-12) sprintf("10^%d", as.integer(round(e)))
  else format(n, big.mark = ",")
}

# The whole set, smallest first within each group. max_n drops larger
# problems (a quick run).
large_problems <- function(max_n = Inf) {
  ps <- c(model_problems(),
          list(large_broyden_tridiagonal(1000L), large_trigonometric(1000L)),
          lapply(c(1e3, 1e4, 1e5), function(n) large_rosenbrock(as.integer(n))),
          lapply(c(1e3, 1e4, 1e5), function(n) large_powell(as.integer(n))),
          list(large_rosenbrock(1000000L)))
  Filter(function(p) p$n <= max_n, ps)
}

# The largest relative disagreement between gr and central differences over
# a few coordinates (all of them for n <= 20), at a point near the start.
check_large_gradient <- function(p, coords = 8L, seed = 1L) {
  set.seed(seed)
  x <- p$start + rnorm(p$n, sd = 0.1) * pmax(1, abs(p$start))
  g <- p$gr(x)
  idx <- if (p$n <= 20L) seq_len(p$n) else sort(sample.int(p$n, coords))
  worst <- 0
  for (j in idx) {
    h <- 1e-6 * max(1, abs(x[j]))
    e <- numeric(p$n)
    e[j] <- h
    d <- (p$fn(x + e) - p$fn(x - e)) / (2 * h)
    worst <- max(worst, abs(d - g[j]) / max(1, abs(g[j])))
  }
  worst
}
