test_that("logistic regression by maximum likelihood matches glm()", {
  X <- cbind(1, infert$spontaneous, infert$induced)
  y <- infert$case
  nll <- function(b) {
    eta <- drop(X %*% b)
    sum(log1p(exp(eta)) - y * eta)
  }
  grad <- function(b) {
    p <- plogis(drop(X %*% b))
    drop(crossprod(X, p - y))
  }
  r <- trelmo(c(0, 0, 0), nll, grad, control = list(grtol = 1e-8))
  g <- glm(case ~ spontaneous + induced, family = binomial, data = infert)
  expect_equal(unname(r$par), unname(coef(g)), tolerance = 1e-6)
})
