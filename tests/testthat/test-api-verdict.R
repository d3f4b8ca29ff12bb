# Restarts and the verdict of trelmo() and trelmo_fdf(): runs that stop
# early recover, converged means converged, and restarts = 0 is the single
# run of the module bit for bit.

near_fn <- function(x) sum((x - 1e-5)^2)
near_gr <- function(x) 2 * (x - 1e-5)
set.seed(1)
exp_sample <- rexp(500, 1e-5)
exp_fn <- function(l) -sum(dexp(exp_sample, l, log = TRUE))
exp_gr <- function(l) -500 / l + sum(exp_sample)
# Jennrich-Sampson, whose gradients near 10 x0 = (3, 4) reach 1e18.
js_res <- function(x) { i <- 1:10; 2 + 2 * i - (exp(i * x[1]) + exp(i * x[2])) }
js_fn <- function(x) sum(js_res(x)^2)
js_gr <- function(x) {
  i <- 1:10
  r <- js_res(x)
  c(sum(-2 * r * i * exp(i * x[1])), sum(-2 * r * i * exp(i * x[2])))
}
# Powell's badly scaled function.
pbs_fn <- function(x) (1e4 * x[1] * x[2] - 1)^2 + (exp(-x[1]) + exp(-x[2]) - 1.0001)^2
pbs_gr <- function(x) {
  r1 <- 1e4 * x[1] * x[2] - 1
  r2 <- exp(-x[1]) + exp(-x[2]) - 1.0001
  c(2 * r1 * 1e4 * x[2] - 2 * r2 * exp(-x[1]), 2 * r1 * 1e4 * x[1] - 2 * r2 * exp(-x[2]))
}

# Chebyquad n = 8 (minimum 3.51687e-3), whose gradients from 10 x0 reach 1e21.
cheb_parts <- function(x) {
  n <- length(x)
  y <- 2 * x - 1
  t_prev <- rep(1, n); t_cur <- y; d_prev <- rep(0, n); d_cur <- rep(1, n)
  r <- numeric(n); J <- matrix(0, n, n)
  for (i in seq_len(n)) {
    target <- if (i %% 2 == 0) -1 / (i * i - 1) else 0
    r[i] <- mean(t_cur) - target
    J[i, ] <- 2 * d_cur / n
    t_next <- 2 * y * t_cur - t_prev
    d_next <- 2 * t_cur + 2 * y * d_cur - d_prev
    t_prev <- t_cur; t_cur <- t_next; d_prev <- d_cur; d_cur <- d_next
  }
  list(r = r, J = J)
}
cheb_fn <- function(x) sum(cheb_parts(x)$r^2)
cheb_gr <- function(x) { p <- cheb_parts(x); 2 * drop(crossprod(p$J, p$r)) }

# Defined up to the point 0 only, sloping down beyond it.
edge_fn <- function(x) if (any(x > 0)) NA else -sum(c(1, 2, 3) * x)
edge_gr <- function(x) c(-1, -2, -3)

reproductions <- list(
  list(name = "minimum much closer than the first step", par = c(0, 0), fn = near_fn,
       gr = near_gr, fstar = 0, xstar = c(1e-5, 1e-5)),
  list(name = "exponential rate 1e-5", par = 2e-5, fn = exp_fn, gr = exp_gr,
       fstar = exp_fn(500 / sum(exp_sample)), xstar = 500 / sum(exp_sample)),
  list(name = "Jennrich-Sampson from 10 x0", par = c(3, 4), fn = js_fn, gr = js_gr,
       fstar = 124.362, xstar = c(0.2578, 0.2578)),
  list(name = "Powell badly scaled from 10 x0", par = c(0, 10), fn = pbs_fn, gr = pbs_gr,
       fstar = 0, xstar = c(1.098e-5, 9.106)),
  list(name = "Chebyquad 8 from 10 x0", par = 10 * (1:8) / 9, fn = cheb_fn, gr = cheb_gr,
       fstar = 3.51687e-3, xstar = NULL)
)

test_that("runs that stopped early with code 4 reach the minimum with restarts", {
  for (p in reproductions) {
    single <- suppressWarnings(trelmo(p$par, p$fn, p$gr, control = list(restarts = 0)))
    expect_identical(single$code, 4L, info = p$name)
    expect_identical(single$convergence, 52L, info = p$name)
    expect_match(single$message, "^stopped: no progress", info = p$name)

    r <- suppressWarnings(trelmo(p$par, p$fn, p$gr))
    expect_identical(r$convergence, 0L, info = p$name)
    expect_gte(r$restarts, 1L)
    expect_lte(r$value - p$fstar, 1e-5 * max(1, abs(p$fstar)))
    if (!is.null(p$xstar)) expect_equal(unname(r$par), p$xstar, tolerance = 1e-3, info = p$name)
    expect_gt(r$info$neval, single$info$neval)
  }
})

