# trelmo_optim(): optim's signature, arguments and result, so that code
# written for optim() can call it unchanged.

rosen_a <- function(x, a) 100 * (x[2] - x[1]^2)^2 + (a - x[1])^2
rosen_a_gr <- function(x, a) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (a - x[1]), 200 * (x[2] - x[1]^2))

test_that("it has optim's signature and returns optim's plain list", {
  expect_identical(names(formals(trelmo_optim)),
                   c("par", "fn", "gr", "...", "method", "lower", "upper", "control", "hessian"))
  r <- trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1)
  expect_identical(class(r), "list")
  expect_identical(names(r), c("par", "value", "counts", "convergence", "message"))
  expect_identical(names(r$counts), c("function", "gradient"))
  expect_identical(r$convergence, 0L)
  expect_equal(r$par, c(1, 1), tolerance = 1e-6)
  # the same bits as trelmo() on the same problem
  t <- trelmo(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1)
  expect_identical(r$par, t$par)
  expect_identical(r$value, t$value)
  # any optim method name is accepted
  expect_identical(trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1, method = "BFGS")$par, r$par)
  expect_error(trelmo_optim(c(-1.2, 1), rosen_a, a = 1, method = "bfgs"), "'method' must be one of")
})

test_that("every function passes extra arguments on as optim() does", {
  fn <- function(q, y) sum((q - y)^2)
  gr <- function(q, y) 2 * (q - y)
  fdf <- function(q, y) list(f = fn(q, y), g = gr(q, y))
  target <- c(3, -2)
  fits <- list(
    trelmo = trelmo(c(0, 0), fn, gr, y = target)$par,
    fdf = trelmo_fdf(c(0, 0), fdf, y = target)$par,
    optim = trelmo_optim(c(0, 0), fn, gr, y = target)$par,
    optim_scaled = trelmo_optim(c(0, 0), fn, gr, y = target, control = list(fnscale = 2))$par,
    nlminb = trelmo_nlminb(c(0, 0), fn, gr, y = target)$par,
    multistart = trelmo_multistart(rbind(c(0, 0), c(1, 1)), fn, gr, y = target)$best$par,
    # through a caller's dots, as lapply() passes them
    lapply = lapply(list(c(1, 1)), trelmo_optim, fn = fn, y = target)[[1]]$par)
  for (k in names(fits)) expect_equal(fits[[k]], target, tolerance = 1e-6, info = k)
  # An extra argument whose name abbreviates a formal before the dots is
  # taken for it, by R, as in optim(); the error says so, and a closure (or
  # the full name) is the remedy.
  clashes <- list(
    quote(trelmo(c(0, 0), function(x, p) sum((x - p)^2), p = target)),
    quote(trelmo_fdf(c(0, 0), function(x, p) list(f = sum((x - p)^2), g = 2 * (x - p)),
                     p = target)),
    quote(trelmo_optim(c(0, 0), function(x, f) sum((x - f)^2), f = target)),
    quote(trelmo_multistart(rbind(c(0, 0)), function(x, s) sum((x - s)^2), s = target)))
  for (call in clashes) {
    expect_error(eval(call), "name extra arguments in full, or pass a closure",
                 class = "trelmo_error_argument", info = deparse(call)[1])
  }
  p <- target
  expect_equal(trelmo(c(0, 0), function(x) sum((x - p)^2))$par, target, tolerance = 1e-6)
})

test_that("a gradient of the wrong length is refused, not recycled", {
  f <- function(x) sum((x - 1:4)^2)
  grads <- list(short = function(x) 2 * (x[1:2] - 1:2), long = function(x) rep(2 * (x - 1:4), 2),
                empty = function(x) numeric(0))
  lengths <- c(short = 2L, long = 8L, empty = 0L)
  for (name in names(grads)) {
    for (scale in list(NULL, c(1, 2, 1, 2))) {
      expect_error(trelmo_optim(rep(0, 4), f, grads[[name]], control = list(parscale = scale)),
                   sprintf("gr must return a numeric vector of length 4, not a numeric vector of length %d",
                           lengths[[name]]), class = "trelmo_error_result", info = name)
    }
  }
  # and the next call runs normally
  expect_equal(trelmo_optim(rep(0, 4), f, function(x) 2 * (x - 1:4))$par, 1:4, tolerance = 1e-8)
})

