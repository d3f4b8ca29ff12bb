# Real fits from the client packages and hand-written likelihoods, each
# minimized by every method on the same counted objective: the value reached
# (against the lowest any method reached), the calls of fn and gr, and the
# calls until the run was first within 1e-8 (relative) of that value. The
# measurements behind the R functions' defaults (bench/README.md).
# Usage: Rscript bench/real_fits.R OUT [variant=control ...]
#   each extra argument names a trelmo variant and its control list, e.g.
#   "m20=list(memory = 20)"; without any, trelmo's defaults only.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
have <- function(p) requireNamespace(p, quietly = TRUE)

variants <- c(list(trelmo = list()), parse_variants(args[-1L], "arguments"))

# A method minimizes fn (with gr, or NULL) within lower and upper and gives
# back list(par, value). Each is called on counted functions; a method that
# does not apply to a fit (BFGS with limits) gives NULL.
forward_gradient <- function(fn) {
  function(p) {
    f0 <- fn(p)
    vapply(seq_along(p), function(i) {
      h <- 1e-7 * max(abs(p[i]), 1)
      q <- p
      q[i] <- q[i] + h
      (fn(q) - f0) / h
    }, 0)
  }
}
methods <- list(
  nlminb = function(par, fn, gr, lower, upper) {
    r <- nlminb(par, fn, gr, lower = lower, upper = upper)
    list(par = r$par, value = r$objective)
  },
  "optim BFGS" = function(par, fn, gr, lower, upper) {
    if (any(is.finite(c(lower, upper)))) return(NULL)
    r <- optim(par, fn, gr, method = "BFGS", control = list(maxit = 1000))
    list(par = r$par, value = r$value)
  },
  "L-BFGS-B" = function(par, fn, gr, lower, upper) {
    r <- optim(par, fn, gr, method = "L-BFGS-B", lower = lower, upper = upper)
    list(par = r$par, value = r$value)
  })
if (have("nloptr")) {
  methods[["nloptr LBFGS"]] <- function(par, fn, gr, lower, upper) {
    g <- if (is.null(gr)) forward_gradient(fn) else gr
    r <- nloptr::nloptr(par, function(p) fn(p), function(p) g(p), lb = lower,
                        ub = upper, opts = list(algorithm = "NLOPT_LD_LBFGS", xtol_rel = 1e-8,
                                                maxeval = 5000))
    list(par = r$solution, value = r$objective)
  }
}
if (have("minqa")) {
  # lme4's default for glmer and its bobyqa for lmer (through nloptr).
  methods[["bobyqa"]] <- function(par, fn, gr, lower, upper) {
    # minqa's first radius is a fifth of the largest |par|: none at 0.
    r <- minqa::bobyqa(par, fn, lower = lower, upper = upper,
                       control = list(rhobeg = 0.2 * max(1, abs(par))))
    list(par = r$par, value = r$fval)
  }
}
for (v in names(variants)) local({
  ctl <- variants[[v]]
  methods[[v]] <<- function(par, fn, gr, lower, upper) {
    r <- trelmo(par, fn, gr, lower = lower, upper = upper, control = ctl)
    list(par = r$par, value = r$value)
  }
})

# Counts the calls of fn and gr and records each value of fn in order.
counted <- function(fn, gr) {
  e <- new.env()
  e$fn_calls <- 0L
  e$gr_calls <- 0L
  e$values <- numeric(0)
  e$fn <- function(p, ...) {
    e$fn_calls <- e$fn_calls + 1L
    v <- fn(p, ...)
    e$values <- c(e$values, v)
    v
  }
  e$gr <- if (!is.null(gr)) function(p, ...) {
    e$gr_calls <- e$gr_calls + 1L
    gr(p, ...)
  }
  e
}

# An optimizer of optim's shape (for arima and StructTS, which call optim()
# inside) built on a method; the Hessian they ask for is not counted.
optim_shaped <- function(method, e) {
  function(par, fn, gr = NULL, ..., method_name = NULL, lower = -Inf, upper = Inf,
           control = list(), hessian = FALSE) {
    f1 <- function(p) fn(p, ...)
    g1 <- if (!is.null(gr)) function(p) gr(p, ...)
    c1 <- counted(f1, g1)
    e$c <- c1
    r <- method(par, c1$fn, c1$gr, rep_len(lower, length(par)), rep_len(upper, length(par)))
    if (is.null(r)) stop("not applicable")
    e$value <- r$value
    out <- list(par = r$par, value = r$value, counts = c(c1$fn_calls, c1$gr_calls),
                convergence = 0L, message = NULL)
    if (hessian) out$hessian <- optimHess(r$par, f1, g1)
    out
  }
}
with_optim <- function(f, optimizer) {
  environment(f) <- list2env(list(optim = function(par, fn, gr = NULL, ..., method = NULL) {
    optimizer(par, fn, gr, ...)
  }), parent = environment(f))
  f
}

