# The R-function routine: fn with gr, or finite differences of fn.

test_that("failures during a run of fn and gr", {
  start <- c(1, 2)
  run <- function(fn, gr, has_gr = TRUE) list(start, fn, gr, has_gr, mod_control())
  expect_error_table(mod_fngr, list(
    mod_case("empty par before any key", list(numeric(), mod_sumsq, mod_sumsq_gr, TRUE, NULL),
             "Rcpp::exception", "par must have length >= 1"),
    mod_case("fn gives two numbers", run(function(x) c(1, 2), mod_sumsq_gr),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("fn gives nothing", run(function(x) NULL, mod_sumsq_gr),
             "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    mod_case("fn gives a string", run(function(x) "1", mod_sumsq_gr),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("fn gives two numbers to a difference", run(function(x) x, mod_sumsq_gr, FALSE),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("gr too long", run(mod_sumsq, function(x) c(x, 0)),
             "Rcpp::exception", "gradient function must return a numeric vector of length 2"),
    mod_case("gr too short", run(mod_sumsq, function(x) 1),
             "Rcpp::exception", "gradient function must return a numeric vector of length 2"),
    mod_case("gr gives strings", run(mod_sumsq, function(x) c("1", "2")),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("gr gives a list", run(mod_sumsq, function(x) as.list(x)),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=list; target=double]."),
    mod_case("error in fn", run(function(x) stop("fn broke"), mod_sumsq_gr),
             "simpleError", "fn broke"),
    mod_case("error in a difference", run(function(x) if (x[2] != 2) stop("fd broke") else 1,
                                          mod_sumsq_gr, FALSE),
             "simpleError", "fd broke"),
    mod_case("error in gr", run(mod_sumsq, function(x) stop("gr broke")),
             "simpleError", "gr broke")
  ))
})

test_that("central differences: the worked example, points and call counts", {
  rec <- mod_recorder(mod_sumsq)
  # grtol 10 stops the run at its first evaluation, whose gradient is then
  # reported through maxgradient.
  r <- .Call(mod_fngr, c(1, 2), rec$fun, mod_sumsq, FALSE,
             mod_control(gradstep = c(0, 0.5), grad_type = 0L, grtol = 10))
  expect_identical(r$neval, 1L)
  expect_identical(r$maxgradient, 4)
  expect_identical(rec$values, list(c(1, 2), c(1.5, 2), c(0.5, 2), c(1, 2.5), c(1, 1.5)))
  # g = (2, 4) exactly: with the components swapped the largest is still 4,
  # and with the second at zero the first one shows.
  r <- .Call(mod_fngr, c(1, 0), mod_sumsq, mod_sumsq, FALSE,
             mod_control(gradstep = c(0, 0.5), grad_type = 0L, grtol = 10))
  expect_identical(r$maxgradient, 2)
})

test_that("forward differences: the worked example, points and call counts", {
  rec <- mod_recorder(mod_sumsq)
  r <- .Call(mod_fngr, c(1, 2), rec$fun, mod_sumsq, FALSE,
             mod_control(gradstep = c(0, 0.5), grad_type = 1L, grtol = 10))
  expect_identical(r$neval, 1L)
  expect_identical(r$maxgradient, 4.5)
  expect_identical(rec$values, list(c(1, 2), c(1.5, 2), c(1, 2.5)))
  r <- .Call(mod_fngr, c(1, 0), mod_sumsq, mod_sumsq, FALSE,
             mod_control(gradstep = c(0, 0.5), grad_type = 1L, grtol = 10))
  expect_identical(r$maxgradient, 2.5)
})

test_that("the step is |xi| * h_rel + h_abs, exactly h_abs at zero", {
  rec <- mod_recorder(mod_sumsq)
  .Call(mod_fngr, c(-2, 0), rec$fun, mod_sumsq, FALSE,
        mod_control(gradstep = c(0.25, 0.5, 99), grad_type = 0L, grtol = 1e300))
  expect_identical(rec$values, list(c(-2, 0), c(-1, 0), c(-3, 0), c(-2, 0.5), c(-2, -0.5)))
})

test_that("only grad_type 1 selects forward differences", {
  calls_per_eval <- function(grad_type) {
    calls <- 0
    fn <- function(x) {
      calls <<- calls + 1
      mod_sumsq(x)
    }
    r <- .Call(mod_fngr, c(1, 2, 3), fn, fn, FALSE, mod_control(grad_type = grad_type))
    calls / r$neval
  }
  expect_identical(calls_per_eval(1L), 4)
  expect_identical(calls_per_eval(1.5), 4)
  expect_identical(calls_per_eval(TRUE), 4)
  for (central in list(0L, 2L, -1L, NA, NA_integer_, 3.5)) {
    expect_identical(calls_per_eval(central), 7, label = deparse(central))
  }
})

# Gradients by the differences' own formulas, computed in R.
mod_fd_gradient <- function(fn, gradstep, forward) {
  function(x) {
    f <- fn(x)
    g <- numeric(length(x))
    for (i in seq_along(x)) {
      h <- abs(x[i]) * gradstep[1] + gradstep[2]
      xp <- x
      xp[i] <- x[i] + h
      if (forward) {
        g[i] <- (fn(xp) - f) / h
      } else {
        xm <- x
        xm[i] <- x[i] - h
        g[i] <- (fn(xp) - fn(xm)) / (h + h)
      }
    }
    g
  }
}

test_that("whole difference runs equal runs given the same gradient in R", {
  gradstep <- c(1e-7, 1e-9)
  for (grad_type in c(0L, 1L)) {
    ctrl <- mod_control(gradstep = gradstep, grad_type = grad_type)
    fd <- .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_fn, FALSE, ctrl)
    given <- .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn,
                   mod_fd_gradient(mod_rosen_fn, gradstep, grad_type == 1L), TRUE, ctrl)
    expect_identical(fd, given)
    expect_gt(fd$neval, 10L)
  }
})

