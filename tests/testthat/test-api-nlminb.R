# trelmo_nlminb(): nlminb's signature, arguments and result over trelmo, so
# that code written for nlminb() (fits built on automatic differentiation
# above all) can call it unchanged, limits included.

rosen <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
rosen_gr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))

# A call's objective and gradient that record every point they are given.
recording <- function(f) {
  env <- new.env()
  env$points <- list()
  env$f <- function(x, ...) {
    env$points[[length(env$points) + 1L]] <- x
    f(x, ...)
  }
  env
}

outside <- function(points, lower, upper) {
  sum(vapply(points, function(x) any(x < lower | x > upper), logical(1)))
}

test_that("the result has nlminb's shape and, with scale = 1, trelmo()'s bits", {
  expect_identical(names(formals(trelmo_nlminb)),
                   c("start", "objective", "gradient", "hessian", "...", "scale", "control",
                     "lower", "upper"))
  cases <- list(
    list(label = "unbounded", gr = rosen_gr, lower = -Inf, upper = Inf),
    list(label = "bounded", gr = rosen_gr, lower = c(-2, 1.5), upper = c(2, 3)),
    list(label = "differences, bounded", gr = NULL, lower = c(-2, 1.5), upper = 3))
  start <- c(a = -1.2, b = 1)
  for (cs in cases) {
    r <- trelmo_nlminb(start, rosen, cs$gr, lower = cs$lower, upper = cs$upper)
    ref <- stats::nlminb(start, rosen, cs$gr, lower = cs$lower, upper = cs$upper)
    expect_identical(names(r), names(ref), info = cs$label)
    expect_identical(lapply(r, typeof), lapply(ref, typeof), info = cs$label)
    expect_identical(lapply(r, names), lapply(ref, names), info = cs$label)
    expect_identical(lengths(r), lengths(ref), info = cs$label)
    expect_identical(r$convergence, 0L, info = cs$label)
    t <- trelmo(start, rosen, cs$gr, lower = cs$lower, upper = cs$upper)
    expect_identical(r$par, t$par, info = cs$label)
    expect_identical(r$objective, t$value, info = cs$label)
    expect_identical(r$evaluations, t$counts, info = cs$label)
    expect_identical(r$message, t$message, info = cs$label)
    # a Hessian function is accepted and changes nothing
    h <- trelmo_nlminb(start, rosen, cs$gr, hessian = function(x) diag(2), lower = cs$lower,
                       upper = cs$upper)
    expect_identical(h, r, info = cs$label)
  }
})

test_that("iterations are the run's, as its progress lines count them", {
  # trace = k prints trelmo's line every k iterations, numbered over restarts
  lines <- capture.output(r <- trelmo_nlminb(c(-1.2, 1), rosen, control = list(trace = 1)))
  expect_true(r$iterations > 10L)
  expect_length(lines, r$iterations)
  expect_match(lines[r$iterations], sprintf("^iter +%d value ", r$iterations))
  lines3 <- capture.output(r3 <- trelmo_nlminb(c(-1.2, 1), rosen, control = list(trace = 3)))
  expect_identical(r3, r)
  expect_length(lines3, r$iterations %/% 3L)
  expect_silent(trelmo_nlminb(c(-1.2, 1), rosen, control = list(trace = 0)))
})

test_that("the objective is never evaluated outside the limits, scaled or not", {
  # The unconstrained minimizer (1, 1) is cut off by the upper limit on x1:
  # the solution is on that limit.
  lower <- c(-1.5, -0.5)
  upper <- c(0.8, 2)
  cases <- list(
    list(label = "gradient", gr = TRUE, control = list(), scale = 1),
    list(label = "forward differences", gr = FALSE, control = list(), scale = 1),
    list(label = "central differences", gr = FALSE, control = list(grad = "central"), scale = 1),
    list(label = "scaled, gradient", gr = TRUE, control = list(), scale = c(3, 1 / 3)),
    list(label = "scaled, differences", gr = FALSE, control = list(), scale = c(3, 1 / 3)))
  for (cs in cases) {
    fn <- recording(rosen)
    gr <- recording(rosen_gr)
    r <- trelmo_nlminb(c(-1.2, 1), fn$f, if (cs$gr) gr$f, scale = cs$scale,
                       control = cs$control, lower = lower, upper = upper)
    expect_identical(outside(c(fn$points, gr$points), lower, upper), 0L, info = cs$label)
    expect_identical(r$convergence, 0L, info = cs$label)
    expect_identical(r$par[1], upper[1], info = cs$label)
    expect_equal(r$par[2], upper[1]^2, tolerance = 1e-5, info = cs$label)
  }
})

