test_that("trelmo() minimizes with an analytic gradient and reports like optim()", {
  r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr)
  expect_s3_class(r, "trelmo")
  expect_equal(r$par, c(1, 1), tolerance = 1e-6)
  expect_identical(r$convergence, 0L)
  # The relative gradient test stops it (code 5); the absolute one alone
  # when grtol is given.
  expect_identical(r$code, 5L)
  expect_match(r$message, "relative gradient")
  given <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, control = list(grtol = 1e-6))
  expect_identical(given$code, 1L)
  expect_match(given$message, "largest gradient component")
  expect_identical(names(r$counts), c("function", "gradient"))
  expect_identical(r$counts[["function"]], r$info$neval)
  expect_identical(names(r$info), c("maxgradient", "laststep", "stepmax", "neval"))
  expect_length(r$invhessian_lt, 3)
  expect_identical(r$value, mod_rosen_fn(r$par))
})

test_that("finite differences converge and report the calls of fn they made", {
  for (grad in c("forward", "central")) {
    calls <- 0L
    f <- function(x) { calls <<- calls + 1L; mod_rosen_fn(x) }
    r <- trelmo(c(-1.2, 1), f, control = list(grad = grad, maxeval = 2000))
    # forward differences carry an O(step) gradient error
    expect_equal(r$par, c(1, 1), tolerance = if (grad == "forward") 1e-3 else 1e-5, info = grad)
    # One call at each point, and the differences' calls at each point whose
    # gradient was asked for (a trial's, only where its value passed).
    per_gradient <- if (grad == "forward") 2L else 4L
    expect_identical(r$info$fn_calls, calls, info = grad)
    expect_identical(r$info$fn_calls, r$info$neval + per_gradient * r$counts[["gradient"]],
                     info = grad)
    expect_lt(r$counts[["gradient"]], r$counts[["function"]])
  }
})

test_that("grad = \"auto\" goes central where forward differences hold the run short", {
  # Far from 0 the forward step h = |x| 1e-6 + 1e-8 is large: on this
  # quadratic the forward quotient of coordinate 1 is off by exactly h, and
  # a run on it stops where that bias balances the gradient, 2.9e-4 short.
  f <- function(x) (x[1] - 580)^2 + 4 * (x[2] + 3)^2 + 10
  calls <- 0L
  counted <- function(x) { calls <<- calls + 1L; f(x) }
  # No stop test can end these runs before their searches fail.
  strict <- list(grtol = 1e-12, grtol_rel = 0, xtol = 1e-300)
  fwd <- trelmo(c(500, 1), f, control = c(strict, grad = "forward"))
  expect_gt(abs(fwd$par[1] - 580), 1e-4)
  expect_identical(fwd$info$differences, "forward")
  expect_identical(fwd$info$forward_error, NA_real_)
  auto <- trelmo(c(500, 1), counted, control = c(strict, grad = "auto"))
  expect_equal(auto$par, c(580, -3), tolerance = 1e-10)
  expect_lt(auto$value, fwd$value)
  expect_identical(auto$info$differences, "central")
  # The forward quotient's error on coordinate 1 at par, against |x| 1e-6.
  expect_equal(auto$info$forward_error, 580e-6 + 1e-8, tolerance = 1e-6)
  # The switch's backward values count; the evaluation it served does not.
  expect_identical(auto$info$fn_calls, calls)
  # Where the forward differences serve to the end, "auto" runs exactly as
  # "forward".
  g <- function(x) (x[1] - 1)^2 + 3 * (x[2] - 2)^2 + (x[1] * x[2])^2 / 10
  a <- trelmo(c(0, 0), g, control = list(grad = "auto"))
  b <- trelmo(c(0, 0), g, control = list(grad = "forward"))
  expect_identical(a$info$differences, "forward")
  expect_identical(a[c("par", "value", "counts", "message")],
                   b[c("par", "value", "counts", "message")])
  expect_error(trelmo(c(1, 2), f, control = list(grad = "backward")),
               "control$grad must be \"auto\", \"forward\" or \"central\"", fixed = TRUE)
})

