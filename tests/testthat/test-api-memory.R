# The limited-memory form through the R functions: the default by size, the
# setting on every route, warm starts from pairs, limits, and bad settings.

ext_rosen_fn <- function(x) {
  i <- seq(1L, length(x), 2L)
  sum(100 * (x[i + 1L] - x[i]^2)^2 + (1 - x[i])^2)
}
ext_rosen_gr <- function(x) {
  i <- seq(1L, length(x), 2L)
  a <- x[i + 1L] - x[i]^2
  g <- numeric(length(x))
  g[i] <- -400 * x[i] * a - 2 * (1 - x[i])
  g[i + 1L] <- 200 * a
  g
}
ext_rosen_start <- function(n) rep(c(-1.2, 1), n / 2)

test_that("the form follows the size unless memory is given, and the result says which ran", {
  cases <- list(list(n = 2, control = list(), memory = 0L),
                list(n = 8, control = list(), memory = 0L),
                list(n = 10, control = list(), memory = 20L),
                list(n = 40, control = list(memory = 0), memory = 0L),
                list(n = 4, control = list(memory = 3), memory = 3L))
  for (case in cases) {
    r <- trelmo(ext_rosen_start(case$n), ext_rosen_fn, ext_rosen_gr, control = case$control)
    expect_identical(r$memory, case$memory)
    expect_identical(r$convergence, 0L)
    expect_lt(max(abs(r$par - 1)), 1e-4)
    if (case$memory > 0L) {
      expect_identical(r$invhessian_lt, numeric(0))
      expect_identical(nrow(r$pairs$s), as.integer(case$n))
      expect_lte(ncol(r$pairs$s), case$memory)
      expect_output(print(summary(r)), sprintf("limited memory, %d pairs", case$memory))
    } else {
      expect_null(r$pairs)
      expect_length(r$invhessian_lt, case$n * (case$n + 1) / 2)
      expect_output(print(summary(r)), "inv. Hessian: dense")
    }
  }
})

test_that("the dense form with memory = 0 is the run of the routines' first form, bit for bit", {
  x0 <- ext_rosen_start(12)
  r <- trelmo(x0, ext_rosen_fn, ext_rosen_gr, control = list(memory = 0, grtol_rel = 0))
  ctrl <- mod_control(maxeval = 1000L, restarts = 50L, reltol = sqrt(.Machine$double.eps))
  m <- .Call(mod_fngr, x0, ext_rosen_fn, ext_rosen_gr, TRUE, ctrl)
  expect_identical(r$par, m$par)
  expect_identical(r$invhessian_lt, m$invhessian_lt)
  expect_null(m$pairs_s)
})

test_that("memory reaches the core from every route", {
  x0 <- ext_rosen_start(4)
  ref <- trelmo(x0, ext_rosen_fn, ext_rosen_gr, control = list(memory = 3))
  fdf <- trelmo_fdf(x0, function(x) list(f = ext_rosen_fn(x), g = ext_rosen_gr(x)),
                    control = list(memory = 3))
  expect_identical(fdf$par, ref$par)
  expect_identical(fdf$pairs, ref$pairs)
  opt <- trelmo_optim(x0, ext_rosen_fn, ext_rosen_gr, method = "L-BFGS-B", control = list(lmm = 3))
  expect_identical(opt$par, ref$par)
  nlm <- trelmo_nlminb(x0, ext_rosen_fn, ext_rosen_gr, control = list(memory = 3))
  expect_identical(nlm$par, ref$par)
  ms <- trelmo_multistart(rbind(x0, x0 / 2), ext_rosen_fn, ext_rosen_gr,
                          control = list(memory = 3))
  expect_identical(ms$best$memory, 3L)
  # The dense run is another run: the setting was not lost on the way.
  dense <- trelmo(x0, ext_rosen_fn, ext_rosen_gr)
  expect_false(identical(dense$par, ref$par))
})

test_that("a run continues from the pairs of an earlier one", {
  x0 <- ext_rosen_start(20)
  first <- trelmo(x0, ext_rosen_fn, ext_rosen_gr, control = list(maxeval = 25))
  expect_identical(first$convergence, 1L)
  cont <- trelmo(first$par, ext_rosen_fn, ext_rosen_gr, control = list(pairs = first$pairs))
  cold <- trelmo(first$par, ext_rosen_fn, ext_rosen_gr)
  expect_identical(cont$convergence, 0L)
  expect_lt(cont$counts[[1]], cold$counts[[1]])
  # Fewer pairs asked for than given: the latest are kept.
  few <- trelmo(first$par, ext_rosen_fn, ext_rosen_gr,
                control = list(pairs = first$pairs, memory = 2))
  expect_identical(few$convergence, 0L)
  expect_lte(ncol(few$pairs$s), 2L)
})

test_that("invhessian() of a limited result satisfies the latest pair's secant equation", {
  A <- crossprod(matrix(sin(1:144), 12)) + diag(12)
  fn <- function(x) 0.5 * sum(x * (A %*% x)) - sum(x)
  gr <- function(x) drop(A %*% x) - 1
  r <- trelmo(rep(0, 12), fn, gr, control = list(memory = 4, maxeval = 6))
  k <- ncol(r$pairs$s)
  expect_gte(k, 2L)
  H <- invhessian(r)
  expect_equal(drop(H %*% r$pairs$y[, k]), r$pairs$s[, k], tolerance = 1e-10)
  expect_equal(H, t(H))
})

