# R packages that take an optimizer of optim's shape, each beside its own
# default route: the log-likelihood reached, the calls of the objective, and
# any convergence warning. Sourced by run_scales.R.

# Wraps an optimizer of optim's shape so that it counts the calls of fn.
counting <- function(optimizer, counter) {
  function(par, fn, gr = NULL, ...) {
    counted <- function(...) {
      counter$calls <- counter$calls + 1L
      fn(...)
    }
    optimizer(par, counted, gr, ...)
  }
}

client_fit <- function(client, case, route, fit) {
  counter <- new.env()
  counter$calls <- 0L
  warned <- character(0)
  value <- withCallingHandlers(
    tryCatch(fit(counter), error = function(e) structure(NA_real_, error = conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  data.frame(client = client, case = case, route = route, loglik = as.double(value),
             calls = counter$calls,
             warning = if (length(warned)) paste(unique(warned), collapse = "; ") else "",
             stringsAsFactors = FALSE)
}

# The two likelihoods bbmle::mle2 fits here, as functions of named
# parameters (mle2 matches them to its start): a Poisson regression on n
# points, x uniform on [0, xmax], log mean intercept + slope * x; and 80
# draws of a gamma with shape 3 and rate 1.5. The data come from
# set.seed(seed).
mle_likelihoods <- function(seed, n, xmax, intercept, slope) {
  set.seed(seed)
  x <- runif(n, 0, xmax)
  y <- rpois(n, exp(intercept + slope * x))
  z <- rgamma(80, shape = 3, rate = 1.5)
  list(pois = function(a, b) -sum(dpois(y, exp(a + b * x), log = TRUE)),
       gamma = function(shape, rate) -sum(dgamma(z, shape, rate, log = TRUE)))
}

run_clients <- function() {
  rows <- list()
  add <- function(df) rows[[length(rows) + 1L]] <<- df

  # stats::arima, whose optim() is replaced in a copy of the function.
  arima_with <- function(optimizer) {
    f <- stats::arima
    environment(f) <- list2env(list(optim = optimizer), parent = asNamespace("stats"))
    f
  }
  arima_cases <- list(
    LakeHuron = list(x = LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920),
    lh = list(x = lh, order = c(1, 0, 1)),
    `USAccDeaths airline` = list(x = log(USAccDeaths), order = c(0, 1, 1),
                                 seasonal = list(order = c(0, 1, 1))),
    `presidents (NAs)` = list(x = presidents, order = c(1, 0, 0)))
  for (case in names(arima_cases)) {
    for (route in c("optim BFGS", "trelmo_optim")) {
      base <- if (route == "trelmo_optim") trelmo_optim else stats::optim
      add(client_fit("stats::arima", case, route, function(counter) {
        do.call(arima_with(counting(base, counter)), arima_cases[[case]])$loglik
      }))
    }
  }

  if (requireNamespace("fitdistrplus", quietly = TRUE)) {
    e <- new.env()
    utils::data("groundbeef", "endosulfan", "toxocara", package = "fitdistrplus", envir = e)
    fit_cases <- list(
      list("groundbeef serving", e$groundbeef$serving, "gamma"),
      list("groundbeef serving", e$groundbeef$serving, "weibull"),
      list("groundbeef serving", e$groundbeef$serving, "lnorm"),
      list("endosulfan ATV", e$endosulfan$ATV, "lnorm"),
      list("endosulfan ATV", e$endosulfan$ATV, "weibull"),
      list("toxocara number", e$toxocara$number, "nbinom"))
    for (fc in fit_cases) {
      case <- sprintf("%s, %s", fc[[1]], fc[[3]])
      add(client_fit("fitdistrplus::fitdist", case, "optim (default)", function(counter) {
        fitdistrplus::fitdist(fc[[2]], fc[[3]],
                              custom.optim = counting(function(par, fn, gr, ...) {
                                stats::optim(par, fn, gr, ...)
                              }, counter))$loglik
      }))
      add(client_fit("fitdistrplus::fitdist", case, "trelmo_optim", function(counter) {
        fitdistrplus::fitdist(fc[[2]], fc[[3]], custom.optim = counting(trelmo_optim, counter))$loglik
      }))
    }
  }

  if (requireNamespace("bbmle", quietly = TRUE)) {
    nll <- mle_likelihoods(seed = 3, n = 60, xmax = 10, intercept = 0.3, slope = 0.2)
    nll_gamma <- function(logshape, lograte) nll$gamma(exp(logshape), exp(lograte))
    mle_cases <- list(
      list("Poisson regression", nll$pois, list(a = 0, b = 0)),
      list("gamma, log scale", nll_gamma, list(logshape = 0, lograte = 0)))
    for (mc in mle_cases) {
      add(client_fit("bbmle::mle2", mc[[1]], "optim BFGS (default)", function(counter) {
        m <- bbmle::mle2(mc[[2]], start = mc[[3]], optimizer = "user",
                         optimfun = counting(stats::optim, counter), method = "BFGS")
        as.double(bbmle::logLik(m))
      }))
      add(client_fit("bbmle::mle2", mc[[1]], "trelmo_optim", function(counter) {
        m <- bbmle::mle2(mc[[2]], start = mc[[3]], optimizer = "user",
                         optimfun = counting(trelmo_optim, counter))
        as.double(bbmle::logLik(m))
      }))
    }
  }
  do.call(rbind, rows)
}

client_table <- function(ct) {
  c("| client | case | route | log-likelihood | calls of fn | warnings |",
    "|---|---|---|---:|---:|---|",
    sprintf("| %s | %s | %s | %s | %d | %s |", ct$client, ct$case, ct$route,
            format(ct$loglik, digits = 10), ct$calls, ct$warning))
}

# Packages that hand their optimizer lower and upper limits, each beside its
# own default route: the log-likelihood reached, the calls of the objective,
# the median time of a fit, and any warning. Calls of fn are counted by a
# wrapper around the optimizer (finite-difference calls included); lme4's
# routes are counted by lme4 itself (optinfo$feval: the calls of the deviance
# in the last stage, the only one for lmer, the second of glmer's two), as
# wrapping its default optimizers, which lme4 treats by name, would change
# them. Sourced by clients_bounded.R.
bounded_client_fit <- function(client, case, route, fit, reps) {
  counter <- new.env()
  counter$calls <- 0L
  warned <- character(0)
  res <- withCallingHandlers(
    tryCatch(fit(counter), error = function(e) list(loglik = NA_real_, error = conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.null(res$error)) warned <- c(warned, paste("error:", res$error))
  times <- vapply(seq_len(reps), function(i) {
    quiet <- new.env()
    quiet$calls <- 0L
    system.time(suppressWarnings(try(fit(quiet), silent = TRUE)))[["elapsed"]]
  }, numeric(1))
  data.frame(client = client, case = case, route = route, loglik = as.double(res$loglik),
             calls = if (is.null(res$calls)) counter$calls else as.integer(res$calls),
             ms = 1000 * stats::median(times),
             warning = if (length(warned)) paste(unique(warned), collapse = "; ") else "",
             stringsAsFactors = FALSE)
}

run_bounded_clients <- function(reps = 3L) {
  rows <- list()
  add <- function(client, case, route, fit) {
    rows[[length(rows) + 1L]] <<- bounded_client_fit(client, case, route, fit, reps)
  }

  # stats::StructTS calls optim(method = "L-BFGS-B", lower = 0); its optim is
  # replaced in a copy of the function.
  structts_with <- function(optimizer) {
    f <- stats::StructTS
    environment(f) <- list2env(list(optim = optimizer), parent = asNamespace("stats"))
    f
  }
  sts_cases <- list(`UKDriverDeaths level` = list(x = UKDriverDeaths, type = "level"),
                    `log10(UKgas) BSM` = list(x = log10(UKgas), type = "BSM"),
                    `Nile level` = list(x = Nile, type = "level"))
  for (case in names(sts_cases)) {
    for (route in c("optim L-BFGS-B (default)", "trelmo_optim")) {
      base <- if (route == "trelmo_optim") trelmo_optim else stats::optim
      add("stats::StructTS", case, route, function(counter) {
        list(loglik = do.call(structts_with(counting(base, counter)), sts_cases[[case]])$loglik)
      })
    }
  }

  if (requireNamespace("fitdistrplus", quietly = TRUE)) {
    # Samples whose unbounded estimate lies beyond the limit, so that the
    # bounded estimate ends on it.
    set.seed(11)
    fit_cases <- list(
      list("gamma, shape >= 2", rgamma(120, shape = 1.4, rate = 2), "gamma", c(2, 0), c(Inf, Inf)),
      list("gamma, rate <= 2", rgamma(120, shape = 1.4, rate = 3), "gamma", c(0, 0), c(Inf, 2)),
      list("Weibull, shape >= 1", rweibull(120, shape = 0.7, scale = 2), "weibull", c(1, 0),
           c(Inf, Inf)),
      list("beta, shape1 >= 1", rbeta(120, 0.6, 3), "beta", c(1, 0), c(Inf, Inf)))
    for (fc in fit_cases) {
      add("fitdistrplus::fitdist", fc[[1]], "optim L-BFGS-B (default)", function(counter) {
        lbfgsb <- function(par, fn, gr, ...) stats::optim(par, fn, gr, ..., method = "L-BFGS-B",
                                                         lower = fc[[4]], upper = fc[[5]])
        list(loglik = fitdistrplus::fitdist(fc[[2]], fc[[3]],
                                            custom.optim = counting(lbfgsb, counter))$loglik)
      })
      add("fitdistrplus::fitdist", fc[[1]], "trelmo_optim", function(counter) {
        bounded <- function(par, fn, gr, ...) trelmo_optim(par, fn, gr, ...,
                                                           lower = fc[[4]], upper = fc[[5]])
        list(loglik = fitdistrplus::fitdist(fc[[2]], fc[[3]],
                                            custom.optim = counting(bounded, counter))$loglik)
      })
    }
  }

  if (requireNamespace("bbmle", quietly = TRUE)) {
    nll <- mle_likelihoods(seed = 5, n = 50, xmax = 5, intercept = 0.5, slope = 0.3)
    mle_cases <- list(
      list("Poisson, b <= 0.2", nll$pois, list(a = 0, b = 0), c(a = -Inf, b = -Inf),
           c(a = Inf, b = 0.2)),
      list("gamma, positive", nll$gamma, list(shape = 1, rate = 1), c(shape = 1e-4, rate = 1e-4),
           c(shape = Inf, rate = Inf)))
    for (mc in mle_cases) {
      for (route in c("optim L-BFGS-B (default)", "trelmo_optim")) {
        base <- if (route == "trelmo_optim") trelmo_optim else stats::optim
        add("bbmle::mle2", mc[[1]], route, function(counter) {
          m <- bbmle::mle2(mc[[2]], start = mc[[3]], optimizer = "user",
                           optimfun = counting(base, counter), method = "L-BFGS-B",
                           lower = mc[[4]], upper = mc[[5]], skip.hessian = TRUE)
          list(loglik = as.double(bbmle::logLik(m)))
        })
      }
    }
  }

  if (requireNamespace("lme4", quietly = TRUE)) {
    sleep <- lme4::sleepstudy
    cbpp <- lme4::cbpp
    lme4_cases <- list(
      `sleepstudy lmer (REML)` = function(opt) {
        lme4::lmer(Reaction ~ Days + (Days | Subject), sleep,
                   control = if (is.null(opt)) lme4::lmerControl() else lme4::lmerControl(optimizer = opt))
      },
      `sleepstudy lmer (ML)` = function(opt) {
        lme4::lmer(Reaction ~ Days + (Days | Subject), sleep, REML = FALSE,
                   control = if (is.null(opt)) lme4::lmerControl() else lme4::lmerControl(optimizer = opt))
      },
      `cbpp glmer` = function(opt) {
        lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd), data = cbpp,
                    family = stats::binomial,
                    control = if (is.null(opt)) lme4::glmerControl() else lme4::glmerControl(optimizer = opt))
      })
    for (case in names(lme4_cases)) {
      for (route in c("lme4 default", "trelmo_lme4")) {
        add("lme4", case, if (route == "lme4 default") {
          if (grepl("glmer", case)) "bobyqa, Nelder_Mead (default)" else "nloptwrap (default)"
        } else route, function(counter) {
          m <- lme4_cases[[case]](if (route == "trelmo_lme4") trelmo_lme4)
          list(loglik = as.double(stats::logLik(m)), calls = m@optinfo$feval)
        })
      }
    }
  }
  do.call(rbind, rows)
}

# One line per case: the default route beside trelmo's.
bounded_client_table <- function(bc) {
  key <- paste(bc$client, bc$case, sep = "\r")
  lines <- character(0)
  for (k in unique(key)) {
    r <- bc[key == k, ]
    d <- r[1L, ]
    t <- r[2L, ]
    lines <- c(lines, sprintf("| %s | %s | %s | %s | %s | %.2e | %d | %d | %.0f | %.0f | %s |",
                              d$client, d$case, d$route, format(d$loglik, digits = 10),
                              format(t$loglik, digits = 10), t$loglik - d$loglik, d$calls,
                              t$calls, d$ms, t$ms,
                              paste(c(if (nzchar(d$warning)) paste("default:", d$warning),
                                      if (nzchar(t$warning)) paste("trelmo:", t$warning)),
                                    collapse = "; ")))
  }
  c(paste("| client | case | default route | default logLik | trelmo logLik | difference |",
          "calls default | calls trelmo | ms default | ms trelmo | warnings |"),
    "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---|",
    lines)
}
