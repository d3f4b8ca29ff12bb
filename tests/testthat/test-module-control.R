# The control list read by every routine and the result list they return.

test_that("control lookups and conversions fail with Rcpp's classes and messages", {
  run_with <- function(control) list(c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE, control)
  without <- function(...) {
    ctrl <- mod_control()
    ctrl[c(...)] <- NULL
    ctrl
  }
  oob <- function(key) sprintf("Index out of bounds: [index='%s'].", key)
  incompatible <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
  }
  expect_error_table(mod_fngr, list(
    mod_case("NULL control", run_with(NULL), "Rcpp::index_out_of_bounds",
             "Object was created without names."),
    mod_case("unnamed control", run_with(unname(mod_control())),
             "Rcpp::index_out_of_bounds", "Object was created without names."),
    # The entry's own keys come first, then stepmax, then read_control's.
    mod_case("no gradstep", run_with(without("gradstep", "grad_type", "stepmax", "grtol")),
             "Rcpp::index_out_of_bounds", oob("gradstep")),
    mod_case("no grad_type", run_with(without("grad_type", "stepmax", "grtol")),
             "Rcpp::index_out_of_bounds", oob("grad_type")),
    mod_case("no stepmax", run_with(without("stepmax", "grtol")),
             "Rcpp::index_out_of_bounds", oob("stepmax")),
    mod_case("no grtol", run_with(without("grtol", "maxeval")),
             "Rcpp::index_out_of_bounds", oob("grtol")),
    mod_case("no xtol", run_with(without("xtol")), "Rcpp::index_out_of_bounds", oob("xtol")),
    mod_case("no maxeval", run_with(without("maxeval", "invhessian_lt")),
             "Rcpp::index_out_of_bounds", oob("maxeval")),
    mod_case("no invhessian_lt", run_with(without("invhessian_lt")),
             "Rcpp::index_out_of_bounds", oob("invhessian_lt")),
    # Names match exactly: no prefix, no other case.
    mod_case("prefix of grtol", run_with(c(without("grtol"), list(grto = 1e-6))),
             "Rcpp::index_out_of_bounds", oob("grtol")),
    mod_case("grtol in capitals", run_with(c(without("grtol"), list(GRTOL = 1e-6))),
             "Rcpp::index_out_of_bounds", oob("grtol")),
    mod_case("gradstep of length 1", run_with(mod_control(gradstep = 1e-6)),
             "Rcpp::exception", "gradstep must have length 2"),
    mod_case("NULL gradstep", run_with(mod_control(gradstep = NULL)),
             "Rcpp::exception", "gradstep must have length 2"),
    mod_case("character gradstep", run_with(mod_control(gradstep = c("a", "b"))),
             "Rcpp::not_compatible", incompatible("character", "double")),
    mod_case("complex gradstep", run_with(mod_control(gradstep = c(1i, 1i))),
             "Rcpp::not_compatible", incompatible("complex", "double")),
    mod_case("list gradstep", run_with(mod_control(gradstep = list(1, 2))),
             "Rcpp::not_compatible", incompatible("list", "double")),
    mod_case("character grad_type", run_with(mod_control(grad_type = "forward")),
             "Rcpp::not_compatible", incompatible("character", "integer")),
    mod_case("grad_type of length 2", run_with(mod_control(grad_type = c(1, 1))),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("NULL stepmax", run_with(mod_control(stepmax = NULL)),
             "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    mod_case("grtol of length 2", run_with(mod_control(grtol = c(1e-6, 1e-6))),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("character xtol", run_with(mod_control(xtol = "small")),
             "Rcpp::not_compatible", incompatible("character", "double")),
    mod_case("list maxeval", run_with(mod_control(maxeval = list(10))),
             "Rcpp::not_compatible", incompatible("list", "integer")),
    mod_case("function maxeval", run_with(mod_control(maxeval = sum)),
             "Rcpp::not_compatible", incompatible("builtin", "integer")),
    mod_case("invhessian_lt too short", run_with(mod_control(invhessian_lt = c(1, 1))),
             "Rcpp::exception", "invhessian_lt must have length n*(n+1)/2 = 3"),
    mod_case("character invhessian_lt", run_with(mod_control(invhessian_lt = c("1", "0", "1"))),
             "Rcpp::not_compatible", incompatible("character", "double")),
    # Ranges are the core's, raised again with the core's text.
    mod_case("zero stepmax", run_with(mod_control(stepmax = 0, grtol = 0, maxeval = 0L)),
             "Rcpp::exception", "trelmo::minimize: stepmax must be > 0"),
    mod_case("zero grtol", run_with(mod_control(grtol = 0)),
             "Rcpp::exception", "trelmo::minimize: grtol and xtol must be > 0"),
    mod_case("zero xtol", run_with(mod_control(xtol = 0)),
             "Rcpp::exception", "trelmo::minimize: grtol and xtol must be > 0"),
    mod_case("zero maxeval", run_with(mod_control(maxeval = 0L)),
             "Rcpp::exception", "trelmo::minimize: maxeval must be > 0"),
    mod_case("NA maxeval", run_with(mod_control(maxeval = NA)),
             "Rcpp::exception", "trelmo::minimize: maxeval must be > 0"),
    mod_case("indefinite invhessian_lt", run_with(mod_control(invhessian_lt = c(1, 2, 1))),
             "Rcpp::exception",
             "trelmo::minimize: given inv_hessian_lt is not positive definite"),
    mod_case("singular invhessian_lt", run_with(mod_control(invhessian_lt = c(1, 1, 1))),
             "Rcpp::exception",
             "trelmo::minimize: given inv_hessian_lt is not positive definite")
  ))
})