test_that("gradstep may be integer or logical, and only two elements count", {
  ctrl <- function(gradstep) mod_control(gradstep = gradstep, grad_type = 1L)
  run <- function(gradstep) .Call(mod_fngr, c(3, -1), mod_sumsq, mod_sumsq, FALSE, ctrl(gradstep))
  expect_identical(run(c(0L, 1L)), run(c(0, 1)))
  expect_identical(run(c(FALSE, TRUE)), run(c(0, 1)))
  expect_identical(run(c(0, 1, 5)), run(c(0, 1)))
})

test_that("gradstep, grad_type and stepmax are required even with a gradient", {
  ctrl <- mod_control()
  ctrl$grad_type <- NULL
  expect_module_error(.Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE, ctrl),
                      "Rcpp::index_out_of_bounds", "Index out of bounds: [index='grad_type'].")
  expect_module_error(.Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                            mod_control(gradstep = 1)),
                      "Rcpp::exception", "gradstep must have length 2")
})

test_that("gr may return any numeric type of length n", {
  r_int <- .Call(mod_fngr, c(3, -2), mod_sumsq, function(x) as.integer(2 * x), TRUE,
                 mod_control(grtol = 1e300))
  expect_identical(r_int$maxgradient, 6)
  r_lgl <- .Call(mod_fngr, c(3, -2), mod_sumsq, function(x) c(TRUE, FALSE), TRUE,
                 mod_control(grtol = 1e300))
  expect_identical(r_lgl$maxgradient, 1)
})

