# The stop tests that scale with the problem: the relative gradient on by
# default, the model's predicted decrease on request, the absolute grtol
# alone when the user gives it.

# A normal log-likelihood of 20000 rows in mean and log-SD: the value is
# some 3e4 and each gradient component a sum over the rows.
normal_rows <- local({
  set.seed(7)
  y <- rnorm(20000, 50, 3)
  list(
    fn = function(p) -sum(dnorm(y, p[1], exp(p[2]), log = TRUE)),
    gr = function(p) {
      r <- y - p[1]
      s2 <- exp(2 * p[2])
      c(-sum(r) / s2, length(y) - sum(r^2) / s2)
    },
    best = c(mean(y), log(sqrt(mean((y - mean(y))^2)))))
})

test_that("the relative gradient stops a large summed likelihood at its optimum", {
  f_best <- normal_rows$fn(normal_rows$best)
  r <- trelmo(c(40, 0), normal_rows$fn, normal_rows$gr)
  expect_identical(r$convergence, 0L)
  expect_identical(r$code, 5L)
  expect_match(r$message, "relative gradient .* grtol_rel")
  expect_lte(r$value - f_best, 1e-8 * abs(f_best))
  # The same run with the absolute test alone goes on to |g| <= 1e-6,
  # which changes the value by less than the relative tolerance.
  a <- trelmo(c(40, 0), normal_rows$fn, normal_rows$gr, control = list(grtol = 1e-6))
  expect_false(identical(a$code, 5L))
  expect_lte(r$value - a$value, 1e-8 * abs(f_best))
  expect_lt(r$counts[[1]], a$counts[[1]])
})

test_that("the predicted decrease test stops when asked, after a step the model foresaw", {
  q <- function(x) 100 + sum((1:4) * (x - 1)^2)
  qg <- function(x) 2 * (1:4) * (x - 1)
  r <- trelmo(rep(0, 4), q, qg, control = list(grtol_rel = 0, ftol_rel = 1e-12, grtol = 1e-300))
  expect_identical(r$code, 6L)
  expect_match(r$message, "predicts")
  expect_lt(r$value - 100, 1e-8)
})

test_that("bad relative tolerances are refused, naming the setting", {
  for (name in c("grtol_rel", "ftol_rel")) {
    for (bad in list(-1, NA_real_, Inf, "1e-5", c(1e-5, 1e-6))) {
      ctl <- stats::setNames(list(bad), name)
      expect_error(trelmo(c(1, 1), function(x) sum(x^2), control = ctl),
                   paste0("control\\$", name), class = "trelmo_error_argument")
    }
  }
  expect_identical(trelmo(c(1, 1), function(x) sum(x^2))$convergence, 0L)
})

test_that("nlminb's rel.tol and lme4's ftol_rel are the relative function test", {
  q <- function(x) 100 + sum((1:4) * (x - 1)^2)
  qg <- function(x) 2 * (1:4) * (x - 1)
  r <- trelmo_nlminb(rep(0, 4), q, qg, control = list(rel.tol = 1e-12, grtol_rel = 0,
                                                     grtol = 1e-300))
  expect_identical(r$convergence, 0L)
  expect_match(r$message, "predicts")
  l <- trelmo_lme4(rep(0, 4), q, control = list(ftol_rel = 1e-12, grtol_rel = 0, grtol = 1e-300))
  expect_identical(l$conv, 0L)
  expect_match(l$message, "predicts")
})