test_that("the other routines read stepmax first, then the common keys", {
  ctrl <- mod_control()
  ctrl[c("stepmax", "grtol", "gradstep", "grad_type")] <- NULL
  expect_module_error(.Call(mod_fdf, c(1, 2), mod_rosen_fdf, ctrl),
                      "Rcpp::index_out_of_bounds", "Index out of bounds: [index='stepmax'].")
  expect_module_error(.Call(mod_fdf, c(1, 2), mod_rosen_fdf, list()),
                      "Rcpp::index_out_of_bounds", "Object was created without names.")
  # gradstep and grad_type are not needed outside the R-function routine.
  ctrl <- mod_control()
  ctrl[c("gradstep", "grad_type")] <- NULL
  expect_identical(.Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, ctrl)$convergence, 1L)
  expect_normal_run()
})

test_that("keys are found by name: any order, extras ignored, first duplicate wins", {
  ref <- mod_run_rosen()
  expect_identical(mod_run_rosen(rev(mod_control())), ref)
  expect_identical(mod_run_rosen(c(mod_control(), note = "ignored", grtolerance = 5)), ref)
  # A later grtol of 1000 would stop the run at its first evaluation.
  expect_identical(mod_run_rosen(c(mod_control(), list(grtol = 1000))), ref)
  expect_identical(mod_run_rosen(c(list(grtol = 1000), mod_control()))$neval, 1L)
})

test_that("control values are coerced as R coerces them", {
  same_run <- function(a, b) expect_identical(mod_run_rosen(a), mod_run_rosen(b))
  same_run(mod_control(maxeval = 2.9), mod_control(maxeval = 2L))
  same_run(mod_control(maxeval = TRUE), mod_control(maxeval = 1L))
  same_run(mod_control(stepmax = 1L), mod_control(stepmax = 1))
  same_run(mod_control(grtol = 1L), mod_control(grtol = 1))
  same_run(mod_control(xtol = TRUE), mod_control(xtol = 1))
  same_run(mod_control(invhessian_lt = c(2L, 0L, 1L)), mod_control(invhessian_lt = c(2, 0, 1)))
  # The coerced count really limits the run.
  expect_identical(mod_run_rosen(mod_control(maxeval = 2.9))$convergence, 3L)
})