test_that("fn comes first, gr only where a value passes, and counts says so", {
  calls <- c(fn = 0L, gr = 0L)
  f <- function(x) { calls[["fn"]] <<- calls[["fn"]] + 1L; (x[1] - 1)^2 + 3 * (x[2] - 2)^2 }
  g <- function(x) { calls[["gr"]] <<- calls[["gr"]] + 1L; c(2 * (x[1] - 1), 6 * (x[2] - 2)) }
  # At the minimum from the start: both coordinates are polled, each trial rises.
  r <- trelmo(c(1, 2), f, g)
  expect_match(r$message, "each of 2 coordinate directions")
  expect_identical(r$counts, c("function" = 3L, gradient = 1L))
  expect_identical(unname(calls), c(3L, 1L))
  o <- trelmo_optim(c(1, 2), f, g, method = "BFGS")
  expect_identical(o$counts, c("function" = 3L, gradient = 1L))
  n <- trelmo_nlminb(c(1, 2), f, g)
  expect_identical(n$evaluations, c("function" = 3L, gradient = 1L))
  # Line search trials that fail the decrease test cost fn alone; fn is
  # called once at each point, gr where the run needs the gradient.
  calls[] <- 0L
  fr <- function(x) { calls[["fn"]] <<- calls[["fn"]] + 1L; mod_rosen_fn(x) }
  grr <- function(x) { calls[["gr"]] <<- calls[["gr"]] + 1L; mod_rosen_gr(x) }
  r <- trelmo(c(-1.2, 1), fr, grr)
  expect_identical(unname(r$counts), unname(calls))
  expect_lt(calls[["gr"]], calls[["fn"]])
})

test_that("names and ... reach fn and gr, and the result keeps the names", {
  seen <- NULL
  fn <- function(p, target) { seen <<- names(p); sum((p - target)^2) }
  gr <- function(p, target) { stopifnot(identical(names(p), c("a", "b"))); 2 * (p - target) }
  r <- trelmo(c(a = 0, b = 0), fn, gr, target = c(3, -1))
  expect_identical(seen, c("a", "b"))
  expect_identical(names(r$par), c("a", "b"))
  expect_equal(unname(r$par), c(3, -1), tolerance = 1e-8)
  r2 <- trelmo_fdf(c(a = 0, b = 0), function(p, t) list(f = sum((p - t)^2), g = 2 * (p - t)),
                   t = c(3, -1))
  expect_identical(names(r2$par), c("a", "b"))
})

test_that("extras that are symbols or calls reach fn as they are, never evaluated", {
  # A model given as an expression, evaluated by fn in the data; `a`, `b`
  # and `tt` also exist here, so evaluating the extra early gives a number
  # and a wrong minimum that still looks converged.
  fn <- function(p, model, data) sum((data$y - eval(model, c(as.list(p), data)))^2)
  gr <- function(p, model, data) {
    r <- data$y - eval(model, c(as.list(p), data))
    -2 * c(sum(r), sum(r * data$tt))
  }
  fdf <- function(p, model, data) list(f = fn(p, model, data), g = gr(p, model, data))
  tt <- 1:10
  d <- list(tt = tt, y = 2 + 0.5 * tt)
  a <- 1
  b <- 1
  m <- quote(a + b * tt)
  p0 <- c(a = 0, b = 0)
  runs <- list(
    trelmo = function() trelmo(p0, fn, model = m, data = d)$par,
    trelmo_gr = function() trelmo(p0, fn, gr, model = m, data = d)$par,
    trelmo_optim = function() trelmo_optim(p0, fn, model = m, data = d)$par,
    trelmo_optim_gr = function() trelmo_optim(p0, fn, gr, model = m, data = d)$par,
    multistart = function() trelmo_multistart(rbind(p0), fn, gr, model = m, data = d)$best$par,
    fdf = function() trelmo_fdf(p0, fdf, model = m, data = d)$par)
  for (name in names(runs)) {
    expect_equal(runs[[name]](), c(a = 2, b = 0.5), tolerance = 1e-5, info = name)
  }
  # The Hessians are formed with the extras bound too: 2 * X'X of the
  # linear model, with X = cbind(1, tt).
  h <- 2 * crossprod(cbind(1, tt))
  dimnames(h) <- list(c("a", "b"), c("a", "b"))
  hessians <- list(
    trelmo = trelmo(p0, fn, gr, model = m, data = d, hessian = TRUE)$hessian,
    trelmo_optim = trelmo_optim(p0, fn, gr, model = m, data = d, hessian = TRUE)$hessian,
    fdf = trelmo_fdf(p0, fdf, model = m, data = d, hessian = TRUE)$hessian)
  for (name in names(hessians)) expect_equal(hessians[[name]], h, tolerance = 1e-6, info = name)

  # A caller's match.call() passed along is a value for fn, not a call to
  # run again (which recursed until the C stack ran out).
  entered <- 0L
  fit <- function(start, via) {
    entered <<- entered + 1L
    via(start, function(p, call) sum((p - 1)^2), call = match.call())
  }
  for (via in list(trelmo, trelmo_optim)) {
    entered <- 0L
    expect_equal(fit(c(0, 0), via)$par, c(1, 1), tolerance = 1e-6)
    expect_identical(entered, 1L)
  }
})

