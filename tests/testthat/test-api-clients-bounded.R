# Packages that hand their optimizer lower and upper limits, each fitted
# beside the package's own default route: the trelmo fit must reach a
# log-likelihood at least the default's (to a relative 1e-6), end converged
# with no warning about convergence, and never call the objective outside
# the box.

# The client packages' fits are R code around the routine other tests
# cover; under valgrind they only cost time.
skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "skipped under valgrind")

# The value of expr, and the messages of the warnings it gave (muffled).
with_warnings <- function(expr) {
  warned <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warned)
}

expect_loglik_at_least <- function(trelmo_ll, default_ll, label) {
  expect_true(is.finite(trelmo_ll), label = label)
  expect_gte(trelmo_ll, default_ll - 1e-6 * abs(default_ll), label = label)
}

expect_no_convergence_warning <- function(warned, label) {
  expect_identical(grep("conver", warned, ignore.case = TRUE, value = TRUE), character(0),
                   label = label)
}

# trelmo_optim() that also records, in `log`, the calls of fn and those at a
# point outside [lower, upper].
watched_optim <- function(log) {
  log$calls <- 0L
  log$outside <- 0L
  function(par, fn, gr = NULL, ..., lower = -Inf, upper = Inf) {
    inner <- function(p, ...) {
      log$calls <- log$calls + 1L
      if (any(p < lower | p > upper)) log$outside <- log$outside + 1L
      fn(p, ...)
    }
    trelmo_optim(par, inner, gr, ..., lower = lower, upper = upper)
  }
}

test_that("StructTS reaches L-BFGS-B's likelihood with trelmo_optim in place of optim", {
  with_optim <- function(optimizer) {
    f <- stats::StructTS
    environment(f) <- list2env(list(optim = optimizer), parent = asNamespace("stats"))
    f
  }
  cases <- list(
    `UKDriverDeaths level` = list(x = UKDriverDeaths, type = "level"),
    `log10(UKgas) BSM` = list(x = log10(UKgas), type = "BSM"),
    `Nile level` = list(x = Nile, type = "level"))
  for (name in names(cases)) {
    default <- do.call(stats::StructTS, cases[[name]])
    log <- new.env()
    fit <- with_warnings(do.call(with_optim(watched_optim(log)), cases[[name]]))
    expect_identical(fit$warnings, character(0), label = name)
    expect_loglik_at_least(fit$value$loglik, default$loglik, name)
    expect_gt(log$calls, 0L, label = name)
    expect_identical(log$outside, 0L, label = name)
    expect_true(all(fit$value$coef >= 0), label = name)
  }
})

test_that("fitdist with limits in custom.optim matches L-BFGS-B with a limit active", {
  skip_if_not_installed("fitdistrplus")
  set.seed(11)
  # Each sample's unbounded estimate of the first parameter lies beyond the
  # limit given, so the bounded fit ends on it.
  cases <- list(
    list(name = "gamma, shape >= 2", data = rgamma(120, shape = 1.4, rate = 2), distr = "gamma",
         lower = c(2, 0), upper = c(Inf, Inf), at = c(shape = 2)),
    list(name = "gamma, rate <= 2", data = rgamma(120, shape = 1.4, rate = 3), distr = "gamma",
         lower = c(0, 0), upper = c(Inf, 2), at = c(rate = 2)),
    list(name = "Weibull, shape >= 1", data = rweibull(120, shape = 0.7, scale = 2),
         distr = "weibull", lower = c(1, 0), upper = c(Inf, Inf), at = c(shape = 1)),
    list(name = "beta, shape1 >= 1", data = rbeta(120, 0.6, 3), distr = "beta",
         lower = c(1, 0), upper = c(Inf, Inf), at = c(shape1 = 1)))
  for (cs in cases) {
    # fitdistrplus's own checks of the start can warn (NaNs produced) on
    # either route, so only warnings about convergence are looked for.
    default <- with_warnings(fitdistrplus::fitdist(cs$data, cs$distr, optim.method = "L-BFGS-B",
                                                   lower = cs$lower, upper = cs$upper))$value
    expect_identical(default$convergence, 0L, label = cs$name)
    log <- new.env()
    optimizer <- watched_optim(log)
    fit <- with_warnings(fitdistrplus::fitdist(cs$data, cs$distr, custom.optim = function(fn, par, ...) {
      optimizer(par, fn, ..., lower = cs$lower, upper = cs$upper)
    }))
    expect_no_convergence_warning(fit$warnings, cs$name)
    expect_identical(fit$value$convergence, 0L, label = cs$name)
    expect_loglik_at_least(fit$value$loglik, default$loglik, cs$name)
    expect_identical(fit$value$estimate[names(cs$at)], cs$at, label = cs$name)
    expect_identical(log$outside, 0L, label = cs$name)
  }
})

