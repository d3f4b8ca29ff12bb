# Lower and upper limits on every route: the unbounded bits when no limit is
# finite, a known active set, no evaluation outside the box (fn, gr,
# differences, Hessian, restarts), fixed coordinates, bad limits, and what
# the result says.

# A strictly convex quadratic whose minimizer over the box is known: element
# 1 held at its lower limit, 2 at its upper one, 3 at its lower limit with a
# zero multiplier (degenerate), 4 fixed, 5 inside.
known_box <- local({
  A <- matrix(c(4, 1, 0, 0, 1,
                1, 3, 1, 0, 0,
                0, 1, 5, 1, 0,
                0, 0, 1, 2, 0,
                1, 0, 0, 0, 3), 5, 5)
  lower <- c(-1, -2, 0, 0.5, -5)
  upper <- c(2, 1, 3, 0.5, 5)
  xstar <- c(-1, 1, 0, 0.5, 0.25)
  grad_at_xstar <- c(2, -1.5, 0, 7, 0)
  b <- grad_at_xstar - drop(A %*% xstar)
  list(fn = function(x) sum(x * drop(A %*% x)) / 2 + sum(b * x),
       gr = function(x) drop(A %*% x) + b,
       lower = lower, upper = upper, xstar = xstar,
       status = c("lower", "upper", "lower", "fixed", ""))
})

# fn (and gr) that count every call and every call at a point outside the box.
watched <- function(f, lower, upper) {
  env <- new.env()
  env$calls <- 0L
  env$outside <- 0L
  env$f <- function(x, ...) {
    env$calls <- env$calls + 1L
    if (any(x < lower | x > upper)) env$outside <- env$outside + 1L
    f(x, ...)
  }
  env
}

test_that("no finite limit gives the unbounded run bit for bit", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  plain <- trelmo(c(-1.2, 1), fr)
  for (lim in list(list(), list(lower = -Inf), list(lower = rep(-Inf, 2), upper = c(Inf, Inf)))) {
    r <- do.call(trelmo, c(list(c(-1.2, 1), fr), lim))
    expect_identical(r[names(plain)], plain[names(plain)])
    expect_null(r$at_bound)
  }
  expect_identical(trelmo_optim(c(-1.2, 1), fr, method = "L-BFGS-B")[c("par", "value")],
                   trelmo_optim(c(-1.2, 1), fr)[c("par", "value")])
})

test_that("every route reaches the known active set without leaving the box", {
  k <- known_box
  start <- c(1.5, -1.5, 2, 0.5, 4)
  routes <- list(
    gr = function(w, wg) trelmo(start, w$f, wg$f, lower = k$lower, upper = k$upper),
    forward = function(w, wg) trelmo(start, w$f, lower = k$lower, upper = k$upper),
    central = function(w, wg) trelmo(start, w$f, lower = k$lower, upper = k$upper,
                                     control = list(grad = "central")),
    fdf = function(w, wg) trelmo_fdf(start, function(x) list(f = w$f(x), g = wg$f(x)),
                                     lower = k$lower, upper = k$upper),
    optim = function(w, wg) trelmo_optim(start, w$f, wg$f, method = "L-BFGS-B",
                                         lower = k$lower, upper = k$upper),
    optim_ndeps = function(w, wg) trelmo_optim(start, w$f, lower = k$lower, upper = k$upper,
                                               control = list(ndeps = rep(1e-3, 5),
                                                              parscale = c(1, 2, 1, 1, -1))))
  for (route in names(routes)) {
    w <- watched(k$fn, k$lower, k$upper)
    wg <- watched(k$gr, k$lower, k$upper)
    r <- routes[[route]](w, wg)
    expect_equal(unname(r$par), k$xstar, tolerance = 1e-5, info = route)
    expect_identical(r$convergence, 0L, info = route)
    expect_identical(c(w$outside, wg$outside), c(0L, 0L), info = route)
    expect_gt(w$calls, 1L)
    if (inherits(r, "trelmo")) expect_identical(unname(r$at_bound), k$status, info = route)
  }
})