test_that("a kept argument never changes afterwards", {
  kept <- list()
  fn <- function(x) { kept[[length(kept) + 1L]] <<- x; mod_rosen_fn(x) }
  r <- trelmo(c(-1.2, 1), fn, mod_rosen_gr, control = list(maxeval = 20))
  expect_identical(kept[[1]], c(-1.2, 1))
  # Every evaluation kept its own point: no two consecutive ones coincide.
  same <- vapply(seq_len(length(kept) - 1L),
                 function(i) identical(kept[[i]], kept[[i + 1L]]), logical(1))
  expect_false(any(same))

  kept <- list()
  fdf <- function(x) { kept[[length(kept) + 1L]] <<- x; mod_rosen_fdf(x) }
  trelmo_fdf(c(-1.2, 1), fdf, control = list(maxeval = 5))
  expect_identical(kept[[1]], c(-1.2, 1))
})

test_that("control is checked: unknown names, gradstep, grad, invhessian_lt", {
  expect_error(trelmo(1, function(x) x^2, control = list(grtol = 1, foo = 1, bar = 2)),
               "unknown names in control: foo, bar")
  bad_steps <- list(c(0, 0), 1e-6, c(NA, 1e-8), c(-1, 1e-8), c(1e-6, Inf), "a", c(1, 1, 1))
  for (s in bad_steps) {
    expect_error(trelmo(1, function(x) x^2, control = list(gradstep = s)),
                 "gradstep must be two finite numbers", info = deparse(s))
  }
  expect_error(trelmo(1, function(x) x^2, control = list(grad = "backward")),
               "control\\$grad must be")
  expect_error(trelmo(c(1, 2), function(x) sum(x^2),
                      control = list(invhessian_lt = matrix(c(1, 2, 3, 4), 2))),
               "must be symmetric")
  # range errors are said in R's terms
  expect_error(trelmo(1, function(x) x^2, control = list(stepmax = 0)),
               "control$stepmax must be one finite number > 0, not 0", fixed = TRUE)
  expect_error(trelmo(1, function(x) x^2, control = list(maxeval = 0)),
               "control$maxeval must be a whole number >= 1, not 0", fixed = TRUE)
  # after the errors, a normal call works
  expect_identical(trelmo(1, function(x) (x - 2)^2, function(x) 2 * (x - 2))$convergence, 0L)
})

test_that("a full matrix and its packed triangle start the same run; warm starts help", {
  fq <- function(x) 2 * x[1]^2 + x[1] * x[2] + x[2]^2 + x[3]^2 - x[3]
  gq <- function(x) c(4 * x[1] + x[2], x[1] + 2 * x[2], 2 * x[3] - 1)
  m <- matrix(c(2, 0.5, 0.1, 0.5, 1, 0.2, 0.1, 0.2, 3), 3)
  a <- trelmo(c(1, 1, 1), fq, gq, control = list(invhessian_lt = m))
  b <- trelmo(c(1, 1, 1), fq, gq, control = list(invhessian_lt = m[lower.tri(m, diag = TRUE)]))
  expect_identical(a, b)
  expect_identical(invhessian(m[lower.tri(m, diag = TRUE)]), m)

  # After a run on a quadratic the inverse Hessian is close to the true
  # inverse, so a warm start elsewhere on it needs few evaluations.
  cold <- trelmo(c(1, 1, 1), fq, gq, control = list(grtol = 1e-10))
  h <- matrix(c(4, 1, 0, 1, 2, 0, 0, 0, 2), 3)
  expect_equal(invhessian(cold), solve(h), tolerance = 0.05)
  expect_true(isSymmetric(invhessian(cold)))
  warm <- trelmo(c(5, -3, 2), fq, gq,
                 control = list(invhessian_lt = cold$invhessian_lt, stepmax = 100))
  fresh <- trelmo(c(5, -3, 2), fq, gq, control = list(stepmax = 100))
  expect_identical(warm$code, 1L)
  expect_lt(warm$info$neval, fresh$info$neval)
})

