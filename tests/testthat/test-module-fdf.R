# The routine for one R function returning list(f = value, g = gradient).

test_that("failures of the fdf routine's entry and adapter", {
  run <- function(fdfun, start = c(1, 2)) list(start, fdfun, mod_control())
  returning <- function(value) function(x) value
  oob <- function(key) sprintf("Index out of bounds: [index='%s'].", key)
  expect_error_table(mod_fdf, list(
    mod_case("empty par", list(numeric(), mod_rosen_fdf, NULL), "Rcpp::exception",
             "par must have length >= 1"),
    mod_case("zero maxeval", list(c(1, 2), mod_rosen_fdf, mod_control(maxeval = 0L)),
             "Rcpp::exception", "trelmo::minimize: maxeval must be > 0"),
    mod_case("unnamed list", run(returning(list(1, c(2, 4)))),
             "Rcpp::index_out_of_bounds", "Object was created without names."),
    mod_case("NULL", run(returning(NULL)),
             "Rcpp::index_out_of_bounds", "Object was created without names."),
    mod_case("no f and no g", run(returning(list(value = 1))),
             "Rcpp::index_out_of_bounds", oob("f")),
    mod_case("no g", run(returning(list(f = 1, G = c(1, 1)))),
             "Rcpp::index_out_of_bounds", oob("g")),
    mod_case("f of length 2", run(returning(list(f = c(1, 2), g = c(1, 1)))),
             "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    mod_case("f of length 0", run(returning(list(f = numeric(), g = c(1, 1)))),
             "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    mod_case("character f", run(returning(list(f = "1", g = c(1, 1)))),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("character g", run(returning(list(f = 1, g = c("1", "1")))),
             "Rcpp::not_compatible",
             "Not compatible with requested type: [type=character; target=double]."),
    mod_case("g too short", run(returning(list(f = 1, g = c(1, 1))), c(1, 2, 3)),
             "Rcpp::exception", "fdfun must return g of length 3"),
    mod_case("named vector with n = 2", run(returning(c(f = 2, g = 0.5))),
             "Rcpp::exception", "fdfun must return g of length 2"),
    mod_case("as.list refuses the value", run(returning(new("externalptr"))),
             "simpleError", "cannot coerce type 'externalptr' to vector of type 'list'"),
    mod_case("error in fdfun", run(function(x) stop("fdfun broke")),
             "simpleError", "fdfun broke")
  ))
})

test_that("an empty start never calls fdfun", {
  called <- FALSE
  expect_module_error(.Call(mod_fdf, numeric(), function(x) {
    called <<- TRUE
    list(f = 0, g = numeric())
  }, mod_control()), "Rcpp::exception", "par must have length >= 1")
  expect_false(called)
})

test_that("f and g are found by name, whatever else the value holds", {
  ref <- .Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, mod_control())
  expect_identical(ref, mod_run_rosen())
  variants <- list(
    function(x) list(g = mod_rosen_gr(x), f = mod_rosen_fn(x)),
    function(x) list(note = "x", f = mod_rosen_fn(x), g = mod_rosen_gr(x), f = 1e10)
  )
  expect_identical(.Call(mod_fdf, c(-1.2, 1), variants[[1]], mod_control()), ref)
  expect_identical(.Call(mod_fdf, c(-1.2, 1), variants[[2]], mod_control()), ref)
  # Pairlists are converted by as.list().
  expect_identical(.Call(mod_fdf, c(-1.2, 1), function(x) as.pairlist(mod_rosen_fdf(x)),
                         mod_control()), ref)
  # A logical f and integer g are coerced.
  r <- .Call(mod_fdf, c(-1.2, 1), function(x) list(f = TRUE, g = c(0L, 0L)), mod_control())
  expect_identical(r$value, 1)
  expect_identical(r$maxgradient, 0)
})

test_that("integer gradients and one-variable named vectors are accepted", {
  r <- .Call(mod_fdf, c(3, -2), function(x) list(f = 0, g = c(1L, 2L)),
             mod_control(grtol = 1e300))
  expect_identical(r$maxgradient, 2)
  r <- .Call(mod_fdf, 5, function(x) c(f = 2, g = 0.5), mod_control(grtol = 1e300))
  expect_identical(r$value, 2)
  expect_identical(r$maxgradient, 0.5)
})