test_that("a control given as a call is converted, not evaluated", {
  evaluated <- 0
  assign("mod_sentinel_call", function(...) {
    evaluated <<- evaluated + 1
    mod_control()
  }, envir = globalenv())
  on.exit(rm("mod_sentinel_call", envir = globalenv()), add = TRUE)
  assign("mod_sentinel_symbol", mod_control(), envir = globalenv())
  on.exit(rm("mod_sentinel_symbol", envir = globalenv()), add = TRUE)

  # Run as a call, mod_sentinel_call() would supply a complete control list.
  expect_module_error(.Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                            quote(mod_sentinel_call())),
                      "Rcpp::index_out_of_bounds", "Object was created without names.")
  expect_module_error(.Call(mod_fdf, c(1, 2), mod_rosen_fdf, quote(mod_sentinel_call(x = 1))),
                      "Rcpp::index_out_of_bounds", "Index out of bounds: [index='stepmax'].")
  # Looked up, the symbol would supply one too.
  expect_module_error(.Call(mod_fdf, c(1, 2), mod_rosen_fdf, quote(mod_sentinel_symbol)),
                      "Rcpp::index_out_of_bounds", "Object was created without names.")
  expect_identical(evaluated, 0)

  # A call's named arguments are its list components, as as.list() gives them.
  as_call <- as.call(c(list(as.name("mod_sentinel_call")), mod_control(invhessian_lt = 1)))
  r <- .Call(mod_fdf, 3, function(x) list(f = x * x, g = 2 * x), as_call)
  expect_identical(r$convergence, 1L)
  expect_identical(evaluated, 0)
  expect_normal_run()
})

test_that("the result list has eight named elements of fixed types and lengths", {
  for (n in 1:4) {
    r <- .Call(mod_fngr, seq_len(n) / 2, mod_sumsq, mod_sumsq_gr, TRUE, mod_control())
    expect_identical(names(r), c("par", "value", "convergence", "neval", "maxgradient",
                                 "laststep", "stepmax", "invhessian_lt"))
    expect_identical(names(attributes(r)), "names")
    expect_type(r, "list")
    types <- vapply(r, typeof, "")
    expect_identical(unname(types), c("double", "double", "integer", "integer", "double",
                                      "double", "double", "double"))
    lengths <- vapply(r, length, 1L)
    expect_identical(unname(lengths), c(n, 1L, 1L, 1L, 1L, 1L, 1L, (n * (n + 1L)) %/% 2L))
    expect_null(attributes(r$par))
    expect_null(attributes(r$invhessian_lt))
  }
})

test_that("the result echoes the control's stepmax, not the final trust radius", {
  for (stepmax in c(0.5, 3, 1e-3)) {
    ctrl <- mod_control(stepmax = stepmax)
    expect_identical(mod_run_rosen(ctrl)$stepmax, stepmax)
    expect_identical(.Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, ctrl)$stepmax, stepmax)
  }
  expect_identical(mod_run_rosen(mod_control(stepmax = 2L))$stepmax, 2)
})

test_that("a given inverse Hessian comes back unchanged when the run stops at once", {
  given <- c(2, 0.5, 0.25, 3, 0.1, 4)
  r <- .Call(mod_fngr, c(1, 2, 3), mod_sumsq, mod_sumsq_gr, TRUE,
             mod_control(grtol = 100, invhessian_lt = given))
  expect_identical(r$invhessian_lt, given)
  expect_identical(r$neval, 1L)
  expect_identical(r$convergence, 1L)
  expect_identical(r$laststep, 0)
  # Without one, the identity in packed order.
  r <- .Call(mod_fngr, c(1, 2, 3), mod_sumsq, mod_sumsq_gr, TRUE, mod_control(grtol = 100))
  expect_identical(r$invhessian_lt, c(1, 0, 0, 1, 0, 1))
})