test_that("restarts = 0 gives the module's single run bit for bit, on every route", {
  module_control <- function(n, grad_type = 1L) {
    list(grtol = 1e-6, xtol = 1e-12, stepmax = 1, maxeval = 500L, invhessian_lt = NULL,
         gradstep = c(1e-6, 1e-8), grad_type = grad_type)
  }
  same <- function(r, m) {
    expect_identical(unname(r$par), m$par)
    expect_identical(r$value, m$value)
    expect_identical(r$code, m$convergence)
    expect_identical(r$info$neval, m$neval)
    expect_identical(r$invhessian_lt, m$invhessian_lt)
  }
  off <- list(restarts = 0, maxeval = 500)
  for (p in reproductions[c(1, 3)]) {
    n <- length(p$par)
    same(trelmo(p$par, p$fn, p$gr, control = off),
         .Call(mod_fngr, p$par, p$fn, p$gr, TRUE, module_control(n)))
    same(trelmo(p$par, p$fn, control = off),
         .Call(mod_fngr, p$par, p$fn, p$fn, FALSE, module_control(n)))
    fdf <- function(x) list(f = p$fn(x), g = p$gr(x))
    same(trelmo_fdf(p$par, fdf, control = off), .Call(mod_fdf, p$par, fdf, module_control(n)))
  }
})

test_that("the verdict: converged, evaluation limit, no progress, never on NaN", {
  cases <- list(
    list(what = "small gradient", call = function() trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr),
         convergence = 0L, message = "^converged"),
    list(what = "evaluation limit",
         call = function() trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, control = list(maxeval = 10)),
         convergence = 1L, message = "evaluation limit"),
    list(what = "NaN gradient component after the first",
         call = function() trelmo(c(1, 2), function(x) 1, function(x) c(0, NaN)),
         convergence = 52L, message = "not finite"),
    list(what = "code 4 without restarts",
         call = function() trelmo(c(0, 0), near_fn, near_gr, control = list(restarts = 0)),
         convergence = 52L, message = "no progress"),
    # The value is NA beyond par, where the gradient is (-1, -2, -3): no
    # trial is finite however short, so no restart says anything about par.
    list(what = "the domain ends at a point that is not stationary",
         call = function() trelmo(c(0, 0, 0), edge_fn, edge_gr),
         convergence = 52L, message = "domain ends there"),
    list(what = "the same through nlminb's drop-in",
         call = function() trelmo_nlminb(c(0, 0, 0), edge_fn, edge_gr),
         convergence = 1L, message = "domain ends there"),
    list(what = "the same in the limited form, with limits",
         call = function() trelmo(c(0, 0, 0), edge_fn, edge_gr, lower = -10,
                                  control = list(memory = 3)),
         convergence = 52L, message = "domain ends there"),
    # The value jumps up just beyond par, against the slope.
    list(what = "a jump where the slope says go on",
         call = function() trelmo(0, function(x) -x + 10 * (x > 0), function(x) -1),
         convergence = 52L, message = "not smooth at par"),
    # Finite values above a noisy minimum still end converged by the
    # restart test.
    list(what = "forward differences on their own noise",
         call = function() trelmo(c(3, 4), function(x) sum((x - c(1, 2))^4) + 1),
         convergence = 0L, message = "^converged")
  )
  for (cs in cases) {
    r <- cs$call()
    expect_identical(r$convergence, cs$convergence, info = cs$what)
    expect_match(r$message, cs$message, info = cs$what)
  }
})

test_that("restart settings are checked and the count and budget bound the restarts", {
  for (bad in list(-1, 1.5, NA, "a", c(1, 2))) {
    expect_error(trelmo(c(0, 0), near_fn, near_gr, control = list(restarts = bad)),
                 "control$restarts must be a whole number >= 0", fixed = TRUE)
  }
  for (bad in list(-1, NA, Inf, "a")) {
    expect_error(trelmo(c(0, 0), near_fn, near_gr, control = list(reltol = bad)),
                 "control$reltol must be one finite number >= 0", fixed = TRUE)
  }
  r <- suppressWarnings(trelmo(2e-5, exp_fn, exp_gr, control = list(restarts = 1)))
  expect_identical(r$restarts, 1L)
  expect_identical(r$convergence, 52L)
  expect_match(r$message, "after 1 restart$")
  r <- suppressWarnings(trelmo(2e-5, exp_fn, exp_gr, control = list(maxeval = 8)))
  expect_lte(r$info$neval, 8 + 4)
  expect_identical(r$convergence, 1L)
})

test_that("the default evaluation budget grows with n", {
  # A linear function never converges: the run ends at the budget.
  for (n in c(2L, 20L, 40L)) {
    r <- trelmo(rep(0, n), function(x) sum(x), function(x) rep(1, n))
    budget <- max(1000L, 50L * n)
    expect_identical(r$convergence, 1L, info = n)
    expect_gte(r$info$neval, budget)
    expect_lte(r$info$neval, budget + 4L)
  }
})
