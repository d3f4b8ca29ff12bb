# The .Call boundary: registration, argument conversion and its order, and
# the translation of failures into R conditions.

test_that("exactly the three runs, the mark check and the R functions' three routines are registered, with dynamic lookup off", {
  routines <- getDLLRegisteredRoutines("trelmor")
  calls <- routines$.Call
  expect_setequal(names(calls), c("_trelmor_trelmo_cpp", "_trelmor_trelmo_fdf_cpp",
                                  "_trelmor_trelmo_xptr_cpp", "_trelmor_has_mark",
                                  "_trelmor_minimize", "_trelmor_evaluate",
                                  "_trelmor_evaluated_bindings"))
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_identical(counts[c("_trelmor_trelmo_cpp", "_trelmor_trelmo_fdf_cpp",
                            "_trelmor_trelmo_xptr_cpp", "_trelmor_has_mark")],
                   c(`_trelmor_trelmo_cpp` = 5L, `_trelmor_trelmo_fdf_cpp` = 3L,
                     `_trelmor_trelmo_xptr_cpp` = 3L, `_trelmor_has_mark` = 1L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["trelmor"]][["dynamicLookup"]])
})

test_that("R refuses a call with the wrong number of arguments", {
  expect_error(.Call(mod_fngr, 1, mod_sumsq), "Incorrect number of arguments")
  expect_error(.Call(mod_fdf, 1, mod_sumsq), "Incorrect number of arguments")
  expect_error(.Call(mod_xptr, 1, NULL, mod_control(), 2), "Incorrect number of arguments")
  expect_normal_run()
})

# An object that as.list() cannot convert: its R error must arrive unchanged.
mod_unlistable <- function() new("externalptr")
mod_unlistable_message <- "cannot coerce type 'externalptr' to vector of type 'list'"