test_that("fnscale, parscale and ndeps act as in optim", {
  # maximize a log density
  r <- trelmo_optim(c(m = 0), function(p) dnorm(p, 3, log = TRUE), control = list(fnscale = -1))
  expect_equal(r$par, c(m = 3), tolerance = 1e-6)
  expect_equal(r$value, dnorm(3, 3, log = TRUE), tolerance = 1e-10)
  expect_identical(r$convergence, 0L)
  # badly scaled parameters: parscale changes the path, not the answer
  f <- function(p) (p[1] / 1e4 - 2)^2 + (p[2] * 1e3 - 3)^2
  g <- function(p) c(2 * (p[1] / 1e4 - 2) / 1e4, 2 * (p[2] * 1e3 - 3) * 1e3)
  scaled <- trelmo_optim(c(1, 1), f, g, control = list(parscale = c(1e4, 1e-3)))
  expect_equal(scaled$par, c(2e4, 3e-3), tolerance = 1e-6)
  expect_identical(scaled$convergence, 0L)
  # without gr: optim's central differences on par / parscale
  calls <- 0L
  h <- function(p) { calls <<- calls + 1L; sum((p - c(1, 2))^2) }
  nd <- trelmo_optim(c(0, 0), h, control = list(ndeps = c(1e-4, 1e-4)))
  expect_equal(nd$par, c(1, 2), tolerance = 1e-6)
  expect_identical(calls, 5L * nd$counts[["function"]])
  expect_error(trelmo_optim(c(0, 0), h, control = list(parscale = c(1, 0))),
               "control$parscale must be 2 finite non-zero numbers", fixed = TRUE)
  expect_error(trelmo_optim(c(0, 0), h, control = list(fnscale = 0)), "control$fnscale", fixed = TRUE)
})

test_that("fnscale = -1 maximizes along the path that minimizes, with values on fn's scale", {
  # -fn / -1 is fn to the bit, so the run is the plain one; what comes back
  # and what the trace prints are -fn's values.
  down <- function(x, a) -rosen_a(x, a)
  down_gr <- function(x, a) -rosen_a_gr(x, a)
  for (route in list(list(gr = TRUE), list(gr = FALSE), list(gr = FALSE, ndeps = c(1e-4, 1e-4)))) {
    ctrl <- list(trace = 1, REPORT = 3, ndeps = route$ndeps)
    plain_lines <- capture.output(
      plain <- trelmo_optim(c(-1.2, 1), rosen_a, if (route$gr) rosen_a_gr, a = 1, control = ctrl))
    up_lines <- capture.output(
      up <- trelmo_optim(c(-1.2, 1), down, if (route$gr) down_gr, a = 1,
                         control = c(ctrl, fnscale = -1)))
    expect_identical(up[c("par", "counts", "convergence")], plain[c("par", "counts", "convergence")])
    expect_identical(up$value, -plain$value)
    expect_identical(up_lines, gsub("value ", "value -", plain_lines, fixed = TRUE))
  }
})

test_that("maxit = 0 gives the value and the Hessian at par without minimizing", {
  calls <- 0L
  f <- function(x, a) { calls <<- calls + 1L; rosen_a(x, a) }
  r <- trelmo_optim(c(u = 0.5, v = 0.5), f, a = 1, control = list(maxit = 0), hessian = TRUE)
  expect_identical(r$par, c(u = 0.5, v = 0.5))
  expect_identical(r$value, rosen_a(c(u = 0.5, v = 0.5), 1))
  expect_identical(r$convergence, 0L)
  expect_equal(r$hessian, optimHess(c(u = 0.5, v = 0.5), rosen_a, a = 1), tolerance = 1e-8)
  # the minimizing run's Hessian is optim's too
  m <- trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1, hessian = TRUE)
  expect_equal(m$hessian, optimHess(m$par, rosen_a, rosen_a_gr, a = 1), tolerance = 1e-10)
})

