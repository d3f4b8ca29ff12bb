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
    set.seed(3)
    x <- runif(60, 0, 10)
    y <- rpois(60, exp(0.3 + 0.2 * x))
    nll_pois <- function(a, b) -sum(dpois(y, exp(a + b * x), log = TRUE))
    z <- rgamma(80, shape = 3, rate = 1.5)
    nll_gamma <- function(logshape, lograte) -sum(dgamma(z, exp(logshape), exp(lograte), log = TRUE))
    mle_cases <- list(
      list("Poisson regression", nll_pois, list(a = 0, b = 0)),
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