test_that("mle2 with lower and upper through trelmo_optim matches its L-BFGS-B fit", {
  skip_if_not_installed("bbmle")
  set.seed(5)
  x <- runif(50, 0, 5)
  y <- rpois(50, exp(0.5 + 0.3 * x))
  nll_pois <- function(a, b) -sum(dpois(y, exp(a + b * x), log = TRUE))
  z <- rgamma(80, shape = 3, rate = 1.5)
  nll_gamma <- function(shape, rate) -sum(dgamma(z, shape, rate, log = TRUE))
  cases <- list(
    # the slope held below its estimate: the upper limit is active
    list(name = "Poisson, b <= 0.2", nll = nll_pois, start = list(a = 0, b = 0),
         lower = c(a = -Inf, b = -Inf), upper = c(a = Inf, b = 0.2), at = c(b = 0.2)),
    # positive shape and rate, limits inactive at the estimate
    list(name = "gamma, positive", nll = nll_gamma, start = list(shape = 1, rate = 1),
         lower = c(shape = 1e-4, rate = 1e-4), upper = c(shape = Inf, rate = Inf), at = NULL))
  for (cs in cases) {
    default <- bbmle::mle2(cs$nll, start = cs$start, method = "L-BFGS-B",
                           lower = cs$lower, upper = cs$upper, skip.hessian = !is.null(cs$at))
    log <- new.env()
    fit <- with_warnings(bbmle::mle2(cs$nll, start = cs$start, optimizer = "user",
                                     optimfun = watched_optim(log), lower = cs$lower,
                                     upper = cs$upper, skip.hessian = !is.null(cs$at)))
    expect_identical(fit$warnings, character(0), label = cs$name)
    expect_identical(fit$value@details$convergence, 0L, label = cs$name)
    expect_loglik_at_least(as.numeric(bbmle::logLik(fit$value)), as.numeric(bbmle::logLik(default)),
                           cs$name)
    if (!is.null(cs$at)) {
      expect_identical(fit$value@coef[names(cs$at)], cs$at, label = cs$name)
    }
    expect_identical(log$outside, 0L, label = cs$name)
  }
})

test_that("lmer and glmer fit with trelmo_lme4 as well as with lme4's default optimizers", {
  skip_if_not_installed("lme4")
  # lme4's own model building dominates this test; under valgrind it takes
  # many minutes and checks lme4's memory, not ours. The plain suite runs it.
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "lme4 fits are skipped under valgrind")
  # trelmo_lme4 that records the calls of the deviance outside lme4's limits.
  log <- new.env()
  log$calls <- 0L
  log$outside <- 0L
  watched <- function(par, fn, lower, upper, control = list()) {
    trelmo_lme4(par, function(p) {
      log$calls <- log$calls + 1L
      if (any(p < lower | p > upper)) log$outside <- log$outside + 1L
      fn(p)
    }, lower, upper, control)
  }
  sleep <- lme4::sleepstudy
  cbpp <- lme4::cbpp
  fits <- list(
    `sleepstudy lmer (REML)` = function(ctrl) {
      lme4::lmer(Reaction ~ Days + (Days | Subject), sleep, control = ctrl("lmer"))
    },
    `sleepstudy lmer (ML)` = function(ctrl) {
      lme4::lmer(Reaction ~ Days + (Days | Subject), sleep, REML = FALSE, control = ctrl("lmer"))
    },
    `cbpp glmer` = function(ctrl) {
      lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd), data = cbpp,
                  family = stats::binomial, control = ctrl("glmer"))
    })
  defaults <- function(type) if (type == "lmer") lme4::lmerControl() else lme4::glmerControl()
  with_trelmo <- function(type) {
    if (type == "lmer") lme4::lmerControl(optimizer = watched)
    else lme4::glmerControl(optimizer = watched)
  }
  for (name in names(fits)) {
    default <- fits[[name]](defaults)
    log$calls <- 0L
    fit <- with_warnings(fits[[name]](with_trelmo))
    m <- fit$value
    expect_identical(fit$warnings, character(0), label = name)
    expect_identical(m@optinfo$conv$opt, 0L, label = name)
    expect_length(m@optinfo$conv$lme4, 0L)
    expect_loglik_at_least(as.numeric(stats::logLik(m)), as.numeric(stats::logLik(default)), name)
    # feval counts the calls of the deviance (finite differences included):
    # for glmer, those of the second stage, a part of all the calls seen.
    expect_true(m@optinfo$feval > 0L && m@optinfo$feval <= log$calls, label = name)
    if (name != "cbpp glmer") expect_identical(m@optinfo$feval, log$calls, label = name)
    expect_identical(log$outside, 0L, label = name)
  }
})