fits <- list()
fit <- function(name, n, run, default = NA) {
  fits[[name]] <<- list(n = n, run = run, default = default)
}
# A fit's run(method, e) minimizes its objective with the method and leaves
# the counter in e$c and the value the method reached in e$value.
plain <- function(par, fn, gr = NULL, lower = -Inf, upper = Inf) {
  function(method, e) {
    e$c <- counted(fn, gr)
    r <- method(par, e$c$fn, e$c$gr, rep_len(lower, length(par)), rep_len(upper, length(par)))
    if (is.null(r)) stop("not applicable")
    e$value <- r$value
  }
}

if (have("glmmTMB") && have("TMB")) {
  # A TMB object keeps the random effects of its last evaluation as the
  # start of the next inner optimization: each method gets a fresh one, so
  # that no run starts from another's history.
  tmb <- function(formula, data, family = gaussian()) {
    m0 <- glmmTMB::glmmTMB(formula, data, family = family, doFit = FALSE)
    make <- function() TMB::MakeADFun(data = m0$data.tmb, parameters = m0$parameters,
                                      map = m0$mapArg, random = m0$randomArg, DLL = "glmmTMB",
                                      silent = TRUE)
    list(n = length(make()$par), run = function(method, e) {
      obj <- make()
      plain(obj$par, function(p) obj$fn(p), function(p) obj$gr(p))(method, e)
    })
  }
  fs <- transform(lme4::sleepstudy, fDays = cut(Days, c(0, 3, 6, 10), right = FALSE))
  add_tmb <- function(name, ...) {
    t <- tmb(...)
    fit(name, t$n, t$run, default = "nlminb")
  }
  add_tmb("glmmTMB sleepstudy (Days | Subject)", Reaction ~ Days + (Days | Subject), lme4::sleepstudy)
  add_tmb("glmmTMB nested random effects", Reaction ~ Days + (1 | Subject / fDays), fs)
  add_tmb("glmmTMB AR(1) with a second term", Reaction ~ 1 + (1 | Subject) + ar1(row + 0 | Subject),
          transform(fs, row = factor(seq_along(Days))))
  add_tmb("glmmTMB Salamanders Poisson", count ~ spp * mined + (1 | site), glmmTMB::Salamanders,
          poisson())
  add_tmb("glmmTMB Salamanders nbinom2", count ~ mined + (1 | site), glmmTMB::Salamanders,
          glmmTMB::nbinom2())
}

if (have("lme4")) {
  # lme4's optimizer interface around a method; the deviance has no gradient.
  lme4_run <- function(make) {
    function(method, e) {
      opt <- function(par, fn, lower, upper, control = list(), ...) {
        e$c <- counted(fn, NULL)
        r <- method(par, e$c$fn, NULL, lower, upper)
        if (is.null(r)) stop("not applicable")
        e$value <- r$value
        list(par = r$par, fval = r$value, conv = 0L, message = "")
      }
      m <- suppressMessages(suppressWarnings(make(opt)))
      -2 * as.double(logLik(m))
    }
  }
  fit("lmer sleepstudy (Days | Subject)", 3, lme4_run(function(opt) {
    lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy, REML = FALSE,
               control = lme4::lmerControl(optimizer = opt))
  }), default = "bobyqa")
  fit("lmer Penicillin, crossed", 2, lme4_run(function(opt) {
    lme4::lmer(diameter ~ 1 + (1 | plate) + (1 | sample), lme4::Penicillin, REML = FALSE,
               control = lme4::lmerControl(optimizer = opt))
  }), default = "bobyqa")
  fit("glmer cbpp", 5, lme4_run(function(opt) {
    lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd), lme4::cbpp,
                family = binomial, control = lme4::glmerControl(optimizer = c("bobyqa", opt)))
  }), default = "bobyqa")
}

arima_fit <- function(...) {
  a <- list(...)
  function(method, e) do.call(with_optim(stats::arima, optim_shaped(method, e)), a)$loglik * -2
}
fit("arima airline, log AirPassengers", 2,
    arima_fit(log(AirPassengers), order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1))),
    default = "optim BFGS")