test_that("Hessians at a point on a limit and restarts stay inside the box", {
  k <- known_box
  for (with_gr in c(TRUE, FALSE)) {
    w <- watched(k$fn, k$lower, k$upper)
    r <- trelmo(k$xstar, w$f, if (with_gr) k$gr, lower = k$lower, upper = k$upper,
                hessian = TRUE)
    expect_identical(w$outside, 0L)
    A <- matrix(c(4, 1, 0, 0, 1, 1, 3, 1, 0, 0, 0, 1, 5, 1, 0, 0, 0, 1, 2, 0, 1, 0, 0, 0, 3), 5)
    free <- -4
    expect_equal(r$hessian[free, free], A[free, free], tolerance = 1e-4)
    expect_true(all(is.na(r$hessian[4, ])))
    # summary(): no standard error where a limit holds the coordinate
    s <- summary(r)$estimates
    expect_identical(s$bound, k$status)
    expect_true(all(is.na(s$std_error[1:4])))
    expect_true(is.finite(s$std_error[5]))
  }
  # A first step of 1000 lands where the value is not a number; the run
  # restarts with a shorter radius, inside the box all along.
  w <- watched(function(x) if (any(x <= 0)) NaN else sum(x - log(x)), -1, 1e6)
  r <- trelmo(c(3, 2), w$f, function(x) 1 - 1 / x, lower = -1, upper = 1e6,
              control = list(stepmax = 1000))
  expect_gt(r$restarts, 0L)
  expect_identical(w$outside, 0L)
  expect_equal(r$par, c(1, 1), tolerance = 1e-6)
})

test_that("a start outside the box is projected; a fixed coordinate never moves", {
  seen <- numeric(0)
  r <- trelmo(c(10, -10), function(x) {
    seen <<- c(seen, x[2])
    sum((x - 3)^2)
  }, lower = c(0, 2), upper = c(5, 2))
  expect_identical(unique(seen), 2)
  expect_equal(r$par, c(3, 2), tolerance = 1e-6)
  expect_identical(r$at_bound, c("", "fixed"))
})

test_that("bad limits are refused by name before any evaluation", {
  calls <- 0L
  f <- function(x) {
    calls <<- calls + 1L
    sum(x^2)
  }
  cases <- list(
    list(lower = c(0, 0, 0), msg = "'lower' must have length 1 or 2 (one per element of par), not 3"),
    list(upper = c(1, NA), msg = "'upper' must not be NA or NaN; element 2 is NA"),
    list(lower = NaN, msg = "'lower' must not be NA or NaN; element 1 is NaN"),
    list(lower = "0", msg = "'lower' must be a numeric vector, not 0"),
    list(lower = c(0, 3), upper = c(1, 2),
         msg = "'lower' is above 'upper' at element 2 (lower 3, upper 2)"),
    # a limit on the wrong side of infinity would pin par there
    list(lower = c(0, Inf),
         msg = "'lower' must not be Inf (element 2 is): no finite value lies above it"),
    list(lower = Inf, upper = Inf,
         msg = "'lower' must not be Inf (element 1 is): no finite value lies above it"),
    list(upper = -Inf,
         msg = "'upper' must not be -Inf (element 1 is): no finite value lies below it"))
  for (cs in cases) {
    args <- cs[setdiff(names(cs), "msg")]
    for (route in list(trelmo, trelmo_optim, trelmo_nlminb)) {
      expect_error(do.call(route, c(list(c(1, 1), f), args)), cs$msg, fixed = TRUE)
    }
    expect_error(do.call(trelmo_fdf, c(list(c(1, 1), function(x) list(f = f(x), g = 2 * x)),
                                       args)), cs$msg, fixed = TRUE)
  }
  expect_identical(calls, 0L)
  expect_identical(trelmo(c(1, 1), f, lower = 0.5)$par, c(0.5, 0.5))
})