test_that("a scaled run finds the same optimum", {
  cases <- list(
    list(scale = 10, lower = -Inf, upper = Inf),
    list(scale = c(100, 0.01), lower = -Inf, upper = Inf),
    list(scale = c(0.05, 20), lower = c(-2, 1.5), upper = c(2, 3)))
  for (cs in cases) {
    r <- trelmo_nlminb(c(-1.2, 1), rosen, rosen_gr, scale = cs$scale, lower = cs$lower,
                       upper = cs$upper)
    t <- trelmo(c(-1.2, 1), rosen, rosen_gr, lower = cs$lower, upper = cs$upper)
    expect_identical(r$convergence, 0L, info = toString(cs$scale))
    expect_equal(r$par, t$par, tolerance = 1e-5, info = toString(cs$scale))
    expect_equal(r$objective, t$value, tolerance = 1e-8, info = toString(cs$scale))
  }
})

test_that("nlminb's control names map onto trelmo's settings", {
  start <- c(-1.2, 1)
  plain <- trelmo(start, rosen, rosen_gr)
  # evaluation and iteration limits: the smallest given binds, and the
  # message names it
  limits <- list(
    list(control = list(eval.max = 10), name = "eval.max"),
    list(control = list(iter.max = 8), name = "iter.max"),
    list(control = list(eval.max = 500, iter.max = 8), name = "iter.max"),
    list(control = list(iter.max = 500, maxeval = 12), name = "maxeval"))
  for (cs in limits) {
    r <- trelmo_nlminb(start, rosen, rosen_gr, control = cs$control)
    limit <- min(unlist(cs$control))
    expect_identical(r$convergence, 1L, info = cs$name)
    expect_match(r$message, paste("the evaluation limit", cs$name, "was reached"), fixed = TRUE,
                 info = cs$name)
    expect_true(r$evaluations[["function"]] >= limit, info = cs$name)
    expect_true(r$evaluations[["function"]] <= limit + 5L, info = cs$name)
    expect_true(r$iterations <= limit, info = cs$name)
    expect_identical(r$par, trelmo(start, rosen, rosen_gr, control = list(maxeval = limit))$par,
                     info = cs$name)
  }
  # rel.tol and x.tol are trelmo's reltol and xtol; trelmo's own names pass
  passed <- list(
    list(control = list(rel.tol = 0), own = list(reltol = 0)),
    list(control = list(x.tol = 1e-3), own = list(xtol = 1e-3)),
    list(control = list(grtol = 1e-2, restarts = 0), own = list(grtol = 1e-2, restarts = 0)))
  for (cs in passed) {
    r <- trelmo_nlminb(start, rosen, control = cs$control)
    t <- trelmo(start, rosen, control = cs$own)
    expect_false(identical(t$counts, trelmo(start, rosen)$counts), info = names(cs$own)[1])
    expect_identical(r$par, t$par, info = names(cs$own)[1])
    expect_identical(r$evaluations, t$counts, info = names(cs$own)[1])
  }
  # nlminb's names that have no meaning here, and unknown ones, warn and
  # change nothing
  expect_warning(r <- trelmo_nlminb(start, rosen, rosen_gr, control = list(step.max = 3)),
                 "ignored by trelmo_nlminb: step.max")
  expect_identical(r$par, plain$par)
  expect_warning(r <- trelmo_nlminb(start, rosen, rosen_gr, control = list(foo = 1)),
                 "unknown names in control ignored: foo")
  expect_identical(r$par, plain$par)
})