fit("arima ARMA(1,1), lh", 3, arima_fit(lh, order = c(1, 0, 1)), default = "optim BFGS")
fit("arima AR(2) with trend, LakeHuron", 4,
    arima_fit(LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920),
    default = "optim BFGS")
fit("StructTS basic structural, log10 UKgas", 4, function(method, e) {
  s <- with_optim(stats::StructTS, optim_shaped(method, e))(log10(UKgas), type = "BSM")
  -2 * s$loglik
}, default = "L-BFGS-B")

if (have("fitdistrplus")) {
  env <- new.env()
  utils::data("groundbeef", "toxocara", package = "fitdistrplus", envir = env)
  fd <- function(x, dist) function(method, e) {
    opt <- function(par, fn, gr = NULL, ...) optim_shaped(method, e)(par, fn, gr, ...)
    -2 * fitdistrplus::fitdist(x, dist, custom.optim = opt)$loglik
  }
  fit("fitdist gamma, groundbeef", 2, fd(env$groundbeef$serving, "gamma"))
  fit("fitdist nbinom, toxocara", 2, fd(env$toxocara$number, "nbinom"))
}

# Hand-written likelihoods with analytic gradients.
set.seed(20261218)
local({
  # Weibull regression with censoring: log-shape and 4 coefficients.
  n <- 400
  X <- cbind(1, matrix(rnorm(n * 3), n))
  t <- rweibull(n, shape = 1.7, scale = exp(X %*% c(2, 0.5, -0.3, 0.2)))
  cens <- runif(n, 0, 25)
  d <- as.numeric(t <= cens)
  t <- pmin(t, cens)
  nll <- function(p) {
    k <- exp(p[1]); eta <- X %*% p[-1]; z <- (t / exp(eta))^k
    -sum(d * (log(k) - eta + (k - 1) * (log(t) - eta)) - z)
  }
  gr <- function(p) {
    k <- exp(p[1]); eta <- drop(X %*% p[-1]); lz <- log(t) - eta; z <- exp(k * lz)
    dk <- -sum(d * (1 + k * lz) - z * k * lz)
    db <- -crossprod(X, -d * k + z * k)
    c(dk, db)
  }
  fit("Weibull regression, censored", 5, plain(c(0, 0, 0, 0, 0), nll, gr))

  # Student t location-scale with log-scale and log-df.
  y <- 3 + 2 * rt(300, df = 4)
  nll_t <- function(p) -sum(dt((y - p[1]) / exp(p[2]), df = exp(p[3]), log = TRUE) - p[2])
  fit("t distribution, location, log-scale, log-df", 3, plain(c(0, 0, 0), nll_t))

  # Negative-binomial regression with 8 coefficients and log-size.
  m <- 500
  Z <- cbind(1, matrix(rnorm(m * 7), m))
  mu <- exp(Z %*% c(1, 0.3, -0.2, 0.1, 0, 0.25, -0.15, 0.05))
  yy <- rnbinom(m, size = 2, mu = mu)
  nll_nb <- function(p) -sum(dnbinom(yy, size = exp(p[1]), mu = exp(Z %*% p[-1]), log = TRUE))
  gr_nb <- function(p) {
    s <- exp(p[1]); mu <- drop(exp(Z %*% p[-1]))
    ds <- sum(digamma(yy + s) - digamma(s) + log(s) + 1 - log(s + mu) - (yy + s) / (s + mu))
    db <- crossprod(Z, yy - mu * (yy + s) / (s + mu))
    -c(ds * s, db)
  }
  fit("negative-binomial regression", 9, plain(rep(0, 9), nll_nb, gr_nb))

  # Logistic regression with 150 coefficients.
  k <- 150
  W <- cbind(1, matrix(rnorm(2000 * (k - 1)), 2000))
  yl <- rbinom(2000, 1, plogis(W %*% (rnorm(k) * 0.15)))
  nll_l <- function(b) { eta <- W %*% b; sum(log1p(exp(eta)) - yl * eta) }
  gr_l <- function(b) drop(crossprod(W, plogis(W %*% b) - yl))
  fit("logistic regression, 150 coefficients", k, plain(rep(0, k), nll_l, gr_l))

  # Penalized Poisson spline: 37 coefficients, second-difference penalty.
  xs <- seq(0, 1, length.out = 300)
  B <- splines::bs(xs, df = 37, intercept = TRUE)
  ys <- rpois(300, exp(1 + sin(6 * xs)))
  P <- crossprod(diff(diag(37), differences = 2))
  nll_s <- function(b) { eta <- B %*% b; sum(exp(eta) - ys * eta) + 0.5 * 10 * drop(b %*% P %*% b) }
  gr_s <- function(b) drop(crossprod(B, exp(B %*% b) - ys) + 10 * P %*% b)
  fit("penalized Poisson spline, 37 coefficients", 37, plain(rep(0, 37), nll_s, gr_s))
})

