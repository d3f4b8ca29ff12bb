# Fits whose first-order tests were met where the fit goes on downhill: a
# variance at its limit with a zero derivative (lme4) and a log-SD on a
# plateau (glmmTMB). Each ends where the client's default optimizer ends,
# or lower, and says what it checked; profiling goes through too.

client_fits_skipped <- function() {
  # R code of the client packages around the routine the rest covers
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "client fits under valgrind")
}

test_that("lmer: a variance that the first step puts on its limit ends at lme4's optimum", {
  client_fits_skipped()
  skip_if_not_installed("lme4")
  suppressWarnings(RNGkind("Mersenne-Twister", "Inversion", "Rounding"))
  on.exit(RNGkind("default", "default", "default"))
  set.seed(101)
  d <- data.frame(resp = runif(100), var1 = factor(sample(1:5, 100, TRUE)), var2 = runif(100),
                  var3 = factor(sample(1:5, 100, TRUE)))
  form <- resp ~ 0 + var1 + var1:var2 + (1 | var3)
  ref <- lme4::lmer(form, d)
  fit <- lme4::lmer(form, d, control = lme4::lmerControl(optimizer = trelmo_lme4))
  expect_lte(lme4::REMLcrit(fit), lme4::REMLcrit(ref) * (1 + 1e-6))
  expect_equal(lme4::getME(fit, "theta"), lme4::getME(ref, "theta"), tolerance = 1e-3)
  expect_identical(fit@optinfo$conv$opt, 0L)
  # Without the check the run stops on the limit, as it did.
  off <- suppressMessages(lme4::lmer(form, d, control = lme4::lmerControl(
    optimizer = trelmo_lme4, optCtrl = list(check_minimum = FALSE))))
  expect_gt(lme4::REMLcrit(off), lme4::REMLcrit(ref) + 1e-3)
})

test_that("lmer fits profile and give confidence intervals as with lme4's default", {
  client_fits_skipped()
  skip_if_not_installed("lme4")
  ctrl <- lme4::lmerControl(optimizer = trelmo_lme4)
  fit <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy, control = ctrl)
  ref <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy)
  # A default fit refitted with trelmo, as allFit() refits one
  refit <- stats::update(ref, control = ctrl)
  expect_equal(lme4::REMLcrit(refit), lme4::REMLcrit(ref), tolerance = 1e-8)
  ci <- suppressMessages(stats::confint(fit, method = "profile"))
  ci_ref <- suppressMessages(stats::confint(ref, method = "profile"))
  expect_equal(ci, ci_ref, tolerance = 1e-3)
})

test_that("glmmTMB: a log-SD left on a plateau goes on to nlminb's optimum", {
  client_fits_skipped()
  skip_if_not_installed("glmmTMB")
  skip_if_not_installed("lme4")
  fs <- transform(lme4::sleepstudy, fDays = cut(Days, c(0, 3, 6, 10), right = FALSE))
  form <- Reaction ~ Days + (1 | Subject/fDays)
  ref <- glmmTMB::glmmTMB(form, fs)
  fit <- glmmTMB::glmmTMB(form, fs, control = glmmTMB::glmmTMBControl(optimizer = trelmo_nlminb))
  expect_lte(fit$fit$objective, ref$fit$objective * (1 + 1e-6))
  expect_identical(fit$fit$convergence, 0L)
  expect_true(is.finite(stats::logLik(fit)))
  # glmmTMB evaluates a model at given values with eval.max = 0, and warns
  # (as with nlminb) that it did not converge
  at <- suppressWarnings(glmmTMB::glmmTMB(form, fs, control = glmmTMB::glmmTMBControl(
    optimizer = trelmo_nlminb, optCtrl = list(eval.max = 0))))
  expect_identical(at$fit$iterations, 0L)
  expect_identical(at$fit$convergence, 1L)
  # A parameter mapped to a fixed value leaves the others to fit.
  mapped <- function(...) glmmTMB::glmmTMB(Reaction ~ Days + (1 | Subject), lme4::sleepstudy,
                                           map = list(theta = factor(NA)),
                                           start = list(theta = log(20)), ...)
  m_ref <- mapped()
  m_fit <- mapped(control = glmmTMB::glmmTMBControl(optimizer = trelmo_nlminb))
  expect_lte(m_fit$fit$objective, m_ref$fit$objective * (1 + 1e-6))
  expect_true(is.finite(stats::logLik(m_fit)))
})

test_that("glmmTMB: a dense run that ends where the objective is rough starts again and reaches nlminb's optimum", {
  client_fits_skipped()
  skip_if_not_installed("glmmTMB")
  skip_if_not_installed("lme4")
  fs <- transform(lme4::sleepstudy, fDays = cut(Days, c(0, 3, 6, 10), right = FALSE),
                  row = factor(seq_along(Days)))
  form <- Reaction ~ 1 + (1 | Subject) + ar1(row + 0 | Subject)
  ref <- glmmTMB::glmmTMB(form, fs)
  # Lower than nlminb's end, where the subject SD goes on towards 0 (the
  # AR(1) term takes it over): glmmTMB warns of the singular Hessian there.
  fit <- suppressWarnings(glmmTMB::glmmTMB(form, fs, control = glmmTMB::glmmTMBControl(
    optimizer = trelmo_nlminb)))
  expect_lte(fit$fit$objective, ref$fit$objective * (1 + 1e-6))
  expect_identical(fit$fit$convergence, 0L)
  expect_match(fit$fit$message, "second start", fixed = TRUE)
  # Without it the dense form's run ends rough, and says so.
  off <- suppressWarnings(glmmTMB::glmmTMB(form, fs, control = glmmTMB::glmmTMBControl(
    optimizer = trelmo_nlminb, optCtrl = list(second_start = FALSE))))
  expect_gt(off$fit$objective, ref$fit$objective + 1)
  expect_false(identical(off$fit$convergence, 0L))
})

test_that("glmer and a flat lmer criterion end at the default's criterion or lower", {
  client_fits_skipped()
  skip_if_not_installed("lme4")
  f <- cbind(incidence, size - incidence) ~ period + (1 | herd)
  ref <- lme4::glmer(f, lme4::cbpp, family = stats::binomial)
  fit <- lme4::glmer(f, lme4::cbpp, family = stats::binomial,
                     control = lme4::glmerControl(optimizer = trelmo_lme4))
  expect_lte(-2 * as.double(stats::logLik(fit)), -2 * as.double(stats::logLik(ref)) * (1 + 1e-6))
  # An observation-level variance the residual absorbs: the criterion does
  # not depend on it, and the fit ends with the default's criterion.
  ss <- transform(lme4::sleepstudy, obs = seq_along(Days))
  ctrl <- function(...) lme4::lmerControl(..., check.nobs.vs.nlev = "ignore",
                                          check.nobs.vs.nRE = "ignore",
                                          check.nobs.vs.rankZ = "ignore")
  flat_ref <- suppressMessages(lme4::lmer(Reaction ~ 1 + Days + (1 | obs), ss, control = ctrl()))
  flat <- suppressMessages(suppressWarnings(lme4::lmer(Reaction ~ 1 + Days + (1 | obs), ss,
                                                       control = ctrl(optimizer = trelmo_lme4))))
  expect_equal(lme4::REMLcrit(flat), lme4::REMLcrit(flat_ref), tolerance = 1e-10)
})