test_that("abs.tol stops at a small |objective|, never at a value that is not finite", {
  full <- trelmo_nlminb(c(-1.2, 1), rosen, rosen_gr)
  r <- trelmo_nlminb(c(-1.2, 1), rosen, rosen_gr, control = list(abs.tol = 1e-4))
  expect_identical(r$convergence, 0L)
  expect_match(r$message, "below abs.tol")
  expect_true(r$objective < 1e-4)
  expect_identical(r$objective, rosen(r$par))
  expect_true(r$evaluations[["function"]] < full$evaluations[["function"]])
  # the iterations completed when the test stopped the run
  expect_true(r$iterations >= 1L && r$iterations <= full$iterations)
  # the test is on |objective|: a negative objective is not taken as small
  shifted <- function(x, c0) sum((x - c(1, 2))^2) + c0
  neg <- trelmo_nlminb(c(0, 0), shifted, c0 = -10, control = list(abs.tol = 1e-20))
  expect_identical(neg[c("par", "objective")],
                   trelmo_nlminb(c(0, 0), shifted, c0 = -10)[c("par", "objective")])
  # -Inf is below any tolerance, and still not converged
  cliff <- function(x) if (x[1] >= 0.5) -Inf else sum((x - 1)^2)
  r <- trelmo_nlminb(c(0, 0), cliff, control = list(abs.tol = 1e-3))
  expect_identical(r$objective, -Inf)
  expect_identical(r$convergence, 1L)
})

test_that("extra arguments reach objective and gradient as given, calls included", {
  seen <- new.env()
  fn <- function(x, target, data, e) {
    seen$e <- e
    sum((x - target * data)^2)
  }
  gr <- function(x, target, data, e) 2 * (x - target * data)
  r <- trelmo_nlminb(c(u = 0, v = 0), fn, gr, target = 2, data = c(1, -1),
                     e = quote(a + b), lower = c(-Inf, -1))
  expect_identical(seen$e, quote(a + b))
  expect_identical(names(r$par), c("u", "v"))
  expect_equal(r$par, c(u = 2, v = -1), tolerance = 1e-8)
  # a symbol is passed, not looked up
  r <- trelmo_nlminb(0, function(x, sym) if (is.symbol(sym)) (x - 1)^2 else NA, sym = quote(zz))
  expect_equal(r$par, 1, tolerance = 1e-6)
})

test_that("bad arguments and control values are errors that name them", {
  cases <- list(
    list(args = list(start = c(1, NA)), msg = "'start' must be finite; element 2"),
    list(args = list(start = "a"), msg = "'start' must be a numeric vector"),
    list(args = list(objective = 1), msg = "'objective' must be a function"),
    list(args = list(gradient = "g"), msg = "'gradient' must be a function or NULL"),
    list(args = list(hessian = 1), msg = "'hessian' must be a function or NULL"),
    list(args = list(scale = 0), msg = "'scale' must be positive finite numbers"),
    list(args = list(scale = c(1, 2, 3)), msg = "'scale' must be positive finite numbers"),
    list(args = list(lower = c(0, 2), upper = 1), msg = "'lower' is above 'upper' at element 2"),
    list(args = list(control = list(1)), msg = "'control' must be a named list"),
    list(args = list(control = list(eval.max = -1)), msg = "control$eval.max must be a whole"),
    list(args = list(control = list(iter.max = 2.5)), msg = "control$iter.max must be a whole"),
    list(args = list(control = list(trace = -1)), msg = "control$trace must be a whole"),
    list(args = list(control = list(abs.tol = -1)), msg = "control$abs.tol must be one finite"),
    list(args = list(control = list(rel.tol = "a")), msg = "control$rel.tol must be one finite"),
    list(args = list(control = list(x.tol = 0)), msg = "control$x.tol must be one finite"),
    list(args = list(control = list(rel.tol = 1e-6, reltol = 1e-6)),
         msg = "control gives both rel.tol and reltol"),
    list(args = list(control = list(grtol = -1)), msg = "control$grtol must be one finite"),
    list(args = list(objective = function(x) c(1, 2)), msg = "objective must return one number"),
    list(args = list(gradient = function(x) 1),
         msg = "gradient must return a numeric vector of length 2"),
    list(args = list(gradient = function(x) 1, scale = 2),
         msg = "gradient must return a numeric vector of length 2"))
  base <- list(start = c(-1.2, 1), objective = rosen)
  for (cs in cases) {
    args <- utils::modifyList(base, cs$args)
    expect_error(do.call(trelmo_nlminb, args), cs$msg, fixed = TRUE, info = cs$msg)
  }
  expect_identical(trelmo_nlminb(c(-1.2, 1), rosen)$convergence, 0L)
})