test_that("trace, abstol, reltol, maxit and unknown names", {
  expect_output(trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1,
                             control = list(trace = 1, REPORT = 5)),
                "initial  value 24.200000 \niter    5 value 2.356313\niter   10.*final  value .*converged")
  expect_silent(trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1))
  r <- trelmo_optim(c(3, 3), function(x) sum(x^2), function(x) 2 * x, control = list(abstol = 1))
  expect_lt(r$value, 1)
  expect_identical(r$convergence, 0L)
  expect_match(r$message, "abstol")
  # A value of -Inf is below every abstol but never converged: the run ends
  # as it does without abstol.
  f_inf <- function(x) if (x > 2) -Inf else (x - 3)^2
  g_inf <- function(x) 2 * (x - 3)
  plain <- trelmo_optim(0.4, f_inf, g_inf)
  expect_identical(plain$value, -Inf)
  expect_identical(plain$convergence, 52L)
  for (abstol in c(0, -1e300, 1)) {
    r <- trelmo_optim(0.4, f_inf, g_inf, control = list(abstol = abstol))
    expect_identical(r[c("value", "convergence", "message")],
                     plain[c("value", "convergence", "message")], info = abstol)
  }
  r <- trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1, control = list(maxit = 10))
  expect_identical(r$convergence, 1L)
  expect_warning(trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1,
                              control = list(alpha = 1, beta = 0.5, grtol = 1e-8)),
                 "unknown names in control: alpha, beta")
  # An element without a name is an unknown name, as optim() takes it.
  expect_warning(unnamed <- trelmo_optim(c(-1.2, 1), rosen_a, rosen_a_gr, a = 1,
                                         control = list(maxit = 10, 1)),
                 "^unknown names in control: $")
  expect_identical(unnamed, r)
})

test_that("arguments as optim() reads them: empty, repeated, NA, shaped", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  p0 <- c(-1.2, 1)
  ref <- trelmo_optim(p0, fr, method = "BFGS")
  # An empty argument is a missing one, wherever it stands.
  expect_identical(trelmo_optim(p0, fr, , method = "BFGS"), ref)
  expect_identical(trelmo_optim(p0, fr, , method = "BFGS", control = ), ref)
  expect_identical(trelmo_optim(p0, rosen_a, , a = 1), trelmo_optim(p0, rosen_a, a = 1))
  # A control name given twice counts with its last value.
  twice <- list(list(list(maxit = 5, maxit = 100), list(maxit = 100)),
                list(list(grtol = 1, reltol = 0, grtol = 1e-8), list(reltol = 0, grtol = 1e-8)))
  for (cs in twice) {
    expect_identical(trelmo_optim(p0, fr, control = cs[[1]]), trelmo_optim(p0, fr, control = cs[[2]]))
  }
  # optim's whole default `method` reads as its first name; other vectors,
  # NA and non-numeric bounds are refused by name.
  expect_identical(trelmo_optim(p0, fr, method = eval(formals(optim)$method)),
                   trelmo_optim(p0, fr, method = "Nelder-Mead"))
  refused <- list(
    list(args = list(method = c("BFGS", "CG")), msg = "'method' must be one method name, not 2"),
    list(args = list(method = character(0)), msg = "'method' must be one method name, not 0"),
    list(args = list(lower = NA), msg = "'lower' must not be NA or NaN; element 1 is NA"),
    list(args = list(upper = c(Inf, NA)), msg = "'upper' must not be NA or NaN; element 2 is NA"),
    list(args = list(lower = "a"), msg = "'lower' must be a numeric vector, not a"))
  for (cs in refused) {
    expect_error(do.call(trelmo_optim, c(list(p0, fr), cs$args)), cs$msg, fixed = TRUE,
                 info = cs$msg)
  }
  # The final point has par's attributes as doubles, as in optim(), with
  # and without a minimization; fn sees a plain vector with par's names.
  starts <- list(integer = c(a = 1L, b = 2L), matrix = matrix(c(1, 2, 3, 4), 2),
                 classed = structure(c(a = 1.5, b = 2), class = "foo"))
  seen <- NULL
  f <- function(x) {
    seen <<- attributes(x)
    sum(x^2)
  }
  for (name in names(starts)) {
    for (maxit in c(100L, 0L)) {
      r <- trelmo_optim(starts[[name]], f, control = list(maxit = maxit))
      o <- optim(starts[[name]], f, method = "BFGS", control = list(maxit = maxit))
      expect_identical(typeof(r$par), "double", info = name)
      expect_identical(attributes(r$par), attributes(o$par), info = name)
      expect_identical(seen, if (!is.null(names(starts[[name]]))) list(names = c("a", "b")),
                       info = name)
    }
    expect_identical(trelmo_optim(starts[[name]], f, control = list(maxit = 0))$par,
                     optim(starts[[name]], f, method = "BFGS", control = list(maxit = 0))$par)
  }
  # The evaluation limit is named as the caller gave it.
  limits <- list(list(control = list(maxit = 5), name = "maxit"),
                 list(control = list(maxeval = 5), name = "maxeval"),
                 list(control = list(maxit = 5, maxeval = 7), name = "maxit"))
  for (cs in limits) {
    r <- trelmo_optim(p0, fr, control = cs$control)
    expect_identical(r$convergence, 1L)
    expect_identical(r$message, sprintf("stopped: the evaluation limit %s was reached", cs$name))
  }
  expect_match(trelmo(p0, fr, control = list(maxeval = 5))$message, "limit maxeval was reached")
})

