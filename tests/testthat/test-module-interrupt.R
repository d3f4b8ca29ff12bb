# Interrupts and time limits during a long run end it with R's own
# condition, and leave the module ready for the next call.

# An objective that takes a while per call, so that the run outlasts a limit.
mod_slow <- function(seconds) {
  function(x) {
    t0 <- proc.time()[["elapsed"]]
    while (proc.time()[["elapsed"]] - t0 < seconds) NULL
    mod_rosen_fn(x)
  }
}

test_that("an elapsed-time limit ends a long run with R's error", {
  # Under valgrind R does not enforce an elapsed-time limit during R code
  # reliably: a plain R loop of 200 busy 0.02 s calls under
  # setTimeLimit(elapsed = 0.5) ran its 28 s to the end there. The limit is
  # R's to enforce, so the valgrind job leaves this test to the plain run.
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"),
          "R does not enforce elapsed-time limits reliably under valgrind")
  ctrl <- mod_control(maxeval = 100000L, grtol = 1e-300, xtol = 1e-300)
  on.exit(setTimeLimit(), add = TRUE)
  setTimeLimit(elapsed = 0.5)
  err <- tryCatch(.Call(mod_fngr, c(-1.2, 1), mod_slow(0.02), mod_rosen_fn, FALSE, ctrl),
                  error = function(e) e)
  setTimeLimit()
  expect_s3_class(err, "error")
  expect_false(inherits(err, "C++Error"))
  expect_match(conditionMessage(err), "elapsed time limit")
  expect_normal_run()
})

test_that("an interrupt raised inside fn ends the run as an interrupt", {
  skip_on_os("windows")
  calls <- 0
  fn <- function(x) {
    calls <<- calls + 1
    if (calls == 3) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(2)
    }
    mod_rosen_fn(x)
  }
  cond <- tryCatch(.Call(mod_fngr, c(-1.2, 1), fn, mod_rosen_gr, TRUE, mod_control()),
                   interrupt = function(c) c)
  expect_s3_class(cond, "interrupt")
  expect_identical(calls, 3)
  expect_normal_run()
  fdf_calls <- 0
  fdf <- function(x) {
    fdf_calls <<- fdf_calls + 1
    if (fdf_calls == 2) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(2)
    }
    mod_rosen_fdf(x)
  }
  cond <- tryCatch(.Call(mod_fdf, c(-1.2, 1), fdf, mod_control()), interrupt = function(c) c)
  expect_s3_class(cond, "interrupt")
  expect_normal_run()
})

test_that("an interrupt noticed by a compiled objective ends the run as an interrupt", {
  skip_on_os("windows")
  cb <- mod_callbacks()
  cond <- tryCatch(.Call(mod_xptr, c(1, 2, 3), cb$interrupting_objective(2L), mod_control()),
                   interrupt = function(c) c)
  expect_s3_class(cond, "interrupt")
  expect_normal_run()
})

test_that("time limits stop compiled runs and the check of a given inverse Hessian", {
  cb <- mod_callbacks()
  on.exit(setTimeLimit(), add = TRUE)
  limited <- function(expr) {
    setTimeLimit(elapsed = 0.3)
    err <- tryCatch(expr, error = function(e) e)
    setTimeLimit()
    list(err = err)
  }
  # No R code runs in a compiled run; the core asks R between iterations
  # and inside its matrix loops. This run would go on for its whole budget.
  n <- 2000L
  budget <- 100000000L
  run <- limited(.Call(mod_xptr, rep(0, n), cb$endless_objective(), mod_control(maxeval = budget)))
  expect_match(conditionMessage(run$err), "elapsed time limit")
  expect_gt(cb$endless_calls(), 0)
  expect_lt(cb$endless_calls(), budget)
  # The positive-definiteness check of a large given matrix: O(n^3) work
  # before the first evaluation.
  n <- 2500L
  ih <- numeric(n * (n + 1) / 2)
  ih[cumsum(c(1, n:2))] <- 1
  check <- limited(.Call(mod_xptr, rep(1, n), cb$endless_objective(),
                         mod_control(invhessian_lt = ih, maxeval = 1L)))
  expect_match(conditionMessage(check$err), "elapsed time limit")
  expect_identical(cb$endless_calls(), 0)  # stopped inside the check
  expect_normal_run()
})

test_that("trelmor::check_interrupt() in a compiled objective ends a run with R's condition", {
  skip_on_os("windows")
  cb <- mod_callbacks()
  on.exit(setTimeLimit(), add = TRUE)
  # Each evaluation would poll for 5 s: the limit or the interrupt is met
  # inside the first one, never by the run's own check.
  cases <- expand.grid(made = c(TRUE, FALSE), interrupt = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    made <- cases$made[i]
    interrupt <- cases$interrupt[i]
    label <- sprintf("made %s, interrupt %s", made, interrupt)
    objective <- cb$polling_objective(5, interrupt, made)
    setTimeLimit(elapsed = 0.3)
    cond <- tryCatch(trelmo(c(1, 2), objective), error = function(e) e,
                     interrupt = function(c) c)
    setTimeLimit()
    if (interrupt) {
      expect_s3_class(cond, "interrupt")
    } else {
      # The time limit's own error, which tryCatch(error = ) sees.
      expect_s3_class(cond, "simpleError")
      expect_false(inherits(cond, "C++Error"), label = label)
      expect_match(conditionMessage(cond), "elapsed time limit", label = label)
    }
    expect_normal_run()
  }
})
