# Fits whose first-order tests are met where the fit goes on downhill, each
# with the client's default optimizer and with trelmo's drop-in (check_minimum
# on, and off for comparison): the criterion against the default's, the calls
# of the objective (and gradient), the verdict. Writes same_optimum.md and
# headline_same_optimum.txt to the output folder.
# Usage: Rscript bench/same_optimum.R OUT
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
suppressMessages({
  library(lme4)
  library(glmmTMB)
})

rows <- list()
add <- function(fit, route, criterion, calls, verdict) {
  rows[[length(rows) + 1L]] <<- data.frame(fit = fit, route = route, criterion = criterion,
                                            calls = calls, verdict = verdict)
}

# lmer, a variance the first step puts on its limit.
suppressWarnings(RNGkind("Mersenne-Twister", "Inversion", "Rounding"))
set.seed(101)
d <- data.frame(resp = runif(100), var1 = factor(sample(1:5, 100, TRUE)), var2 = runif(100),
                var3 = factor(sample(1:5, 100, TRUE)))
RNGkind("default", "default", "default")
form <- resp ~ 0 + var1 + var1:var2 + (1 | var3)
lmer_fit <- function(route, ctrl) {
  m <- suppressMessages(suppressWarnings(lmer(form, d, control = ctrl)))
  add("lmer, variance at its limit", route, REMLcrit(m), m@optinfo$feval,
      paste(m@optinfo$conv$opt, if (!is.null(m@optinfo$message)) m@optinfo$message))
}
lmer_fit("lme4 default", lmerControl())
lmer_fit("trelmo_lme4", lmerControl(optimizer = trelmo_lme4))
lmer_fit("trelmo_lme4, check_minimum = FALSE",
         lmerControl(optimizer = trelmo_lme4, optCtrl = list(check_minimum = FALSE)))

# glmer on cbpp: the criterion is -2 log-likelihood (lme4's deviance() is
# the conditional one, which moves with the conditional modes).
cb <- cbind(incidence, size - incidence) ~ period + (1 | herd)
for (route in c("lme4 default", "trelmo_lme4")) {
  ctrl <- if (route == "trelmo_lme4") glmerControl(optimizer = trelmo_lme4) else glmerControl()
  m <- glmer(cb, cbpp, family = binomial, control = ctrl)
  add("glmer cbpp (-2 log-likelihood)", route, -2 * as.double(logLik(m)), m@optinfo$feval,
      paste(m@optinfo$conv$opt, if (!is.null(m@optinfo$message)) m@optinfo$message))
}

# lmer with an observation-level variance the residual absorbs: a flat
# criterion.
ss <- transform(sleepstudy, obs = seq_along(Days))
flat_ctrl <- function(...) lmerControl(..., check.nobs.vs.nlev = "ignore",
                                       check.nobs.vs.nRE = "ignore", check.nobs.vs.rankZ = "ignore")
for (route in c("lme4 default", "trelmo_lme4")) {
  ctrl <- if (route == "trelmo_lme4") flat_ctrl(optimizer = trelmo_lme4) else flat_ctrl()
  m <- suppressMessages(suppressWarnings(lmer(Reaction ~ 1 + Days + (1 | obs), ss, control = ctrl)))
  add("lmer, flat criterion", route, REMLcrit(m), m@optinfo$feval,
      paste(m@optinfo$conv$opt, if (!is.null(m@optinfo$message)) m@optinfo$message))
}

# glmmTMB, two fits where a log-SD runs to a plateau.
fs <- transform(lme4::sleepstudy, fDays = cut(Days, c(0, 3, 6, 10), right = FALSE))
fs2 <- transform(fs, row = factor(seq_along(Days)))
tmb_fits <- list(
  "glmmTMB, nested random effects" = list(Reaction ~ Days + (1 | Subject/fDays), fs),
  "glmmTMB, AR(1) with a second term" =
    list(Reaction ~ 1 + (1 | Subject) + ar1(row + 0 | Subject), fs2))
for (name in names(tmb_fits)) {
  f <- tmb_fits[[name]]
  routes <- list(
    "nlminb (default)" = glmmTMBControl(),
    trelmo_nlminb = glmmTMBControl(optimizer = trelmo_nlminb),
    "trelmo_nlminb, check_minimum = FALSE" =
      glmmTMBControl(optimizer = trelmo_nlminb, optCtrl = list(check_minimum = FALSE)),
    "trelmo_nlminb, second_start = FALSE" =
      glmmTMBControl(optimizer = trelmo_nlminb, optCtrl = list(second_start = FALSE)))
  for (route in names(routes)) {
    m <- suppressWarnings(glmmTMB(f[[1]], f[[2]], control = routes[[route]]))
    ev <- m$fit$evaluations
    add(name, route, 2 * m$fit$objective, sum(ev),
        paste(m$fit$convergence, m$fit$message))
  }
}

res <- do.call(rbind, rows)
res$difference <- ave(res$criterion, res$fit, FUN = function(v) v - v[1L])
md <- c("# Fits that first-order tests call converged too early", "",
        "Criterion: lmer's REML criterion, glmmTMB's deviance (2 x objective); difference from",
        "the client's default (negative: lower). Calls: the objective's calls (lme4's feval,",
        "glmmTMB's function + gradient evaluations).", "",
        "| fit | route | criterion | difference | calls | verdict |", "|---|---|---|---|---|---|",
        sprintf("| %s | %s | %.6f | %.3g | %d | %s |", res$fit, res$route, res$criterion,
                res$difference, as.integer(res$calls), gsub("\\|", "/", res$verdict)))
write_table(md, "same_optimum.md")
tr <- res[res$route %in% c("trelmo_lme4", "trelmo_nlminb"), ]
write_headline(sprintf("headline: same optimum: %d of %d client fits at or below the default's criterion (1e-6 relative)",
                       sum(tr$difference <= 1e-6 * abs(tr$criterion - tr$difference)), nrow(tr)),
               "headline_same_optimum.txt")