test_that("fdfun returning a call is converted without running the call", {
  evaluated <- 0
  assign("mod_sentinel_fdf", function(...) {
    evaluated <<- evaluated + 1
    list(f = 0, g = 0)
  }, envir = globalenv())
  on.exit(rm("mod_sentinel_fdf", envir = globalenv()), add = TRUE)
  expect_module_error(.Call(mod_fdf, 1, function(x) quote(mod_sentinel_fdf()), mod_control()),
                      "Rcpp::index_out_of_bounds", "Object was created without names.")
  # The call's named arguments are its components: f and g of a quadratic.
  quad <- function(x) as.call(list(as.name("mod_sentinel_fdf"), f = x * x, g = 2 * x))
  r <- .Call(mod_fdf, 3, quad, mod_control())
  expect_identical(r, .Call(mod_fdf, 3, function(x) list(f = x * x, g = 2 * x), mod_control()))
  expect_identical(evaluated, 0)
})

test_that("fdfun gets an unnamed vector per evaluation that never changes afterwards", {
  rec <- mod_recorder(mod_rosen_fdf)
  r <- .Call(mod_fdf, c(a = -1.2, b = 1), rec$fun, mod_control())
  expect_length(rec$values, r$neval)
  expect_null(names(rec$values[[1]]))
  expect_identical(rec$objects, rec$values)
  expect_false(identical(rec$values[[1]], rec$values[[r$neval]]))
})

test_that("a run can start another run from inside fdfun", {
  fdf <- function(x) {
    inner <- .Call(mod_fdf, 0, function(y) list(f = (y - x) * (y - x), g = 2 * (y - x)),
                   mod_control())
    list(f = x * x + inner$value, g = 2 * x)
  }
  r <- .Call(mod_fdf, 2, fdf, mod_control())
  expect_identical(r$convergence, 1L)
  expect_equal(r$par, 0, tolerance = 1e-6)
})

test_that("results are converted by base's as.list, whatever as.list means globally", {
  assign("as.list", function(x, ...) list(f = 1e6, g = rep(0, length(x))), envir = globalenv())
  assign("as.list.fg_env", function(x, ...) list(f = x$value, g = x$slope), envir = globalenv())
  on.exit(rm("as.list", "as.list.fg_env", envir = globalenv()), add = TRUE)
  quad <- function(x) list(f = (x - 1)^2, g = 2 * (x - 1))
  ref <- .Call(mod_fdf, 3, quad, mod_control())
  # a named vector (n = 1), and an S3 object whose as.list method is global
  vec <- .Call(mod_fdf, 3, function(x) unlist(quad(x)), mod_control())
  expect_identical(vec, ref)
  s3 <- .Call(mod_fdf, 3, function(x) {
    e <- new.env()
    e$value <- (x - 1)^2
    e$slope <- 2 * (x - 1)
    structure(e, class = "fg_env")
  }, mod_control())
  expect_identical(s3, ref)
  # and a control pairlist
  expect_identical(.Call(mod_fdf, 3, quad, as.pairlist(mod_control())), ref)
})

test_that("base's as.list is found again after it was replaced and collected", {
  env_fdf <- function(x) {
    e <- new.env()
    e$f <- (x - 1)^2
    e$g <- 2 * (x - 1)
    e
  }
  ref <- .Call(mod_fdf, 3, function(x) list(f = (x - 1)^2, g = 2 * (x - 1)), mod_control())
  # A conversion first, so that anything kept from it refers to the current
  # function; then base's binding gets an equal copy, and nothing else holds
  # the old one when the collector runs.
  expect_identical(.Call(mod_fdf, 3, env_fdf, mod_control()), ref)
  copy_of <- function(f) eval(call("function", formals(f), body(f)), environment(f))
  # What utils::assignInNamespace("as.list", ..., "base") does at top level.
  # The copy stays: it is the same function, and the original is gone.
  unlockBinding("as.list", baseenv())
  assign("as.list", copy_of(base::as.list), envir = baseenv())
  lockBinding("as.list", baseenv())
  gc()
  # Fill the freed cells with other objects, so that a dangling reference
  # would meet one of them.
  filler <- lapply(seq_len(1e5), function(i) function() i)
  expect_identical(.Call(mod_fdf, 3, env_fdf, mod_control()), ref)
  expect_length(filler, 1e5)
})
