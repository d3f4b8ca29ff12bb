# trelmor at work: a maximum-likelihood fit checked against glm(), the
# Rosenbrock function through every kind of objective beside optim(BFGS),
# runs that only restarts finish, trelmo_optim() inside stats::arima, a fit
# held at a limit beside nlminb and L-BFGS-B, a multi-start fit of a
# mixture with a progress bar, a fit with 20,000 parameters beside
# L-BFGS-B, and an lme4 fit whose differences run on two workers.
library(trelmor)

cat("== Logistic regression on the infert data (case ~ spontaneous + induced)\n\n")
X <- cbind("(Intercept)" = 1, spontaneous = infert$spontaneous, induced = infert$induced)
y <- infert$case
nll <- function(b) {
  eta <- drop(X %*% b)
  sum(log1p(exp(eta)) - y * eta)
}
nll_grad <- function(b) drop(crossprod(X, plogis(drop(X %*% b)) - y))

fit <- trelmo(c("(Intercept)" = 0, spontaneous = 0, induced = 0), nll, nll_grad,
              control = list(grtol = 1e-8), hessian = TRUE)
ref <- glm(case ~ spontaneous + induced, family = binomial, data = infert)
print(data.frame(trelmo = fit$par, glm = coef(ref),
                 se_trelmo = sqrt(diag(solve(fit$hessian))),
                 se_glm = sqrt(diag(vcov(ref)))), digits = 7)
cat(sprintf("\nlargest difference from glm: %.2g; %d evaluations (%s)\n\n",
            max(abs(fit$par - coef(ref))), fit$info$neval, fit$message))

cat("== Rosenbrock from (-1.2, 1)\n\n")
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
fdf <- function(x) list(f = fr(x), g = grr(x))

# Seconds per call, from enough repetitions to be measurable.
per_call <- function(expr_fun, reps = 200L) {
  t <- system.time(for (i in seq_len(reps)) expr_fun())[["elapsed"]]
  t / reps
}

runs <- list(
  "trelmo, R gradient" = function() trelmo(c(-1.2, 1), fr, grr),
  "trelmo, forward differences" = function() trelmo(c(-1.2, 1), fr),
  "trelmo, central differences" = function() trelmo(c(-1.2, 1), fr, control = list(grad = "central")),
  "trelmo_fdf" = function() trelmo_fdf(c(-1.2, 1), fdf)
)

