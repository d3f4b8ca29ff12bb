# The routines under gctorture(): every allocation collects, so an R object
# that the module fails to protect is freed while still in use. Slow, hence
# run only by the dedicated job (TRELMOR_GCTORTURE=true), on calls that
# allocate: conversions, evaluations of R functions, list building and the
# error paths.

mod_tortured <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  value <- tryCatch(expr, error = function(e) e, interrupt = function(c) c)
  # A collection frees an unprotected object, but nothing shows until its
  # memory is used again: refill the free cells of the small sizes, so that a
  # result still pointing at one carries these values instead of its own.
  scrub <- lapply(1:40, function(k) list(rep(-7.5, k), rep(-7L, k), as.list(rep(-7, k))))
  value
}

# Each call is run plainly and under gctorture; both must give the same
# value or the same condition.
mod_torture_cases <- function() {
  list(
    gradient = function() .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE,
                                mod_control(maxeval = 4L)),
    central = function() .Call(mod_fngr, c(-1L, 1L), mod_rosen_fn, mod_rosen_fn, NA,
                               mod_control(maxeval = 3L, grad_type = 0L,
                                           gradstep = c(1L, 0L))),
    forward = function() .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_fn, 0,
                               as.pairlist(mod_control(maxeval = 3L, grad_type = 1L,
                                                       invhessian_lt = c(1L, 0L, 1L)))),
    coerced = function() .Call(mod_fngr, c(-1.2, 1),
                               function(x) as.integer(mod_rosen_fn(x) * 100),
                               function(x) as.integer(mod_rosen_gr(x) * 100), TRUE,
                               mod_control(maxeval = 4L, stepmax = 1L, grtol = TRUE)),
    fdf = function() .Call(mod_fdf, c(-1.2, 1), function(x) as.pairlist(mod_rosen_fdf(x)),
                           mod_control(maxeval = 4L)),
    fdf_call = function() .Call(mod_fdf, 2, function(x) {
      as.call(list(as.name("never_called"), f = x * x, g = 2L * x))
    }, mod_control(maxeval = 4L)),
    bad_par = function() .Call(mod_fngr, "a", mod_sumsq, mod_sumsq, TRUE, mod_control()),
    bad_control = function() .Call(mod_fngr, 1, mod_sumsq, mod_sumsq, TRUE, new("externalptr")),
    call_control = function() .Call(mod_fdf, 1, mod_rosen_fdf, quote(f(x = 1))),
    missing_key = function() .Call(mod_fdf, c(1, 2), mod_rosen_fdf, list(stepmax = 1)),
    core_error = function() .Call(mod_fngr, c(1, 2), mod_sumsq, mod_sumsq_gr, TRUE,
                                  mod_control(invhessian_lt = c(1, 2, 1))),
    bad_gradient = function() .Call(mod_fngr, c(1, 2), mod_sumsq, function(x) c("a", "b"),
                                    TRUE, mod_control()),
    bad_fdf_value = function() .Call(mod_fdf, c(1, 2), function(x) list(f = 1, g = 1),
                                     mod_control()),
    error_in_fn = function() .Call(mod_fngr, c(1, 2), function(x) stop("fn failed"),
                                   mod_sumsq_gr, TRUE, mod_control()),
    warning_as_error = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      .Call(mod_fngr, c(1 + 1i, 2), mod_sumsq, mod_sumsq_gr, TRUE, mod_control())
    },
    # the R functions' routine: named points, the recorded trace, the value
    # test, and the classed errors raised from the glue
    r_traced = function() trelmo(c(a = -1.2, b = 1), mod_rosen_fn,
                                 control = list(trace = "par", maxeval = 3L)),
    r_fdf = function() trelmo_fdf(c(-1.2, 1), mod_rosen_fdf, control = list(maxeval = 3L)),
    r_stopped = function() trelmo_optim(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr,
                                        control = list(abstol = 20, maxit = 5L)),
    r_bad_gr = function() trelmo(c(1, 2), mod_sumsq, function(x) list(1, 2)),
    r_bad_fdf = function() trelmo_fdf(c(1, 2), function(x) list(f = 1)),
    r_core_error = function() trelmo(c(1, 2), mod_sumsq, mod_sumsq_gr,
                                     control = list(invhessian_lt = c(1, 2, 1)))
  )
}

test_that("the routines give the same results and errors under gctorture", {
  skip_if_not(identical(Sys.getenv("TRELMOR_GCTORTURE"), "true"), "gctorture job only")
  for (name in names(mod_torture_cases())) {
    call <- mod_torture_cases()[[name]]
    plain <- tryCatch(call(), error = function(e) e)
    tortured <- mod_tortured(call())
    expect_identical(tortured, plain, label = name)
  }
})

test_that("compiled objectives give the same results and errors under gctorture", {
  skip_if_not(identical(Sys.getenv("TRELMOR_GCTORTURE"), "true"), "gctorture job only")
  cb <- mod_callbacks()
  cases <- list(
    run = function() .Call(mod_xptr, c(-1.2, 1), cb$rosen_objective(), mod_control()),
    percent = function() .Call(mod_xptr, c(1, 2),
                               cb$throwing_objective("invalid_argument", "5% off", 2L),
                               mod_control()),
    empty = function() .Call(mod_xptr, c(1, 2), cb$empty_objective(), mod_control()),
    bad_pointer = function() .Call(mod_xptr, numeric(), 1, mod_control()),
    unmarked = function() .Call(mod_xptr, c(1, 2), cb$unmarked_objective(TRUE), mod_control())
  )
  for (name in names(cases)) {
    plain <- tryCatch(cases[[name]](), error = function(e) e)
    tortured <- mod_tortured(cases[[name]]())
    expect_identical(tortured, plain, label = name)
  }
})