test_that("invhessian() refuses lengths that are not triangular", {
  expect_error(invhessian(c(1, 2)), "not such a length")
  expect_identical(invhessian(5), matrix(5, 1, 1))
})

test_that("hessian = TRUE gives the Hessian at the solution", {
  r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, hessian = TRUE)
  expect_equal(r$hessian, matrix(c(802, -400, -400, 200), 2), tolerance = 1e-4)
  r2 <- trelmo_fdf(c(-1.2, 1), mod_rosen_fdf, hessian = TRUE)
  expect_equal(r2$hessian, matrix(c(802, -400, -400, 200), 2), tolerance = 1e-4)
})

test_that("trace records one value per evaluation, and the points on request", {
  # Tracing also prints progress lines (test-api-trace.R checks them).
  expect_output(r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, control = list(trace = TRUE)),
                "^iter")
  expect_length(r$trace$value, r$info$neval)
  expect_identical(r$trace$value[1], mod_rosen_fn(c(-1.2, 1)))
  expect_identical(min(r$trace$value), r$value)

  expect_output(f <- trelmo(c(-1.2, 1), mod_rosen_fn,
                            control = list(trace = "par", grad = "central")), "^iter")
  expect_identical(nrow(f$trace$par), f$info$neval)
  expect_identical(f$trace$par[1, ], c(-1.2, 1))
  expect_identical(f$trace$value, apply(f$trace$par, 1, mod_rosen_fn))

  expect_output(d <- trelmo_fdf(c(-1.2, 1), mod_rosen_fdf, control = list(trace = TRUE)), "^iter")
  expect_length(d$trace$value, d$info$neval)
  expect_null(trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr)$trace)
})

test_that("print, summary and plot read the result", {
  expect_output(r <- trelmo(c(a = -1.2, b = 1), mod_rosen_fn, mod_rosen_gr,
                            control = list(trace = TRUE), hessian = TRUE), "^iter")
  expect_output(print(r), "converged.*code 5")
  s <- summary(r)
  expect_s3_class(s, "summary.trelmo")
  expect_identical(rownames(s$estimates), c("a", "b"))
  expect_true(all(s$estimates$std_error > 0))
  expect_output(print(s), "evaluations")
  pdf(NULL)
  on.exit(dev.off())
  expect_null(plot(r))
  expect_error(plot(trelmo(1, function(x) x^2)), "no trace recorded")
})

test_that("trelmo_fdf() agrees with trelmo() to the bit on the same objective", {
  a <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr)
  b <- trelmo_fdf(c(-1.2, 1), mod_rosen_fdf)
  expect_identical(a[c("par", "value", "invhessian_lt", "info")],
                   b[c("par", "value", "invhessian_lt", "info")])
  # fdf gives value and gradient at once; gr is asked only where a trial's
  # value passed.
  expect_identical(a$counts[["function"]], b$counts[["function"]])
  expect_lt(a$counts[["gradient"]], b$counts[["gradient"]])
})

test_that("arguments of the wrong kind are refused clearly", {
  expect_error(trelmo("a", function(x) x), "'par' must be a numeric vector")
  expect_error(trelmo(1, "f"), "'fn' must be a function")
  expect_error(trelmo(1, function(x) x, gr = 3), "'gr' must be a function or NULL")
  expect_error(trelmo(numeric(0), function(x) 0), "'par' must have at least one element")
  expect_error(trelmo_fdf(1, 2), "'fdf' must be a function")
})
