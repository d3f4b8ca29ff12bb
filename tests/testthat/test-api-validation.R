# The R functions check their arguments before any evaluation and say what
# is wrong in the user's terms: which argument or function, and its value.

sq <- function(x) sum(x^2)
sq_gr <- function(x) 2 * x

test_that("bad arguments and settings are refused before any evaluation", {
  calls <- 0L
  counted <- function(x) { calls <<- calls + 1L; sum(x^2) }
  cases <- list(
    list(quote(trelmo(c(1, NA), counted)), "'par' must be finite; element 2 is NA"),
    list(quote(trelmo(c(1, Inf), counted)), "'par' must be finite; element 2 is Inf"),
    list(quote(trelmo(c(NaN, 1), counted)), "'par' must be finite; element 1 is NaN"),
    list(quote(trelmo(numeric(46341), counted, control = list(memory = 0))),
         "control$memory = 0 (the dense form) takes at most 46340 parameters, not 46341"),
    list(quote(trelmo(1, counted, hessian = NA)), "'hessian' must be TRUE or FALSE, not NA"),
    list(quote(trelmo(1, counted, hessian = "yes")), "'hessian' must be TRUE or FALSE, not yes"),
    list(quote(trelmo(1, counted, control = list(grtol = NA))),
         "control$grtol must be one finite number > 0, not NA"),
    list(quote(trelmo(1, counted, control = list(xtol = NaN))),
         "control$xtol must be one finite number > 0, not NaN"),
    list(quote(trelmo(1, counted, control = list(stepmax = Inf))),
         "control$stepmax must be one finite number > 0, not Inf"),
    list(quote(trelmo(1, counted, control = list(grtol = -1))),
         "control$grtol must be one finite number > 0, not -1"),
    list(quote(trelmo(1, counted, control = list(grtol = 1, grtol = 2))),
         "duplicated names in control: grtol"),
    list(quote(trelmo(c(1, 2), counted, control = list(invhessian_lt = c(1, NaN, 1)))),
         "control$invhessian_lt must be finite; element 2 is NaN"),
    list(quote(trelmo(c(1, 2), counted, control = list(invhessian_lt = c(1, 0, 1, 0)))),
         "control$invhessian_lt must have n(n+1)/2 = 3 elements for 2 parameters"),
    list(quote(trelmo(c(1, 2), counted, control = list(invhessian_lt = matrix(c(1, 2, 3, 4), 2)))),
         "must be symmetric"),
    list(quote(trelmo_fdf(c(1, NA), function(x) list(f = 0, g = 0))), "'par' must be finite"),
    list(quote(trelmo_optim(c(1, NA), counted)), "'par' must be finite"),
    list(quote(trelmo_optim(1, counted, hessian = NULL)), "'hessian' must be TRUE or FALSE")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  }
  expect_identical(calls, 0L)
})

test_that("what fn, gr and fdf return wrongly is named in their terms, with a class", {
  cases <- list(
    list(quote(trelmo(c(1, 2), function(x) x)), "fn",
         "fn must return one number, not a numeric vector of length 2"),
    list(quote(trelmo(c(1, 2), function(x) numeric(0))), "fn",
         "fn must return one number, not a numeric vector of length 0"),
    list(quote(trelmo(c(1, 2), function(x) "a")), "fn",
         "fn must return one number, not a character vector"),
    list(quote(trelmo(c(1, 2), sq, function(x) list(1, 2))), "gr",
         "gr must return a numeric vector of length 2, not a list"),
    list(quote(trelmo(c(1, 2), sq, function(x) 1)), "gr",
         "gr must return a numeric vector of length 2, not a numeric vector of length 1"),
    list(quote(trelmo_fdf(c(1, 2), function(x) list(f = c(1, 2), g = x))), "fdf",
         "fdf must return f as one number, not a numeric vector of length 2"),
    list(quote(trelmo_fdf(c(1, 2), function(x) list(f = 1, g = 1))), "fdf",
         "fdf must return g as a numeric vector of length 2, not a numeric vector of length 1"),
    list(quote(trelmo_fdf(c(1, 2), function(x) list(f = 1))), "fdf",
         "fdf must return a list with elements f and g; g is missing"),
    list(quote(trelmo_fdf(c(1, 2), function(x) list(1, x))), "fdf",
         "fdf must return a list with elements f and g; f and g are missing"),
    list(quote(trelmo_fdf(c(1, 2), function(x) x)), "fdf",
         paste("fdf must return list(f = <one number>, g = <numeric vector of length 2>),",
               "not a numeric vector of length 2")),
    list(quote(trelmo_nlminb(c(1, 2), sq, function(x) "g")), "gradient",
         "gradient must return a numeric vector of length 2, not a character vector"),
    # scaled by the drop-ins' own wrappers, checked there with the same words
    list(quote(trelmo_optim(c(1, 2), sq, function(x) 1, control = list(fnscale = 2))), "gr",
         "gr must return a numeric vector of length 2, not a numeric vector of length 1"),
    list(quote(trelmo_optim(c(1, 2), function(x) NULL, control = list(parscale = c(1, 2)))),
         "fn", "fn must return one number, not NULL")
  )
  for (cs in cases) {
    err <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(err, "trelmo_error_result")
    expect_identical(err$fun, cs[[2]], info = deparse(cs[[1]]))
    expect_identical(conditionMessage(err), cs[[3]], info = deparse(cs[[1]]))
  }
  err <- tryCatch(trelmo(c(1, 2), sq, sq_gr, control = list(invhessian_lt = c(1, 2, 1))),
                  error = function(e) e)
  expect_s3_class(err, "trelmo_error_argument")
  expect_identical(conditionMessage(err), "control$invhessian_lt is not positive definite")
  # An R error of the user's own passes unchanged.
  err <- tryCatch(trelmo(1, function(x) stop("my own failure")), error = function(e) e)
  expect_identical(conditionMessage(err), "my own failure")
  expect_false(inherits(err, "trelmo_error"))
  expect_identical(trelmo(c(1, 2), sq, sq_gr)$convergence, 0L)
})