test_that("a vector that fn or gr keeps never changes afterwards", {
  rec_fn <- mod_recorder(mod_rosen_fn)
  rec_gr <- mod_recorder(mod_rosen_gr)
  r <- .Call(mod_fngr, c(-1.2, 1), rec_fn$fun, rec_gr$fun, TRUE, mod_control())
  expect_length(rec_fn$objects, r$neval)
  expect_length(rec_gr$objects, r$neval)
  # Every kept argument still holds the point it was called with, as the
  # copies taken at the time show.
  expect_identical(rec_fn$objects, rec_fn$values)
  expect_identical(rec_gr$objects, rec_gr$values)
  expect_identical(rec_gr$values, rec_fn$values)
  expect_false(identical(rec_fn$values[[1]], rec_fn$values[[r$neval]]))

  # Finite differences: the point and each perturbed point, kept or not.
  for (grad_type in c(1L, 2L)) {
    rec <- mod_recorder(mod_sumsq)
    .Call(mod_fngr, c(1, 2), rec$fun, rec$fun, FALSE,
          mod_control(gradstep = c(0, 0.5), grtol = 10, grad_type = grad_type))
    expect_identical(rec$objects, rec$values)
    expect_identical(rec$values[[1]], c(1, 2))
    expect_identical(rec$values[[2]], c(1.5, 2))
  }
})

test_that("a compiled fn that writes into its argument still sees every point meant", {
  cb <- mod_callbacks()
  # The same values from R, which never writes into its argument.
  mod_shifted <- function(x) {
    s <- 0
    for (xi in x) {
      d <- xi - 1
      s <- s + d * d
    }
    s
  }
  shifted_gr <- function(x) 2 * (x - 1)
  # Differences change one coordinate between calls, and gr is called after
  # fn on the same point: both used to see what fn had left in the vector.
  cases <- list(
    forward = list(gr = NULL, grad_type = 1L),
    central = list(gr = NULL, grad_type = 0L),
    gradient = list(gr = shifted_gr, grad_type = 0L))
  for (label in names(cases)) {
    case <- cases[[label]]
    has_gr <- !is.null(case$gr)
    ctrl <- mod_control(grad_type = case$grad_type)
    writing <- .Call(mod_fngr, c(5, 5), cb$shifting_sumsq,
                     if (has_gr) case$gr else mod_shifted, has_gr, ctrl)
    sound <- .Call(mod_fngr, c(5, 5), mod_shifted, if (has_gr) case$gr else mod_shifted,
                   has_gr, ctrl)
    expect_identical(writing, sound, label = label)
    expect_equal(writing$par, c(1, 1), tolerance = 1e-5, label = label)
  }
})

test_that("a function that caches on its last argument gets the right values", {
  # The usual pattern: keep the last x, and recompute only when x changed.
  cached <- function(f) {
    last_x <- NULL
    last_v <- NULL
    function(x) {
      if (!identical(x, last_x)) {
        last_x <<- x
        last_v <<- f(x)
      }
      last_v
    }
  }
  for (gr in list(mod_rosen_gr, NULL)) {
    has_gr <- !is.null(gr)
    ref <- .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, if (has_gr) gr else mod_rosen_fn, has_gr,
                 mod_control())
    got <- .Call(mod_fngr, c(-1.2, 1), cached(mod_rosen_fn),
                 if (has_gr) cached(gr) else mod_rosen_fn, has_gr, mod_control())
    expect_identical(got, ref)
  }
  fdf_ref <- .Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, mod_control())
  expect_identical(.Call(mod_fdf, c(-1.2, 1), cached(mod_rosen_fdf), mod_control()), fdf_ref)
})

test_that("a run can start another run from inside fn", {
  inner_runs <- 0L
  # The value at x is the minimum over y of (y - x1)^2 + (y - x2)^2 + 1 + sumsq(x)
  # found by an inner minimization, so the outer run sees inner results.
  fn <- function(x) {
    inner_runs <<- inner_runs + 1L
    inner <- .Call(mod_fngr, 0, function(y) (y - x[1]) * (y - x[1]) + (y - x[2]) * (y - x[2]),
                   function(y) 2 * (y - x[1]) + 2 * (y - x[2]), TRUE, mod_control())
    inner$value + mod_sumsq(x)
  }
  gr <- function(x) {
    d <- x[1] - x[2]
    c(d + 2 * x[1], -d + 2 * x[2])
  }
  r <- .Call(mod_fngr, c(1, -2), fn, gr, TRUE, mod_control())
  expect_identical(r$convergence, 1L)
  expect_identical(inner_runs, r$neval)
  expect_equal(r$par, c(0, 0), tolerance = 1e-6)
  expect_normal_run()
})