test_that("no call outside the box: maxit = 0, parscale's round trip, a box narrower than a step", {
  sq1 <- function(x) sum((x - 1)^2)
  # maxit = 0 moves the start into the box, as a run does, and evaluates there
  w <- watched(sq1, 0.1, 5)
  r <- trelmo_optim(c(-30, 30), w$f, method = "L-BFGS-B", lower = 0.1, upper = 5,
                    control = list(maxit = 0), hessian = TRUE)
  expect_identical(w$outside, 0L)
  expect_identical(r$par, c(0.1, 5))
  expect_identical(r$value, sq1(c(0.1, 5)))
  expect_equal(r$hessian, diag(2, 2), tolerance = 1e-6)
  # z = par / parscale inside the scaled limits can round to a par an ulp
  # outside the given ones (0.11 / 10 * 10 < 0.11)
  w <- watched(function(x) sum(x^2), 0.11, 5)
  r <- trelmo_optim(c(1, 1), w$f, method = "L-BFGS-B", lower = 0.11, upper = 5,
                    control = list(parscale = c(10, 10)))
  expect_identical(w$outside, 0L)
  expect_identical(r$par, c(0.11, 0.11))
  set.seed(25)
  for (k in 1:60) {
    lo <- runif(2, -3, 1)
    up <- lo + runif(2, 0.01, 3)
    ps <- 10^runif(2, -3, 3) * sample(c(-1, 1), 2, TRUE)
    w <- watched(function(x) sum((x - 2)^2), lo, up)
    r <- trelmo_optim(runif(2, -4, 4), w$f, lower = lo, upper = up,
                      control = list(parscale = ps, ndeps = rep(1e-3, 2)), hessian = TRUE)
    expect_identical(w$outside, 0L, info = k)
    expect_true(all(r$par >= lo & r$par <= up), info = k)
  }
  # A box narrower than two difference steps: the step to the far limit is
  # rounded on its way there and must stop on it.
  lo <- -1e-4
  up <- 1e-4
  f <- function(x) sum((x - 5e-5)^2)
  gr <- function(x) 2 * (x - 5e-5)
  for (case in list(list(gr = gr, hessian = TRUE, control = list(maxit = 0)),
                    list(gr = NULL, hessian = TRUE, control = list(maxit = 0)),
                    list(gr = NULL, hessian = FALSE, control = list(ndeps = 1e-3)))) {
    w <- watched(f, lo, up)
    wg <- if (!is.null(case$gr)) watched(case$gr, lo, up)
    r <- trelmo_optim(-3e-5, w$f, wg$f, lower = lo, upper = up, control = case$control,
                      hessian = case$hessian)
    expect_identical(w$outside, 0L)
    if (!is.null(wg)) expect_identical(wg$outside, 0L)
    if (case$hessian) expect_equal(c(r$hessian), 2, tolerance = 1e-6)
  }
  wg <- watched(gr, lo, up)
  r <- trelmo(-3e-5, f, wg$f, lower = lo, upper = up, hessian = TRUE)
  expect_identical(wg$outside, 0L)
})

test_that("optim's ndeps differences step inward at a limit, on the scale of par / parscale", {
  seen <- list()
  f <- function(x) {
    seen[[length(seen) + 1L]] <<- x
    sum((x - c(1, 2, 3))^2)
  }
  # Element 1 starts on its lower limit, 2 is free, 3 is fixed.
  start <- c(0, 1, 5)
  ps <- c(2, 4, 8)
  trelmo_optim(start, f, lower = c(0, -Inf, 5), upper = c(Inf, Inf, 5),
               control = list(ndeps = rep(1e-3, 3), parscale = ps, maxit = 1))
  z <- start / ps
  at <- function(i, step) {
    z[i] <- z[i] + step
    z * ps
  }
  # The first evaluation: fn at par, the one-sided step into the box and the
  # value at par it is taken against, the central pair; none for the fixed
  # element.
  expect_identical(seen[1:5], list(start, at(1, 1e-3), start, at(2, 1e-3), at(2, -1e-3)))
})