test_that("a bad value at a difference point is named in the user's words on every route", {
  # fn is fine at the start and returns text anywhere else, so the first bad
  # value comes from the differences of the first gradient, scaled or not
  # (the scales are powers of 2, so the start maps back exactly).
  late <- function(x) if (identical(unname(x), c(1, 2))) sum(x^2) else "late"
  nd <- c(1e-3, 1e-3)
  cases <- list(
    list(quote(trelmo(c(1, 2), late)), "fn"),
    list(quote(trelmo(c(1, 2), late, control = list(grad = "central"))), "fn"),
    list(quote(trelmo_optim(c(1, 2), late, control = list(ndeps = nd))), "fn"),
    list(quote(trelmo_optim(c(1, 2), late,
                            control = list(ndeps = nd, parscale = c(-2, 4), fnscale = -1))), "fn"),
    list(quote(trelmo_optim(c(1, 2), late, lower = c(1, 0),
                            control = list(ndeps = nd, parscale = c(2, 2)))), "fn"),
    list(quote(trelmo_optim(c(1, 2), late, control = list(parscale = c(2, 4)))), "fn"),
    list(quote(trelmo_nlminb(c(1, 2), late, scale = c(4, 0.5))), "objective"))
  for (cs in cases) {
    err <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(err, "trelmo_error_result")
    expect_identical(err$fun, cs[[2]], info = deparse(cs[[1]]))
    expect_identical(conditionMessage(err),
                     paste(cs[[2]], "must return one number, not a character vector"),
                     info = deparse(cs[[1]]))
    expect_identical(err$value, "late")
  }
  expect_identical(trelmo_optim(c(1, 2), sq, control = list(ndeps = nd, parscale = c(-2, 4)))$convergence,
                   0L)
})

test_that("a returned call or symbol is reported as a value, never run", {
  ran <- FALSE
  assign("trelmor_test_ran", function() ran <<- TRUE, envir = globalenv())
  on.exit(rm("trelmor_test_ran", envir = globalenv()))
  code <- quote(trelmor_test_ran())
  cases <- list(
    list(quote(trelmo(2, function(x) code)), "fn",
         "fn must return one number, not a call (an unevaluated expression)"),
    # a derivative written with D(), returned unevaluated
    list(quote(trelmo(2, function(x) x^2, function(x) D(quote(x^2), "x"))), "gr",
         "gr must return a numeric vector of length 1, not a call (an unevaluated expression)"),
    list(quote(trelmo(2, function(x) quote(trelmor_test_ran))), "fn",
         "fn must return one number, not a symbol"),
    list(quote(trelmo_fdf(2, function(x) list(f = code, g = 2 * x))), "fdf",
         "fdf must return f as one number, not a call (an unevaluated expression)"),
    list(quote(trelmo_fdf(2, function(x) code)), "fdf",
         "fdf must return list(f = <one number>, g = <numeric vector of length 1>), not a call (an unevaluated expression)"),
    list(quote(trelmo_optim(2, function(x) code, control = list(fnscale = 2))), "fn",
         "fn must return one number, not a call (an unevaluated expression)"))
  for (cs in cases) {
    err <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(err, "trelmo_error_result")
    expect_identical(conditionMessage(err), cs[[3]], info = deparse(cs[[1]]))
    expect_identical(err$fun, cs[[2]])
    expect_true(is.language(err$value))
  }
  expect_false(ran)
})

test_that("fn and gr results follow one rule on every route: Dates count, factors do not", {
  dated <- function(x) structure(2 * (x - 1), class = "Date")
  coded <- function(x) factor(c(3, 1))
  sq1 <- function(x) sum((x - 1)^2)
  routes <- list(
    plain = function(gr) trelmo(c(3, 3), sq1, gr),
    scaled = function(gr) trelmo_optim(c(3, 3), sq1, gr, control = list(parscale = c(2, 2))),
    nlminb = function(gr) trelmo_nlminb(c(3, 3), sq1, gr, scale = 2))
  for (route in names(routes)) {
    expect_equal(routes[[route]](dated)$par, c(1, 1), tolerance = 1e-6, info = route)
    err <- tryCatch(routes[[route]](coded), error = function(e) e)
    expect_s3_class(err, "trelmo_error_result")
    expect_match(conditionMessage(err), "length 2, not a factor of length 2$", info = route)
  }
})