test_that("conversion failures of the R-function routine, last argument first", {
  ok <- list(c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE, mod_control())
  with_args <- function(...) {
    args <- ok
    changes <- list(...)
    for (i in names(changes)) args[as.integer(i)] <- list(changes[[i]])
    args
  }
  not_fun <- function(type) {
    sprintf("Cannot convert object to a function: [type=%s; target=CLOSXP, SPECIALSXP, or BUILTINSXP].", type)
  }
  expect_error_table(mod_fngr, list(
    mod_case("character par", with_args(`1` = c("a", "b")), "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("list par", with_args(`1` = list(1, 2)), "Rcpp::not_compatible",
             "Not compatible with requested type: [type=list; target=double]."),
    mod_case("character fn", with_args(`2` = "mod_sumsq"), "Rcpp::not_compatible",
             not_fun("character")),
    mod_case("NULL gr without has_gr", with_args(`3` = NULL, `4` = FALSE),
             "Rcpp::not_compatible", not_fun("NULL")),
    mod_case("has_gr of length 2", with_args(`4` = c(TRUE, TRUE)), "Rcpp::not_compatible",
             "Expecting a single value: [extent=2]."),
    mod_case("has_gr of length 0", with_args(`4` = logical()), "Rcpp::not_compatible",
             "Expecting a single value: [extent=0]."),
    mod_case("character has_gr", with_args(`4` = "yes"), "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=logical]."),
    mod_case("control that as.list refuses", with_args(`5` = mod_unlistable()),
             "simpleError", mod_unlistable_message),
    # Several bad arguments: the last one in the argument list is reported.
    mod_case("bad control before everything else",
             list("a", "f", NULL, c(NA, NA), mod_unlistable()), "simpleError",
             mod_unlistable_message),
    mod_case("has_gr before gr, fn, par", list("a", "f", NULL, c(NA, NA), mod_control()),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("gr before fn and par", list("a", "f", NULL, TRUE, mod_control()),
             "Rcpp::not_compatible", not_fun("NULL")),
    mod_case("fn before par", list("a", 1, mod_sumsq_gr, TRUE, mod_control()),
             "Rcpp::not_compatible", not_fun("double"))
  ))
})

test_that("conversion failures of the fdf routine, last argument first", {
  expect_error_table(mod_fdf, list(
    mod_case("character par", list("a", mod_rosen_fdf, mod_control()),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("fdfun not a function", list(c(1, 2), list(), mod_control()),
             "Rcpp::not_compatible",
             "Cannot convert object to a function: [type=list; target=CLOSXP, SPECIALSXP, or BUILTINSXP]."),
    mod_case("control first", list("a", 1, mod_unlistable()), "simpleError",
             mod_unlistable_message),
    mod_case("fdfun before par", list("a", 1, mod_control()), "Rcpp::not_compatible",
             "Cannot convert object to a function: [type=double; target=CLOSXP, SPECIALSXP, or BUILTINSXP].")
  ))
})

test_that("failures of the external-pointer routine that need no pointer", {
  # A pointer that lost its address, as every saved and restored one does.
  null_address <- unserialize(serialize(new("externalptr"), NULL))
  expect_error_table(mod_xptr, list(
    mod_case("character par", list("a", NULL, mod_control()), "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("control first", list("a", NULL, mod_unlistable()), "simpleError",
             mod_unlistable_message),
    mod_case("NULL pointer", list(1, NULL, mod_control()), "Rcpp::not_compatible",
             "Expecting an external pointer: [type=NULL]."),
    mod_case("number as pointer", list(1, 1, mod_control()), "Rcpp::not_compatible",
             "Expecting an external pointer: [type=double]."),
    mod_case("pointer checked before par", list(numeric(), 1, mod_control()),
             "Rcpp::not_compatible", "Expecting an external pointer: [type=double]."),
    mod_case("null address", list(1, null_address, mod_control()), "Rcpp::exception",
             "external pointer is not valid"),
    mod_case("null address before par", list(numeric(), null_address, NULL),
             "Rcpp::exception", "external pointer is not valid")
  ))
})

test_that("conditions of C++ exceptions have the C++ class and no C++ stack", {
  expect_module_error(.Call(mod_fngr, "a", mod_sumsq, mod_sumsq, TRUE, mod_control()),
                      "Rcpp::not_compatible",
                      "Not compatible with requested type: [type=character; target=double].")
  expect_module_error(.Call(mod_fngr, numeric(), mod_sumsq, mod_sumsq, TRUE, mod_control()),
                      "Rcpp::exception", "par must have length >= 1")
  expect_module_error(.Call(mod_fngr, 1, mod_sumsq, mod_sumsq, TRUE, list(a = 1)),
                      "Rcpp::index_out_of_bounds", "Index out of bounds: [index='gradstep'].")
})

test_that("accepted arguments convert as R coerces them", {
  ref <- .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE, mod_control())
  # Integer and logical starting points are coerced to double.
  expect_identical(.Call(mod_fngr, c(3L, -2L), mod_sumsq, mod_sumsq_gr, TRUE, mod_control()),
                   .Call(mod_fngr, c(3, -2), mod_sumsq, mod_sumsq_gr, TRUE, mod_control()))
  expect_identical(.Call(mod_fdf, c(TRUE, FALSE), mod_rosen_fdf, mod_control()),
                   .Call(mod_fdf, c(1, 0), mod_rosen_fdf, mod_control()))
  # A start with names and other attributes runs like a bare one.
  named <- structure(c(a = -1.2, b = 1), extra = "kept")
  expect_identical(.Call(mod_fngr, named, mod_rosen_fn, mod_rosen_gr, TRUE, mod_control()), ref)
  # A control pairlist goes through as.list().
  expect_identical(.Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE,
                         as.pairlist(mod_control())), ref)
  # A builtin is a function too.
  r <- .Call(mod_fngr, 2, function(x) x * x, abs, FALSE, mod_control())
  expect_identical(r$convergence, 1L)
})

test_that("has_gr is true for any non-zero value, NA included", {
  gr_calls <- 0
  counting_gr <- function(x) {
    gr_calls <<- gr_calls + 1
    mod_sumsq_gr(x)
  }
  uses_gr <- function(has_gr) {
    gr_calls <<- 0
    .Call(mod_fngr, c(1, 2), mod_sumsq, counting_gr, has_gr, mod_control())
    gr_calls > 0
  }
  expect_true(uses_gr(TRUE))
  expect_true(uses_gr(NA))
  expect_true(uses_gr(2L))
  expect_true(uses_gr(-0.5))
  expect_false(uses_gr(FALSE))
  expect_false(uses_gr(0))
  expect_false(uses_gr(as.raw(0)))
})

test_that("the caller's starting vector is never written to", {
  start <- c(-1.2, 1)
  keep <- start + 0
  .Call(mod_fngr, start, mod_rosen_fn, mod_rosen_gr, TRUE, mod_control())
  .Call(mod_fdf, start, mod_rosen_fdf, mod_control())
  expect_identical(start, keep)
})

