# Values that are not numbers: a NaN anywhere in the gradient rules out the
# gradient stop, a NaN value at the start or a NaN slope stops the run with
# code 4, and the objective is never called at a point made from a NaN.

no_nan_points <- function(f) {
  function(x) {
    if (anyNA(x)) stop("called at a point with NaN: ", paste(x, collapse = ", "))
    f(x)
  }
}

test_that("a NaN gradient component never gives convergence and is never stepped along", {
  fn <- no_nan_points(function(x) sum((x - 3)^2))
  gr_cases <- list(
    second = function(x) c(0, NaN),
    first = function(x) c(NaN, 0),
    later = function(x) if (x[1] == 0) c(2 * (x[1] - 3), 2 * (x[2] - 3)) else c(1, NaN))
  for (nm in names(gr_cases)) {
    gr <- gr_cases[[nm]]
    r <- trelmo(c(0, 0), fn, gr)
    expect_identical(r$code, 4L, info = nm)
    expect_identical(r$convergence, 52L, info = nm)
    expect_true(is.na(r$info$maxgradient), info = nm)
    expect_match(r$message, "not finite", info = nm)
    f <- trelmo_fdf(c(0, 0), function(x) list(f = fn(x), g = gr(x)))
    expect_identical(f$code, 4L, info = nm)
    expect_identical(f$convergence, 52L, info = nm)
  }
})

test_that("central differences at the edge of a NaN region do not report convergence", {
  # Defined for x[2] >= 5 only; at (0, 5) the central difference in x[2]
  # reaches into the NaN region while the one in x[1] is exactly 0.
  edge <- function(x) if (x[2] < 5) NaN else x[1]^2 + x[2]^2
  r <- trelmo(c(0, 5), edge, control = list(grad = "central"))
  expect_identical(r$code, 4L)
  expect_identical(r$convergence, 52L)
})

test_that("a NaN value at the start stops at once; the R functions call it an error", {
  # The optimizer's rule, through the routines: code 4 after one evaluation,
  # also with a zero gradient.
  calls <- 0L
  fn <- function(x) { calls <<- calls + 1L; NaN }
  r <- .Call(mod_fngr, c(1, 2), fn, function(x) c(0, 0), TRUE, mod_control())
  expect_identical(c(r$convergence, r$neval, calls), c(4L, 1L, 1L))
  r <- .Call(mod_fdf, c(1, 2), function(x) list(f = NaN, g = c(0, 0)), mod_control())
  expect_identical(c(r$convergence, r$neval), c(4L, 1L))
  # As in optim(), a start where the objective is not finite is an error.
  expect_error(trelmo(c(1, 2), function(x) NaN, function(x) c(0, 0)),
               "fn is not finite at par (the value is NaN)", fixed = TRUE)
  expect_error(trelmo_fdf(c(1, 2), function(x) list(f = Inf, g = c(0, 0))),
               "fdf is not finite at par (the value is Inf)", fixed = TRUE)
  expect_error(trelmo_optim(c(1, 2), function(x) NA_real_), "fn is not finite at par")
})