rows <- list()
for (name in names(fits)) {
  res <- lapply(names(methods), function(mn) {
    e <- new.env()
    started <- proc.time()[["elapsed"]]
    v <- tryCatch({
      fits[[name]]$run(methods[[mn]], e)
      e$value
    }, error = function(err) {
      if (!identical(conditionMessage(err), "not applicable")) {
        message(name, ", ", mn, ": ", conditionMessage(err))
      }
      structure(NA_real_, applicable = !identical(conditionMessage(err), "not applicable"))
    })
    c1 <- e$c
    list(method = mn, value = as.double(v), applicable = !isFALSE(attr(v, "applicable")),
         seconds = proc.time()[["elapsed"]] - started,
         fn = if (is.null(c1)) NA else c1$fn_calls, gr = if (is.null(c1)) NA else c1$gr_calls,
         values = if (is.null(c1)) numeric(0) else c1$values)
  })
  res <- Filter(function(r) r$applicable, res)
  best <- min(sapply(res, `[[`, "value"), na.rm = TRUE)
  tol <- 1e-8 * max(1, abs(best))
  for (r in res) {
    # The calls (fn + gr) until the first value within tol of the best.
    first <- which(r$values - best <= tol)[1L]
    rows[[length(rows) + 1L]] <- data.frame(
      fit = name, n = fits[[name]]$n, method = r$method,
      client_default = identical(r$method, fits[[name]]$default), difference = r$value - best,
      calls = r$fn + r$gr, solved = isTRUE(r$value - best <= tol),
      calls_to_answer = if (is.na(first)) NA_integer_ else
        as.integer(round(first * (1 + r$gr / max(1, r$fn)))),
      seconds = r$seconds)
  }
}
d <- do.call(rbind, rows)
table_md <- c(
  "# Real fits: the value reached and the calls of fn + gr",
  "",
  "Difference: the value (deviance or negative log-likelihood, up to a constant) minus the",
  "lowest any method reached. Solved: within 1e-8 (relative) of that. Calls to the answer:",
  "the calls (fn + gr, gr counted in proportion) until a value within 1e-8 of it. A method",
  "marked * is the client's own default (lme4's through nloptr's or minqa's BOBYQA).",
  "",
  "| fit | n | method | difference | calls | calls to the answer | seconds | solved |",
  "|---|---:|---|---:|---:|---:|---:|---|",
  sprintf("| %s | %d | %s%s | %.3g | %s | %s | %.3f | %s |", d$fit, d$n, d$method,
          ifelse(d$client_default, " *", ""), d$difference, d$calls, d$calls_to_answer,
          d$seconds, ifelse(d$solved, "yes", "**no**")))
# Per method: fits solved, the median over fits of calls relative to
# nlminb's and to the fewest calls among the methods that solved the fit.
summary_md <- c("", paste("| method | solved | median calls / nlminb's | median calls / fewest |",
                          "fits above 1.5x fewest |"), "|---|---:|---:|---:|---:|")
fewest <- tapply(ifelse(d$solved, d$calls, NA), d$fit, min, na.rm = TRUE)
nl <- d[d$method == "nlminb", ]
nlminb_calls <- stats::setNames(nl$calls, nl$fit)
above <- list()
for (mn in unique(d$method)) {
  s <- d[d$method == mn, ]
  ratio <- s$calls / fewest[s$fit]
  over <- s$fit[!s$solved | ratio > 1.5]
  above[[mn]] <- over
  summary_md <- c(summary_md, sprintf("| %s | %d of %d | %.2f | %.2f | %d |", mn, sum(s$solved),
                                      nrow(s), stats::median(s$calls / nlminb_calls[s$fit]),
                                      stats::median(ratio[s$solved]), length(over)))
}
write_table(c(table_md, summary_md), "real_fits.md")
utils::write.csv(d, file.path(out, "real_fits.csv"), row.names = FALSE)
tr <- d[d$method == "trelmo", ]
write_headline(sprintf(paste("headline: real fits: trelmo solves %d of %d to 1e-8; median calls %.2fx",
                             "nlminb's; above 1.5x the best solving method: %d (%s)"),
                       sum(tr$solved), nrow(tr), stats::median(tr$calls / nlminb_calls[tr$fit]),
                       length(above$trelmo), paste(above$trelmo, collapse = "; ")),
               "headline_real_fits.txt")