test_that("stats::arima with optim replaced fits as well as with optim", {
  # R code of the client packages around the routine the rest covers
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "client fits under valgrind")
  arima_trelmo <- stats::arima
  environment(arima_trelmo) <- list2env(list(optim = trelmo_optim), parent = asNamespace("stats"))
  fits <- list(
    list(x = LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920),
    list(x = lh, order = c(1, 0, 1)),
    list(x = log(USAccDeaths), order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1))),
    list(x = presidents, order = c(1, 0, 0))
  )
  for (args in fits) {
    ref <- do.call(stats::arima, args)
    fit <- expect_silent(do.call(arima_trelmo, args))
    expect_gte(fit$loglik, ref$loglik - 1e-6)
    expect_identical(fit$code, 0L)
  }
})

test_that("fitdistrplus and bbmle accept it as their optimizer", {
  # R code of the client packages around the routine the rest covers
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "client fits under valgrind")
  skip_if_not_installed("fitdistrplus")
  skip_if_not_installed("bbmle")
  set.seed(2)
  x <- rgamma(200, shape = 2.5, rate = 0.7)
  ref <- fitdistrplus::fitdist(x, "gamma")
  fit <- fitdistrplus::fitdist(x, "gamma", custom.optim = trelmo_optim)
  expect_identical(fit$convergence, 0L)
  expect_gte(fit$loglik, ref$loglik - 1e-6)
  # The documented recipe keeps the standard errors, which fitdist reads
  # from the optimizer's Hessian.
  fit <- fitdistrplus::fitdist(x, "gamma", custom.optim = trelmo_optim, hessian = TRUE)
  expect_true(all(is.finite(fit$sd)))
  expect_equal(fit$sd, ref$sd, tolerance = 1e-3)
  expect_equal(fit$cor, ref$cor, tolerance = 1e-3)

  y <- c(2, 4, 3, 5, 7, 3, 4, 6, 2, 5)
  nll <- function(lambda) -sum(dpois(y, lambda, log = TRUE))
  m <- expect_silent(bbmle::mle2(nll, start = list(lambda = 1), optimizer = "user",
                                 optimfun = trelmo_optim))
  expect_equal(unname(bbmle::coef(m)), mean(y), tolerance = 1e-5)
})