# Objectives as code built on automatic differentiation hands them to
# nlminb: a factory returns the start and functions of value and gradient
# of a negative log-likelihood, and the fit is
# nlminb(obj$par, obj$fn, obj$gr, lower =, upper =).
normal_regression <- function(x, y) {
  list(par = c(b0 = 0, b1 = 0, sigma = 1),
       fn = function(p) -sum(stats::dnorm(y, p[1] + p[2] * x, p[3], log = TRUE)),
       gr = function(p) {
         r <- y - p[1] - p[2] * x
         c(-sum(r) / p[3]^2, -sum(r * x) / p[3]^2, length(y) / p[3] - sum(r^2) / p[3]^3)
       })
}
poisson_rates <- function(y, group) {
  list(par = stats::setNames(rep(1, nlevels(group)), levels(group)),
       fn = function(lambda) -sum(stats::dpois(y, lambda[group], log = TRUE)),
       gr = function(lambda) as.double(tapply(1 - y / lambda[group], group, sum)))
}

test_that("objectives of an automatic-differentiation style fit as with nlminb, bounds active", {
  set.seed(17)
  x <- seq(0, 1, length.out = 40)
  y <- 1 + 2 * x + stats::rnorm(40, sd = 0.3)
  group <- factor(rep(c("a", "b", "c"), each = 15))
  counts <- stats::rpois(45, c(0.5, 3, 8)[as.integer(group)])
  cases <- list(
    list(label = "normal, sigma > 0", obj = normal_regression(x, y),
         lower = c(-Inf, -Inf, 1e-6), upper = Inf, active = NULL),
    list(label = "normal, slope held at 1.5", obj = normal_regression(x, y),
         lower = c(-Inf, -Inf, 1e-6), upper = c(Inf, 1.5, Inf), active = c(b1 = 1.5)),
    list(label = "poisson, rates > 0", obj = poisson_rates(counts, group),
         lower = 1e-8, upper = Inf, active = NULL),
    list(label = "poisson, rate b held at 2", obj = poisson_rates(counts, group),
         lower = 1e-8, upper = c(Inf, 2, Inf), active = c(b = 2)))
  for (cs in cases) {
    obj <- cs$obj
    opt <- trelmo_nlminb(obj$par, obj$fn, obj$gr, lower = cs$lower, upper = cs$upper)
    ref <- stats::nlminb(obj$par, obj$fn, obj$gr, lower = cs$lower, upper = cs$upper)
    expect_identical(ref$convergence, 0L, info = cs$label)
    expect_identical(opt$convergence, 0L, info = cs$label)
    expect_true(opt$objective <= ref$objective + 1e-8 * abs(ref$objective), info = cs$label)
    expect_equal(opt$par, ref$par, tolerance = 1e-5, info = cs$label)
    if (!is.null(cs$active)) {
      expect_identical(opt$par[names(cs$active)], cs$active, info = cs$label)
    }
  }
})

test_that("eval.max = 0 and iter.max = 0 give the start and its objective, as nlminb does", {
  f <- function(x) sum((x - 1)^2)
  cases <- list(
    list(control = list(eval.max = 0)),
    list(control = list(iter.max = 0)),
    list(control = list(eval.max = 0), lower = 0),
    list(control = list(eval.max = 0, iter.max = 5), scale = c(2, 3)))
  for (cs in cases) {
    calls <- 0L
    counted <- function(x) {
      calls <<- calls + 1L
      f(x)
    }
    got <- do.call(trelmo_nlminb, c(list(c(a = -3, b = 3), counted), cs))
    ref <- do.call(nlminb, c(list(c(a = -3, b = 3), f), cs))
    info <- deparse(cs)
    expect_identical(got$par, ref$par, info = info)
    expect_identical(got$objective, ref$objective, info = info)
    expect_identical(got$convergence, 1L, info = info)
    expect_identical(got$iterations, 0L, info = info)
    expect_identical(calls, 1L, info = info)
    expect_match(got$message, "no minimization", info = info)
  }
})