test_that("trelmo_lme4 has lme4's optimizer shape and maps lme4's control names", {
  # A bounded quadratic whose minimizer (2, -1) lies beyond the limit x1 <= 1.
  calls <- 0L
  f <- function(x) {
    calls <<- calls + 1L
    sum((x - c(2, -1))^2)
  }
  r <- trelmo_lme4(c(0, 0), f, lower = c(0, -Inf), upper = c(1, Inf))
  expect_identical(names(r), c("par", "fval", "feval", "conv", "message"))
  expect_identical(r$conv, 0L)
  expect_identical(r$par[1], 1)
  expect_equal(r$par[2], -1, tolerance = 1e-6)
  expect_identical(r$feval, calls)
  expect_identical(r$fval, f(r$par))

  # maxfun limits the calls of fn, named in the message; lme4 then warns.
  calls <- 0L
  rosen <- function(x) {
    calls <<- calls + 1L
    100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  }
  r <- trelmo_lme4(c(-1.2, 1), rosen, control = list(maxfun = 30))
  expect_identical(r$conv, 1L)
  expect_match(r$message, "maxfun")
  expect_identical(r$feval, calls)
  # at most a few evaluations (3 calls each) beyond the limit
  expect_lte(r$feval, 30 + 5 * 3)
  # central differences cost 2n + 1 calls per evaluation
  r <- trelmo_lme4(c(-1.2, 1), rosen, control = list(maxeval = 30, grad = "central"))
  expect_identical(r$conv, 1L)
  expect_lte(r$feval, 30 + 5 * 5)

  # what lme4 and code written for its other optimizers pass is taken
  # quietly; a name nobody passes is ignored with a warning
  quiet <- list(rhoend = 1e-8, FtolAbs = 0, xst = c(0.1, 0.1), xt = c(1e-4, 1e-4),
                xtol_abs = 1e-8, ftol_abs = 1e-8, npt = 5)
  expect_silent(r <- trelmo_lme4(c(-1.2, 1), rosen, control = quiet))
  expect_identical(r$par, trelmo_lme4(c(-1.2, 1), rosen)$par)
  expect_warning(r <- trelmo_lme4(c(-1.2, 1), rosen, control = list(rhoend = 1e-8, tolerance = 1)),
                 "ignores these names in control: tolerance")
  expect_identical(r$conv, 0L)
  expect_identical(trelmo_lme4(c(-1.2, 1), rosen, control = list(xtol_rel = 1e-10))$par,
                   trelmo_lme4(c(-1.2, 1), rosen, control = list(xtol = 1e-10))$par)

  # bad settings and limits are errors naming the argument, before any call
  calls <- 0L
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, control = list(maxfun = -1)), "control\\$maxfun")
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, control = list(maxfun = 10, maxeval = 10)),
               "give one of them")
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, control = list(iprint = "a")), "control\\$iprint")
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, control = list(1)), "'control' must be a named list")
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, lower = c(0, 2), upper = c(1, 1)), "'lower' is above")
  expect_error(trelmo_lme4(c(-1.2, 1), rosen, control = list(grtol = -1)), "control\\$grtol")
  expect_identical(calls, 0L)
  expect_identical(trelmo_lme4(c(-1.2, 1), rosen)$conv, 0L)
})
