# Direct access to the registered routines, so that the module tests exercise
# the .Call boundary itself rather than the package's R functions.
mod_ns <- asNamespace("trelmor")
mod_fngr <- get("_trelmor_trelmo_cpp", envir = mod_ns)
mod_fdf <- get("_trelmor_trelmo_fdf_cpp", envir = mod_ns)
mod_xptr <- get("_trelmor_trelmo_xptr_cpp", envir = mod_ns)

# A complete control list; arguments replace or add elements.
mod_control <- function(...) {
  ctrl <- list(grtol = 1e-6, xtol = 1e-12, stepmax = 1, maxeval = 500L,
               invhessian_lt = NULL, gradstep = c(1e-6, 1e-8), grad_type = 0L)
  changes <- list(...)
  for (key in names(changes)) ctrl[key] <- list(changes[[key]])
  ctrl
}

# Objectives written with explicit products and sums (no sum(), no ^), so
# that a C++ twin computes the same bits.
mod_rosen_fn <- function(x) {
  a <- x[2] - x[1] * x[1]
  b <- 1 - x[1]
  100 * a * a + b * b
}
mod_rosen_gr <- function(x) {
  a <- x[2] - x[1] * x[1]
  b <- 1 - x[1]
  c(-400 * x[1] * a - 2 * b, 200 * a)
}
mod_rosen_fdf <- function(x) list(f = mod_rosen_fn(x), g = mod_rosen_gr(x))
mod_sumsq <- function(x) {
  s <- 0
  for (xi in x) s <- s + xi * xi
  s
}
mod_sumsq_gr <- function(x) 2 * x

mod_run_rosen <- function(control = mod_control()) {
  .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE, control)
}

# The condition raised by expr, or a failure when there is none.
mod_error <- function(expr) {
  err <- tryCatch({
    expr
    NULL
  }, error = function(e) e)
  if (is.null(err)) stop("expected an error, got none", call. = FALSE)
  err
}

# Checks the first class and the exact message of the error raised by expr.
# Conditions built from C++ exceptions carry the C++ class first, then the
# generic ones, and no C++ stack.
expect_module_error <- function(expr, class, message) {
  err <- mod_error(expr)
  expect_identical(class(err)[1], class)
  expect_identical(conditionMessage(err), message)
  if (startsWith(class, "Rcpp::") || startsWith(class, "std::")) {
    expect_identical(class(err), c(class, "C++Error", "error", "condition"))
    expect_null(err$cppstack)
  }
  invisible(err)
}

# A normal run that must work after any failed call.
expect_normal_run <- function() {
  r <- mod_run_rosen()
  expect_identical(r$convergence, 1L)
  expect_equal(r$par, c(1, 1), tolerance = 1e-6)
}

# Runs a table of failing calls: each row gives the arguments (a list), the
# first class and the message; every failure is followed by a normal run.
expect_error_table <- function(routine, cases) {
  for (case in cases) {
    err <- mod_error(do.call(.Call, c(list(routine), case$args)))
    label <- paste0("case '", case$label, "'")
    expect_identical(class(err)[1], case$class, label = label)
    expect_identical(conditionMessage(err), case$message, label = label)
    expect_normal_run()
  }
}

mod_case <- function(label, args, class, message) {
  list(label = label, args = args, class = class, message = message)
}

# Records the arguments an R objective receives: copies of the values, and
# the objects themselves (which the module overwrites in place).
mod_recorder <- function(f) {
  env <- new.env()
  env$values <- list()
  env$objects <- list()
  env$fun <- function(x) {
    env$values[[length(env$values) + 1L]] <- x + 0
    env$objects[[length(env$objects) + 1L]] <- x
    f(x)
  }
  env
}