test_that("an fn or gr that writes into its argument changes neither par nor the Hessian", {
  cb <- mod_callbacks()
  # cb$shifting_sumsq returns sum((x - 1)^2) and leaves x - 1 in its
  # argument; sound computes the same sum without writing.
  sound <- function(x) sum((x - 1)^2)
  writing_gr <- function(x) {
    g <- 2 * (x - 1)
    cb$shifting_sumsq(x)
    g
  }
  # fdf writes into its argument once it has both results.
  fdf <- function(writes) function(x) {
    out <- list(f = sound(x), g = 2 * (x - 1))
    if (writes) cb$shifting_sumsq(x)
    out
  }
  lower <- c(1.5, -5)
  upper <- c(5, 5)
  routes <- list(
    trelmo = function(fn, gr, writes) trelmo(c(3, 3), fn, gr, lower = lower, upper = upper,
                                             hessian = TRUE),
    optim = function(fn, gr, writes) trelmo_optim(c(3, 3), fn, gr, lower = lower,
                                                  upper = upper, hessian = TRUE),
    fdf = function(fn, gr, writes) trelmo_fdf(c(3, 3), fdf(writes), lower = lower,
                                              upper = upper, hessian = TRUE))
  for (route in names(routes)) {
    for (with_gr in c(FALSE, TRUE)) {
      expected <- routes[[route]](sound, if (with_gr) function(x) 2 * (x - 1), FALSE)
      got <- routes[[route]](cb$shifting_sumsq, if (with_gr) writing_gr, TRUE)
      info <- paste(route, with_gr)
      expect_equal(got$par, c(1.5, 1), tolerance = 1e-5, info = info)
      expect_identical(got$par, expected$par, info = info)
      expect_identical(got$hessian, expected$hessian, info = info)
    }
  }
})

test_that("trelmo_optim() takes L-BFGS-B's settings", {
  f <- function(x) sum((x - c(-1, 2))^2) + 0.1 * sum(x^4)
  g <- function(x) 2 * (x - c(-1, 2)) + 0.4 * x^3
  base <- trelmo_optim(c(1, 1), f, g, method = "L-BFGS-B", lower = 0)
  expect_identical(base$par[1], 0)
  expect_identical(base$convergence, 0L)
  # pgtol is the gradient tolerance; 0, its default, leaves trelmo's own
  loose <- trelmo_optim(c(1, 1), f, g, method = "L-BFGS-B", lower = 0,
                        control = list(pgtol = 1e-2))
  expect_lte(loose$counts[["function"]], base$counts[["function"]])
  expect_identical(trelmo_optim(c(1, 1), f, g, lower = 0, control = list(pgtol = 0))$par,
                   base$par)
  # lmm is the limited form's number of pairs; factr the relative reduction
  # of the restart test
  expect_identical(trelmo_optim(c(1, 1), f, g, lower = 0, control = list(lmm = 5))$par,
                   trelmo(c(1, 1), f, g, lower = 0, control = list(memory = 5))$par)
  expect_identical(trelmo_optim(c(1, 1), f, g, lower = 0, control = list(lmm = 5, memory = 0))$par,
                   base$par)
  expect_error(trelmo_optim(c(1, 1), f, g, lower = 0, control = list(factr = -1)),
               "control$factr must be one finite number >= 0", fixed = TRUE)
  expect_silent(trelmo_optim(c(1, 1), f, g, lower = 0, control = list(factr = 1e7)))
})

test_that("trelmo_multistart() draws its starts in the box and keeps every fit inside", {
  lower <- c(a = 0, b = -1)
  upper <- c(a = 2, b = 1)
  w <- watched(function(x) sum((x^2 - 1)^2) + 0.1 * x[1], lower, upper)
  set.seed(3)
  ms <- trelmo_multistart(NULL, w$f, nstarts = 6, lower = lower, upper = upper)
  expect_identical(dim(ms$starts), c(6L, 2L))
  expect_identical(colnames(ms$starts), c("a", "b"))
  expect_true(all(t(ms$starts) >= lower & t(ms$starts) <= upper))
  expect_identical(w$outside, 0L)
  expect_true(all(ms$best$par >= lower & ms$best$par <= upper))
  expect_error(trelmo_multistart(NULL, w$f, lower = 0),
               "'lower' and 'upper' must be finite", fixed = TRUE)
  # a box wider than the largest double still gives finite starts inside it
  ms <- trelmo_multistart(NULL, function(x) sum(x^2) * 1e-300, nstarts = 4,
                          lower = -1e308, upper = 1e308)
  expect_true(all(is.finite(ms$starts)))
  expect_true(all(abs(ms$starts) <= 1e308))
  expect_gt(length(unique(c(ms$starts))), 1L)
})