test_that("limits and the limited form: stationary in the box, never called outside", {
  n <- 30
  # x[odd] in [0, 0.5] and x[even] >= 1.5: both limits hold at the solution.
  lower <- rep(c(0, 1.5), n / 2)
  upper <- rep(c(0.5, Inf), n / 2)
  outside <- 0L
  fn <- function(x) {
    if (any(x < lower | x > upper)) outside <<- outside + 1L
    ext_rosen_fn(x)
  }
  r <- trelmo(ext_rosen_start(n), fn, ext_rosen_gr, lower = lower, upper = upper)
  expect_identical(r$memory, 20L)
  expect_identical(r$convergence, 0L)
  expect_identical(outside, 0L)
  g <- ext_rosen_gr(r$par)
  pg <- r$par - pmin(pmax(r$par - g, lower), upper)
  expect_lt(max(abs(pg)), 1e-5)
  expect_true(all(r$at_bound[seq(1, n, 2)] == "upper"))
  expect_true(all(r$at_bound[seq(2, n, 2)] == "lower"))
})

test_that("bad memory settings are refused before any evaluation, naming the setting", {
  calls <- 0L
  fn <- function(x) { calls <<- calls + 1L; ext_rosen_fn(x) }
  x0 <- ext_rosen_start(4)
  pairs4 <- list(s = matrix(1, 4, 2), y = matrix(1, 4, 2))
  bad <- list(
    list(list(memory = -1), "control\\$memory must be a whole number >= 0, not -1"),
    list(list(memory = 2.5), "control\\$memory must be a whole number >= 0, not 2.5"),
    list(list(memory = "a"), "control\\$memory must be a whole number"),
    list(list(scale_initial = NA), "control\\$scale_initial must be TRUE or FALSE"),
    list(list(memory = 3, invhessian_lt = diag(4)), "control\\$invhessian_lt is the dense form's"),
    list(list(memory = 0, pairs = pairs4), "control\\$pairs need a run with memory > 0"),
    list(list(pairs = list(s = matrix(1, 3, 2), y = matrix(1, 3, 2))),
         "control\\$pairs must be a list\\(s, y\\) of two numeric 4 x k matrices"),
    list(list(pairs = list(s = matrix(NaN, 4, 1), y = matrix(1, 4, 1))),
         "control\\$pairs must be finite"),
    list(list(pairs = list(s = -pairs4$s, y = pairs4$y)), "given pair 1 has no positive curvature"),
    # Either one alone starts its own form; together, with memory not given,
    # they must not reach the core as a dense start with pairs.
    list(list(pairs = pairs4, invhessian_lt = diag(4)),
         "control\\$pairs and control\\$invhessian_lt exclude each other"),
    # Finite numbers whose products do not fit a double: the latest pair's
    # s'y is Inf, which is no statement about its curvature.
    list(list(pairs = list(s = pairs4$s * c(1, 1e300)[col(pairs4$s)],
                           y = pairs4$y * c(1, 1e300)[col(pairs4$y)])),
         "^control\\$pairs: given pair 2 overflows"),
    # The pairs as rows (k x n) have a length that is a multiple of n too.
    list(list(pairs = list(s = t(pairs4$s), y = t(pairs4$y))),
         "control\\$pairs must be a list\\(s, y\\) of two numeric 4 x k matrices.*not 2 x 4"),
    list(list(pairs = list(s = pairs4$s, y = t(pairs4$y))), "not 2 x 4"))
  for (case in bad) {
    expect_error(trelmo(x0, fn, ext_rosen_gr, control = case[[1]]), case[[2]],
                 class = "trelmo_error_argument")
  }
  expect_identical(calls, 0L)
  expect_identical(trelmo(x0, fn, ext_rosen_gr, control = list(memory = 2))$convergence, 0L)
})

test_that("a memory far beyond what a run makes costs nothing and changes nothing", {
  # Kept as a ring of 1e6 pairs allocated up front this would be 16 GB; the
  # run makes a few pairs and must be the run of a ring that never fills.
  fn <- function(x) sum((x - 2)^2)
  gr <- function(x) 2 * (x - 2)
  x0 <- rep(1, 1000)
  huge <- trelmo(x0, fn, gr, control = list(memory = 1e6, maxeval = 1e6))
  small <- trelmo(x0, fn, gr, control = list(memory = 50))
  expect_identical(small$convergence, 0L)
  expect_lt(ncol(small$pairs$s), 50L)
  for (part in c("par", "value", "counts", "convergence", "pairs")) {
    expect_identical(huge[[part]], small[[part]], label = part)
  }
})

test_that("the limited form takes sizes the dense form refuses", {
  # Minutes under valgrind; the compiled run at this size stays there.
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "a large R objective under valgrind")
  n <- 50000L
  r <- trelmo(ext_rosen_start(n), ext_rosen_fn, ext_rosen_gr)
  expect_identical(r$convergence, 0L)
  expect_lt(max(abs(r$par - 1)), 1e-4)
})