compiled <- tryCatch({
  env <- new.env()
  Rcpp::sourceCpp(code = '
// [[Rcpp::depends(trelmor)]]
#include <trelmor.h>
// [[Rcpp::export]]
SEXP rosenbrock() {
  return trelmor::make_objective(
    [](const std::vector<double>& x, std::vector<double>& g, double& f) {
      const double a = x[1] - x[0] * x[0], b = 1 - x[0];
      f = 100 * a * a + b * b;
      g[0] = -400 * x[0] * a - 2 * b;
      g[1] = 200 * a;
    });
}', env = env)
  env$rosenbrock()
}, error = function(e) {
  cat("(no compiled objective: ", conditionMessage(e), ")\n", sep = "")
  NULL
})
if (!is.null(compiled)) runs[["trelmo, compiled objective"]] <- function() trelmo(c(-1.2, 1), compiled)

rows <- lapply(names(runs), function(nm) {
  r <- runs[[nm]]()
  data.frame(method = nm, value = r$value, evaluations = r$info$neval,
             microseconds = 1e6 * per_call(runs[[nm]]), stringsAsFactors = FALSE)
})
o <- optim(c(-1.2, 1), fr, grr, method = "BFGS")
rows[[length(rows) + 1L]] <- data.frame(
  method = "optim BFGS, R gradient", value = o$value,
  evaluations = unname(o$counts["function"]),
  microseconds = 1e6 * per_call(function() optim(c(-1.2, 1), fr, grr, method = "BFGS")),
  stringsAsFactors = FALSE)
tab <- do.call(rbind, rows)
tab$value <- signif(tab$value, 3)
tab$microseconds <- round(tab$microseconds)
print(tab, row.names = FALSE)

cat("\n== Restarts: runs that one trust-region run cannot finish\n\n")
set.seed(1)
waits <- rexp(500, 1e-5)
nll_exp <- function(l) -sum(dexp(waits, l, log = TRUE))
nll_exp_gr <- function(l) -500 / l + sum(waits)
cases <- list(
  "exponential rate, start 2e-5" = list(par = 2e-5, fn = nll_exp, gr = nll_exp_gr),
  "minimum at 1e-5 from 0" = list(par = c(0, 0), fn = function(x) sum((x - 1e-5)^2),
                                  gr = function(x) 2 * (x - 1e-5)))
for (nm in names(cases)) {
  cs <- cases[[nm]]
  one <- suppressWarnings(trelmo(cs$par, cs$fn, cs$gr, control = list(restarts = 0)))
  r <- suppressWarnings(trelmo(cs$par, cs$fn, cs$gr))
  cat(sprintf("%s:\n  one run:       par %s, convergence %d (%s)\n  with restarts: par %s, convergence %d, %d restarts, %d evaluations\n",
              nm, paste(signif(one$par, 4), collapse = ", "), one$convergence, one$message,
              paste(signif(r$par, 4), collapse = ", "), r$convergence, r$restarts, r$info$neval))
}
cat(sprintf("  (maximum-likelihood rate: %.4g)\n", 500 / sum(waits)))

cat("\n== trelmo_optim() as stats::arima's optimizer (LakeHuron, AR(2) with trend)\n\n")
arima_trelmo <- stats::arima
environment(arima_trelmo) <- list2env(list(optim = trelmo_optim), parent = asNamespace("stats"))
a1 <- arima(LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920)
a2 <- arima_trelmo(LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920)
print(rbind(optim = c(a1$coef, loglik = a1$loglik), trelmo_optim = c(a2$coef, loglik = a2$loglik)),
      digits = 8)

cat("\n== Limits: a gamma fit whose shape is held at a floor, beside nlminb and L-BFGS-B\n\n")
# Waiting times whose maximum-likelihood shape is below 1; the model asks for
# a shape of at least 1 (a mode at or above zero), so the limit holds it
# there. Every method counts its calls of the negative log-likelihood and of
# its gradient, and any call outside the box.
set.seed(11)
waits_g <- rgamma(400, shape = 0.8, rate = 2)
nll <- function(p) -sum(dgamma(waits_g, shape = p[1], rate = p[2], log = TRUE))
nll_gr <- function(p) {
  n <- length(waits_g)
  -c(n * log(p[2]) - n * digamma(p[1]) + sum(log(waits_g)), n * p[1] / p[2] - sum(waits_g))
}
lower <- c(shape = 1, rate = 1e-8)
counted <- function(f) {
  e <- environment()
  calls <- 0L
  outside <- 0L
  function(p) {
    e$calls <- e$calls + 1L
    if (any(p < lower)) e$outside <- e$outside + 1L
    f(p)
  }
}
fits <- list(
  trelmo = function(f, g) trelmo(c(shape = 3, rate = 3), f, g, lower = lower),
  nlminb = function(f, g) nlminb(c(shape = 3, rate = 3), f, g, lower = lower),
  "L-BFGS-B" = function(f, g) optim(c(shape = 3, rate = 3), f, g, method = "L-BFGS-B",
                                    lower = lower))
tab <- do.call(rbind, lapply(names(fits), function(m) {
  f <- counted(nll)
  g <- counted(nll_gr)
  r <- fits[[m]](f, g)
  value <- if (is.null(r$value)) r$objective else r$value
  data.frame(method = m, shape = r$par[1], rate = r$par[2], nll = value,
             calls = environment(f)$calls + environment(g)$calls,
             outside = environment(f)$outside + environment(g)$outside)
}))
print(tab, row.names = FALSE, digits = 8)
r <- trelmo(c(shape = 3, rate = 3), nll, nll_gr, lower = lower, hessian = TRUE)
cat("\ntrelmo's summary: the shape ends at its limit and has no standard error\n")
print(summary(r)$estimates, digits = 4)

cat("\n== Multi-start: a two-component normal mixture, 32 starts\n\n")
# The log-likelihood of a mixture has a local maximum for every way of
# sharing the data between the components; starts decide which one a run
# finds. Parameters: logit of the weight, the two means, two log sds.
set.seed(3)
obs <- c(rnorm(150, -1, 0.6), rnorm(100, 2, 0.8))
mix_nll <- function(p) {
  w <- plogis(p[1])
  -sum(log(w * dnorm(obs, p[2], exp(p[4])) + (1 - w) * dnorm(obs, p[3], exp(p[5]))))
}
draw_start <- function() c(w = rnorm(1), m1 = runif(1, -3, 3), m2 = runif(1, -3, 3),
                           s1 = rnorm(1), s2 = rnorm(1))
# progressr shows a progress bar only where progress was asked for; a batch
# session such as this demo asks explicitly. Any future::plan() applies.
have_progress <- requireNamespace("progressr", quietly = TRUE)
if (have_progress) options(progressr.enable = TRUE)
run_starts <- function() trelmo_multistart(draw_start, mix_nll, nstarts = 32,
                                           control = list(grad = "central"))
ms <- if (have_progress) {
  progressr::with_progress(run_starts(), handlers = progressr::handler_txtprogressbar())
} else {
  run_starts()
}
print(ms, rows = 5)
best <- ms$best$par
# The components can come out in either order (the same likelihood).
comp <- data.frame(weight = c(plogis(best[["w"]]), 1 - plogis(best[["w"]])),
                   mean = c(best[["m1"]], best[["m2"]]), sd = exp(c(best[["s1"]], best[["s2"]])))
comp <- comp[order(comp$mean), ]
comp$simulated <- c("weight 0.6, mean -1, sd 0.6", "weight 0.4, mean 2, sd 0.8")
cat("\nbest fit, by component:\n")
print(comp, row.names = FALSE, digits = 3)
cat("\n== A large fit: robust smoothing of 20,000 noisy readings (20,000 parameters)\n\n")
# Each reading is the signal plus noise with a few gross outliers; the
# smooth estimate minimizes a log-cosh loss (quadratic near zero, linear
# far out, so outliers pull little) plus a penalty on second differences.
# The dense inverse Hessian would take 20000^2 / 2 numbers (1.6 GB); the
# default form for this size keeps 20 pairs of vectors instead.
set.seed(4)
m <- 20000
tt <- seq(0, 10, length.out = m)
signal <- sin(tt) + 0.3 * sin(3 * tt)
readings <- signal + rnorm(m, sd = 0.3)
spikes <- sample(m, 200)
readings[spikes] <- readings[spikes] + rnorm(200, sd = 5)
lambda <- 10
smooth_fn <- function(theta) {
  r <- readings - theta
  d2 <- diff(theta, differences = 2)
  sum(abs(r) + log1p(exp(-2 * abs(r))) - log(2)) + lambda * sum(d2^2)
}
smooth_gr <- function(theta) {
  d2 <- diff(theta, differences = 2)
  # The penalty's gradient: 2 * lambda * D'D theta, D the second differences.
  pen <- c(d2, 0, 0) - 2 * c(0, d2, 0) + c(0, 0, d2)
  -tanh(readings - theta) + 2 * lambda * pen
}
counted <- function(f) { force(f); calls <- 0L
  list(f = function(x) { calls <<- calls + 1L; f(x) }, n = function() calls) }
run_large <- function(method, control = list()) {
  cf <- counted(smooth_fn); cg <- counted(smooth_gr)
  secs <- system.time(fit <- if (method == "L-BFGS-B") {
    optim(readings, cf$f, cg$f, method = "L-BFGS-B")
  } else {
    trelmo(readings, cf$f, cg$f, control = control)
  })[["elapsed"]]
  list(fit = fit, row = data.frame(method = method, value = fit$value, `calls of fn` = cf$n(),
                                   `calls of gr` = cg$n(), seconds = secs,
                                   `max |gradient|` = max(abs(smooth_gr(fit$par))),
                                   check.names = FALSE))
}
lb <- run_large("L-BFGS-B")
tr <- run_large("trelmo")
# L-BFGS-B stops on a small relative reduction of the value; trelmo on the
# gradient (grtol = 1e-6). The third row stops trelmo at the gradient
# L-BFGS-B ended with, to compare the two at the same accuracy.
same <- run_large(sprintf("trelmo, grtol %.1e", lb$row[["max |gradient|"]]),
                  list(grtol = lb$row[["max |gradient|"]]))
print(rbind(lb$row, tr$row, same$row), row.names = FALSE, digits = 4)
cat(sprintf("\ntrelmo ran the limited form with %d pairs (result$memory): %s\n", tr$fit$memory,
            tr$fit$message))

cat("\n== An lme4 fit on 250,000 simulated rows: the gradient's differences on two workers\n\n")
# Four correlated random effects per group, 10 covariance parameters: each
# gradient trelmo differences costs 10 calls of the deviance, which do not
# depend on each other. control$parallel evaluates them on the future plan
# (here two multisession workers), with the same result to the last bit.
# Whether it saves time depends on the machine: a worker holding a model
# this large pays for each future in its garbage collector, which about
# cancels the gain on two cores (README, "Expensive objectives").
# The deviance function (and its model data) travels to each worker once
# per fit. No fit computes the Hessian afterwards (calc.derivs = FALSE), so
# the seconds are the optimizer's and the model's construction.
if (requireNamespace("lme4", quietly = TRUE) && requireNamespace("future", quietly = TRUE)) {
  set.seed(4)
  rows <- 250000
  grp <- factor(sample(rows / 100, rows, replace = TRUE))
  X <- matrix(rnorm(rows * 3), rows)
  effects <- matrix(rnorm(nlevels(grp) * 4), ncol = 4) %*%
    chol(matrix(c(1, .3, .2, 0, .3, 1, .1, .2, .2, .1, 1, .3, 0, .2, .3, 1), 4))
  lmm_data <- data.frame(y = drop(1 + X %*% c(0.5, -0.3, 0.2) +
                                    rowSums(cbind(1, X) * effects[grp, ]) + rnorm(rows)),
                         x1 = X[, 1], x2 = X[, 2], x3 = X[, 3], grp)
  lmm <- function(optimizer, optCtrl = list()) {
    secs <- system.time(fm <- lme4::lmer(
      y ~ x1 + x2 + x3 + (1 + x1 + x2 + x3 | grp), lmm_data,
      control = lme4::lmerControl(optimizer = optimizer, optCtrl = optCtrl,
                                  calc.derivs = FALSE)))[["elapsed"]]
    list(fit = fm, row = data.frame(REML = lme4::REMLcrit(fm),
                                    `calls of the deviance` = fm@optinfo$feval,
                                    seconds = secs, check.names = FALSE))
  }
  default <- lmm("nloptwrap")
  sequential <- lmm(trelmo_lme4)
  old_plan <- future::plan("multisession", workers = 2)
  # Start the workers, and load trelmor and lme4 on each, before the clock
  # starts, as in a session that set its plan once (each future is held
  # long enough for the other to find the other worker).
  invisible(lapply(lapply(1:2, function(i) future::future({
    loadNamespace("trelmor")
    loadNamespace("lme4")
    Sys.sleep(0.5)
  })), future::value))
  two <- lmm(trelmo_lme4, list(parallel = TRUE))
  future::plan(old_plan)
  lmm_rows <- rbind(default$row, sequential$row, two$row)
  print(cbind(optimizer = c("lme4's default (nloptwrap)", "trelmo_lme4, sequential",
                            "trelmo_lme4, parallel = TRUE, 2 workers"), lmm_rows),
        row.names = FALSE, digits = 10)
  cat(sprintf(paste0("\nthe two trelmo fits give the same theta to the last bit: %s; ",
                     "two workers took %.2f of the sequential fit's time\n"),
              identical(lme4::getME(sequential$fit, "theta"), lme4::getME(two$fit, "theta")),
              two$row$seconds / sequential$row$seconds))
}
