# The external-pointer routine, with compiled objectives built in the test.

test_that("a compiled objective gives the bits of the R objective and of the core", {
  cb <- mod_callbacks()
  p <- cb$rosen_objective()
  controls <- list(
    mod_control(),
    mod_control(stepmax = 0.3, grtol = 1e-9),
    mod_control(maxeval = 7L),
    mod_control(invhessian_lt = c(0.5, 0.1, 0.2))
  )
  for (ctrl in controls) {
    compiled <- .Call(mod_xptr, c(-1.2, 1), p, ctrl)
    expect_identical(compiled, .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE, ctrl))
    expect_identical(compiled, .Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, ctrl))
    ih <- if (is.null(ctrl$invhessian_lt)) numeric() else ctrl$invhessian_lt
    expect_identical(compiled, cb$rosen_direct(c(-1.2, 1), ctrl$grtol, ctrl$xtol, ctrl$stepmax,
                                               ctrl$maxeval, ih))
  }
})

test_that("each run calls its own copy of the stored objective", {
  cb <- mod_callbacks()
  p <- cb$counter_objective()
  cb$counter_through_pointer(TRUE)
  first <- .Call(mod_xptr, c(1, -2, 3), p, mod_control())
  # State held by value changed in the copy only; state behind a pointer saw
  # every evaluation.
  expect_identical(cb$counter_by_value(p), 0L)
  expect_identical(cb$counter_through_pointer(FALSE), first$neval)
  second <- .Call(mod_xptr, c(1, -2, 3), p, mod_control())
  expect_identical(second, first)
  expect_identical(cb$counter_through_pointer(TRUE), 2L * first$neval)
  expect_identical(cb$counter_by_value(p), 0L)
  # An objective whose value depends on its own call count runs the same
  # every time.
  d <- cb$drifting_objective()
  expect_identical(.Call(mod_xptr, c(2, 1), d, mod_control()),
                   .Call(mod_xptr, c(2, 1), d, mod_control()))
})

test_that("the result echoes stepmax and one evaluation is one call", {
  cb <- mod_callbacks()
  p <- cb$counter_objective()
  cb$counter_through_pointer(TRUE)
  r <- .Call(mod_xptr, c(4, 4), p, mod_control(stepmax = 0.5))
  expect_identical(r$stepmax, 0.5)
  expect_identical(cb$counter_through_pointer(TRUE), r$neval)
})

test_that("failures with a valid pointer, and exceptions of the objective", {
  cb <- mod_callbacks()
  p <- cb$rosen_objective()
  thrower <- function(kind, message, on_call = 1L) cb$throwing_objective(kind, message, on_call)
  ctrl <- mod_control()
  ctrl$stepmax <- NULL
  ctrl$grtol <- NULL
  expect_error_table(mod_xptr, list(
    mod_case("empty par", list(numeric(), p, NULL), "Rcpp::exception",
             "par must have length >= 1"),
    mod_case("no stepmax", list(c(1, 2), p, ctrl), "Rcpp::index_out_of_bounds",
             "Index out of bounds: [index='stepmax']."),
    mod_case("character stepmax", list(c(1, 2), p, mod_control(stepmax = "1")),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("invhessian_lt of the wrong length", list(c(1, 2), p,
                                                       mod_control(invhessian_lt = 1)),
             "Rcpp::exception", "invhessian_lt must have length n*(n+1)/2 = 3"),
    mod_case("zero stepmax", list(c(1, 2), p, mod_control(stepmax = 0)), "Rcpp::exception",
             "trelmo::minimize: stepmax must be > 0"),
    mod_case("empty objective", list(c(1, 2), cb$empty_objective(), mod_control()),
             "std::bad_function_call", "bad_function_call"),
    # The objective's own text arrives as it was thrown, percent signs and all.
    mod_case("invalid_argument with percent signs",
             list(c(1, 2), thrower("invalid_argument", "step 5% too long, 50%% of %s at %d"),
                  mod_control()),
             "Rcpp::exception", "step 5% too long, 50%% of %s at %d"),
    mod_case("invalid_argument later in the run",
             list(c(1, 2), thrower("invalid_argument", "late 100%", 3L), mod_control()),
             "Rcpp::exception", "late 100%"),
    mod_case("runtime_error", list(c(1, 2), thrower("runtime_error", "no 5% luck"), mod_control()),
             "std::runtime_error", "no 5% luck"),
    mod_case("Rcpp::exception", list(c(1, 2), thrower("rcpp", "from Rcpp"), mod_control()),
             "Rcpp::exception", "from Rcpp"),
    mod_case("not a std::exception", list(c(1, 2), thrower("other", ""), mod_control()),
             "simpleError", "c++ exception (unknown reason)")
  ))
  expect_module_error(.Call(mod_xptr, c(1, 2), cb$empty_objective(), mod_control()),
                      "std::bad_function_call", "bad_function_call")
  expect_module_error(.Call(mod_xptr, c(1, 2), thrower("runtime_error", "x"), mod_control()),
                      "std::runtime_error", "x")
})

test_that("a pointer without the whole mark is refused before it is called", {
  cb <- mod_callbacks()
  # A native symbol given the class from R: calling it as an objective
  # would crash R.
  symbol <- getNativeSymbolInfo("_trelmor_trelmo_cpp", "trelmor")$address
  class(symbol) <- "trelmo_objective"
  # A real objective with the class but not the tag, and with the tag only.
  class_only <- cb$unmarked_objective(FALSE)
  class(class_only) <- "trelmo_objective"
  message <- paste0("xptr must be an external pointer made by trelmor::make_objective() ",
                    "(class \"trelmo_objective\" and its tag)")
  expect_error_table(mod_xptr, list(
    mod_case("native symbol with the class", list(c(0, 0), symbol, mod_control()),
             "Rcpp::exception", message),
    mod_case("objective with the class only", list(c(0, 0), class_only, mod_control()),
             "Rcpp::exception", message),
    mod_case("objective with the tag only", list(c(0, 0), cb$unmarked_objective(TRUE),
                                                 mod_control()),
             "Rcpp::exception", message),
    mod_case("objective without either", list(c(0, 0), cb$unmarked_objective(FALSE),
                                              mod_control()),
             "Rcpp::exception", message)
  ))
  # The same objective with the mark runs.
  expect_identical(.Call(mod_xptr, c(1, 2), cb$sumsq_objective(), mod_control())$convergence, 1L)
})