test_that("an R error in a user function reaches the caller unchanged", {
  cond <- structure(class = c("my_module_error", "error", "condition"),
                    list(message = "objective failed", call = NULL))
  failing <- function(x) stop(cond)
  fail_in_gr <- mod_error(.Call(mod_fngr, c(1, 2), mod_sumsq, failing, TRUE, mod_control()))
  expect_identical(fail_in_gr, cond)
  expect_normal_run()
  fail_in_fn <- mod_error(.Call(mod_fngr, c(1, 2), failing, failing, FALSE, mod_control()))
  expect_identical(fail_in_fn, cond)
  expect_normal_run()
  fail_in_fdf <- mod_error(.Call(mod_fdf, c(1, 2), failing, mod_control()))
  expect_identical(fail_in_fdf, cond)
  expect_normal_run()
  # A plain stop() keeps its message and class.
  expect_module_error(.Call(mod_fdf, 1, function(x) stop("no value here"), mod_control()),
                      "simpleError", "no value here")
  expect_normal_run()
})

test_that("warnings turned into errors during a conversion unwind cleanly", {
  # Coercing 1e10 to an integer warns; with warn = 2 the warning is an error
  # raised inside the conversion, which must not leave anything behind.
  old <- options(warn = 2)
  on.exit(options(old), add = TRUE)
  for (i in 1:20) {
    err <- mod_error(.Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                           mod_control(maxeval = 1e10)))
    expect_match(conditionMessage(err), "NAs introduced by coercion to integer range")
    err <- mod_error(.Call(mod_fngr, c(1 + 1i, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                           mod_control()))
    expect_match(conditionMessage(err), "imaginary parts discarded")
    err <- mod_error(.Call(mod_fdf, c(1, 2), function(x) list(f = 1 + 1i, g = x),
                           mod_control()))
    expect_match(conditionMessage(err), "imaginary parts discarded")
  }
  options(old)
  expect_normal_run()
  # Without warn = 2 the out-of-range count is NA, which the core refuses.
  expect_warning(
    err <- mod_error(.Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                           mod_control(maxeval = 1e10))),
    "NAs introduced by coercion to integer range")
  expect_identical(conditionMessage(err), "trelmo::minimize: maxeval must be > 0")
})

test_that("random numbers drawn inside a run continue the session's stream", {
  draws <- 0
  noisy <- function(x) {
    draws <<- draws + 1
    mod_sumsq(x) + 0 * stats::runif(1)
  }
  set.seed(20)
  .Call(mod_fngr, c(1, 2), noisy, mod_sumsq_gr, FALSE, mod_control())
  in_run <- draws
  after_run <- stats::runif(1)
  failing <- function(x) {
    stats::runif(1)
    stop("fails after drawing")
  }
  expect_error(.Call(mod_fngr, c(1, 2), failing, failing, TRUE, mod_control()),
               "fails after drawing")
  after_error <- stats::runif(1)
  set.seed(20)
  expected <- stats::runif(in_run + 3)
  expect_identical(after_run, expected[in_run + 1])
  expect_identical(after_error, expected[in_run + 3])
})

test_that("failed calls leave nothing preserved", {
  # Every failing call below would, if it leaked, keep at least one vector of
  # n doubles alive; memory in use must not grow with the number of calls.
  n <- 500
  start <- rep(1, n)
  big_control <- mod_control(gradstep = c(0, 1e-3))
  failures <- list(
    function() .Call(mod_fngr, start, function(x) stop("in fn"), mod_sumsq_gr, TRUE,
                     big_control),
    function() .Call(mod_fngr, start, function(x) 1, function(x) "a", TRUE, big_control),
    function() .Call(mod_fngr, start, mod_sumsq, mod_sumsq_gr, TRUE,
                     mod_control(stepmax = 0)),
    function() .Call(mod_fngr, start, function(x) c(1, 2), mod_sumsq_gr, FALSE, big_control),
    function() .Call(mod_fdf, start, function(x) list(f = 1), mod_control()),
    function() .Call(mod_fdf, start, function(x) list(f = 1, g = 1), mod_control()),
    function() .Call(mod_fdf, start, function(x) stop("in fdfun"), mod_control()),
    function() .Call(mod_xptr, start, NULL, mod_control())
  )
  run_all <- function(times) {
    for (i in seq_len(times)) for (f in failures) try(f(), silent = TRUE)
  }
  in_use <- function() {
    g <- gc(full = TRUE)
    sum(g[, 1] * c(56, 8))
  }
  run_all(5)
  before <- in_use()
  run_all(100)
  growth <- in_use() - before
  # One leaked vector of n doubles is 4 kB; 800 leaks would be 3.2 MB.
  expect_lt(growth, 2e5)
  expect_normal_run()
})
