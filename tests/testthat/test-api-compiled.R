# Compiled objectives and the header-only entry, built with sourceCpp the
# way a user or another package would.
skip_on_cran()
skip_if_not(nzchar(Sys.which("g++")) || nzchar(Sys.which("c++")), "no C++ compiler")
skip_if_not_installed("Rcpp")

code <- '
// [[Rcpp::depends(trelmor)]]
#include <trelmor.h>
#include <csignal>
#include <unistd.h>

static void rosen(const std::vector<double>& x, std::vector<double>& g, double& f) {
    const double a = x[1] - x[0] * x[0];
    const double b = 1 - x[0];
    f = 100 * a * a + b * b;
    g[0] = -400 * x[0] * a - 2 * b;
    g[1] = 200 * a;
}

// [[Rcpp::export]]
SEXP rosen_xptr() { return trelmor::make_objective(rosen); }

// [[Rcpp::export]]
SEXP shifted_xptr(double shift) {
    return trelmor::make_objective(
        [shift](const std::vector<double>& x, std::vector<double>& g, double& f) {
            f = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double d = x[i] - shift;
                f += d * d;
                g[i] = 2 * d;
            }
        });
}

// A gradient with a NaN in its second component; refuses NaN points.
// [[Rcpp::export]]
SEXP nan_gradient_xptr() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            for (double v : x)
                if (std::isnan(v)) throw std::invalid_argument("evaluated at a NaN point");
            f = 1.0;
            g[0] = 0.0;
            g[1] = std::nan("");
        });
}

// R errors and interrupts raised inside the objective on its k-th call.
// [[Rcpp::export]]
SEXP r_error_xptr(int k) {
    return trelmor::make_objective(
        [k, calls = 0](const std::vector<double>& x, std::vector<double>& g, double& f) mutable {
            if (++calls == k) Rf_error("objective failed on call %d", k);
            f = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                f += x[i] * x[i];
                g[i] = 2 * x[i];
            }
        });
}

// [[Rcpp::export]]
SEXP r_interrupt_xptr(int k) {
    return trelmor::make_objective(
        [k, calls = 0](const std::vector<double>& x, std::vector<double>& g, double& f) mutable {
            if (++calls == k) {
                kill(getpid(), SIGINT);
                R_CheckUserInterrupt();
            }
            f = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                f += x[i] * x[i];
                g[i] = 2 * x[i];
            }
        });
}

// The extended Rosenbrock function, for runs at sizes where only the
// limited-memory form fits.
// [[Rcpp::export]]
SEXP ext_rosen_xptr() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            f = 0.0;
            for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
                const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
                f += 100 * a * a + b * b;
                g[i] = -400 * x[i] * a - 2 * b;
                g[i + 1] = 200 * a;
            }
        });
}

// The minimizer called from C++ alone, as a LinkingTo package would.
// [[Rcpp::export]]
Rcpp::List minimize_in_cpp(std::vector<double> x0) {
    trelmo::Control control;
    const trelmo::Result r = trelmo::minimize(x0, rosen, control);
    return Rcpp::List::create(Rcpp::Named("par") = r.par, Rcpp::Named("value") = r.value,
                              Rcpp::Named("neval") = r.neval,
                              Rcpp::Named("convergence") = r.convergence,
                              Rcpp::Named("invhessian_lt") = r.inv_hessian_lt);
}
'
env <- new.env()
Rcpp::sourceCpp(code = code, env = env, verbose = FALSE)

test_that("a compiled objective gives the same bits as the R objective", {
  r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr)
  x <- trelmo(c(-1.2, 1), env$rosen_xptr())
  expect_identical(x$par, r$par)
  expect_identical(x$value, r$value)
  # The same points; R functions are asked for a trial's gradient only
  # where its value passed, a compiled objective gives both at once.
  expect_identical(x$counts[["function"]], r$counts[["function"]])
  expect_identical(x$counts[["gradient"]], x$counts[["function"]])
  expect_identical(x$invhessian_lt, r$invhessian_lt)
})

test_that("the header-only entry gives the same bits as trelmo() with the core's stop tests", {
  r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, control = list(grtol_rel = 0))
  cpp <- env$minimize_in_cpp(c(-1.2, 1))
  expect_identical(cpp$par, r$par)
  expect_identical(cpp$value, r$value)
  expect_identical(cpp$neval, r$info$neval)
  expect_identical(cpp$invhessian_lt, r$invhessian_lt)
})

test_that("compiled objectives keep names, take a Hessian, and refuse gr and ...", {
  p <- env$shifted_xptr(2.5)
  r <- trelmo(c(u = 0, v = 1, w = -3), p, hessian = TRUE)
  expect_identical(names(r$par), c("u", "v", "w"))
  expect_equal(unname(r$par), rep(2.5, 3), tolerance = 1e-8)
  expect_equal(unname(r$hessian), diag(2, 3), tolerance = 1e-4)
  expect_error(trelmo(c(0, 0), p, gr = function(x) x), "must not be given")
  expect_error(trelmo(c(0, 0), p, 1), "must not be given")
  # Traced, a compiled objective prints its progress, and its evaluations
  # are recorded in compiled code, as an R objective's are.
  expect_output(traced <- trelmo(c(0, 0), p, control = list(trace = "par", REPORT = 1)),
                "^iter +1 value ")
  expect_length(traced$trace$value, traced$info$neval)
  expect_identical(traced$trace$value[traced$info$neval], traced$value)
  expect_identical(dim(traced$trace$par), c(traced$info$neval, 2L))
  expect_identical(traced$trace$par[1, ], c(0, 0))
})

test_that("only pointers made by make_objective() are taken as compiled objectives", {
  symbol <- function() getNativeSymbolInfo("_trelmor_trelmo_cpp", "trelmor")$address
  # The class alone is not the mark: it can be given to any pointer from R.
  forged <- symbol()
  class(forged) <- "trelmo_objective"
  forged_null <- new("externalptr")
  class(forged_null) <- "trelmo_objective"
  foreign <- list(native_symbol = symbol(), null_pointer = new("externalptr"),
                  native_symbol_with_class = forged, null_pointer_with_class = forged_null)
  for (nm in names(foreign)) {
    expect_error(trelmo(c(0, 0), foreign[[nm]]), "not made by trelmor::make_objective()",
                 fixed = TRUE, info = nm)
    expect_error(trelmo_optim(c(0, 0), foreign[[nm]]), "not made by trelmor::make_objective()",
                 fixed = TRUE, info = nm)
  }
  expect_s3_class(env$rosen_xptr(), "trelmo_objective")
  expect_identical(trelmo(c(-1.2, 1), env$rosen_xptr())$convergence, 0L)
})

test_that("a compiled objective runs through trelmo_optim too", {
  xptr <- env$rosen_xptr()
  r <- trelmo_optim(c(-1.2, 1), xptr, hessian = TRUE)
  expect_identical(r$convergence, 0L)
  expect_identical(r$par, trelmo(c(-1.2, 1), xptr)$par)
  expect_equal(r$hessian, matrix(c(802, -400, -400, 200), 2), tolerance = 1e-4)
  expect_error(trelmo_optim(c(0, 0), xptr, control = list(fnscale = -1)), "needs an R objective")
  # Settings that leave the run as it is are accepted, as code written for
  # optim() passes them; the result is the plain run's.
  no_ops <- list(list(trace = 0), list(fnscale = 1), list(parscale = c(1, 1)),
                 list(abstol = -Inf), list(trace = FALSE, fnscale = 1L, parscale = c(1, 1)))
  for (ctrl in no_ops) {
    expect_identical(trelmo_optim(c(-1.2, 1), xptr, control = ctrl), r[names(r) != "hessian"],
                     info = names(ctrl)[1])
  }
  expect_error(trelmo_optim(c(0, 0), xptr, control = list(parscale = c(1, 2))),
               "control$parscale needs an R objective", fixed = TRUE)
  # optim's trace lines need no R code in the run
  expect_output(trelmo_optim(c(0, 0), xptr, control = list(trace = 1, REPORT = 1)),
                "^initial  value 1.000000 \niter    1 value 0.820000")
  # The limit is named as given, in the compiled run as in an R one.
  expect_match(trelmo_optim(c(-1.2, 1), xptr, control = list(maxit = 5))$message,
               "the evaluation limit maxit was reached", fixed = TRUE)
  # The point keeps the shape of par.
  m <- trelmo_optim(matrix(c(-1.2, 1), 1), xptr)
  expect_identical(dim(m$par), c(1L, 2L))
  expect_identical(c(m$par), r$par)
})

test_that("a compiled objective runs through trelmo_nlminb with limits", {
  xptr <- env$rosen_xptr()
  lower <- c(-2, 1.5)
  upper <- c(2, 3)
  r <- trelmo_nlminb(c(a = -1.2, b = 1), xptr, lower = lower, upper = upper)
  t <- trelmo(c(a = -1.2, b = 1), mod_rosen_fn, mod_rosen_gr, lower = lower, upper = upper)
  expect_identical(r$par, t$par)
  expect_identical(r$objective, t$value)
  expect_identical(r$evaluations[["function"]], t$counts[["function"]])
  expect_identical(r$convergence, 0L)
  # the iteration count is the same as the R objective's run
  expect_identical(r$iterations,
                   trelmo_nlminb(c(a = -1.2, b = 1), mod_rosen_fn, mod_rosen_gr, lower = lower,
                                 upper = upper)$iterations)
  expect_output(trelmo_nlminb(c(0, 0), xptr, control = list(trace = 1)), "^iter +1 value ")
  expect_match(trelmo_nlminb(c(-1.2, 1), xptr, control = list(iter.max = 5))$message,
               "the evaluation limit iter.max was reached", fixed = TRUE)
  expect_error(trelmo_nlminb(c(0, 0), xptr, mod_rosen_gr), "must not be given")
  expect_error(trelmo_nlminb(c(0, 0), xptr, extra = 1), "must not be given")
  expect_error(trelmo_nlminb(c(0, 0), xptr, scale = 2), "'scale' must be 1")
  # nlminb's absolute test is checked in compiled code too
  stopped <- trelmo_nlminb(c(-1.2, 1), xptr, control = list(abs.tol = 1e-3))
  expect_match(stopped$message, "below abs.tol")
  expect_true(stopped$objective < 1e-3)
})

test_that("a compiled objective with a NaN gradient component stops unconverged", {
  r <- trelmo(c(0, 0), env$nan_gradient_xptr())
  expect_identical(c(r$code, r$convergence, r$info$neval), c(4L, 52L, 1L))
  expect_true(is.na(r$info$maxgradient))
})

test_that("an exception of a compiled objective is its failure, with a class", {
  cb <- mod_callbacks()
  for (kind in c("runtime_error", "invalid_argument", "rcpp")) {
    err <- tryCatch(trelmo(c(1, 2), cb$throwing_objective(kind, "50% off", 3L)),
                    error = function(e) e)
    expect_s3_class(err, "trelmo_error_objective")
    expect_identical(conditionMessage(err), "the compiled objective failed: 50% off", info = kind)
  }
  # the same at a single point, without a run
  err <- tryCatch(trelmo_optim(c(1, 2), cb$throwing_objective("runtime_error", "no", 1L),
                               control = list(maxit = 0)), error = function(e) e)
  expect_s3_class(err, "trelmo_error_objective")
  expect_identical(trelmo(c(1, 2), cb$sumsq_objective())$convergence, 0L)
})

test_that("an R error or interrupt inside a compiled objective unwinds the run cleanly", {
  n <- 300  # a run that holds a sizeable matrix when the jump comes
  err <- tryCatch(trelmo(seq_len(n) / n, env$r_error_xptr(3L)), error = function(e) e)
  expect_identical(conditionMessage(err), "objective failed on call 3")
  expect_false(inherits(err, "C++Error"))
  skip_on_os("windows")
  cond <- tryCatch(trelmo(seq_len(n) / n, env$r_interrupt_xptr(2L)), interrupt = function(c) c)
  expect_s3_class(cond, "interrupt")
  expect_identical(trelmo(c(-1.2, 1), env$rosen_xptr())$convergence, 0L)
})

test_that("a compiled objective at a size no dense matrix could hold runs in the limited form", {
  # Minutes under valgrind; the sanitized C++ suite runs the core at 200000.
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "10^6 parameters under valgrind")
  n <- 1000000L
  x0 <- rep(c(-1.2, 1), n / 2)
  r <- trelmo(x0, env$ext_rosen_xptr())
  expect_identical(r$memory, 20L)
  expect_identical(r$convergence, 0L)
  expect_lt(max(abs(r$par - 1)), 1e-4)
  expect_identical(dim(r$pairs$s), c(n, 20L))
  expect_identical(r$invhessian_lt, numeric(0))
  expect_error(trelmo(x0, env$ext_rosen_xptr(), control = list(memory = 0)),
               "memory = 0 \\(the dense form\\) takes at most 46340 parameters")
})

test_that("a limited run at 10^6 parameters prints progress and ends at a time limit", {
  skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "10^6 parameters under valgrind")
  x0 <- rep(c(-1.2, 1), 500000)
  expect_output(r <- trelmo(x0, env$ext_rosen_xptr(), control = list(trace = TRUE, maxeval = 12)),
                "iter   10 value .* evals 1[0-9]")
  expect_identical(r$memory, 20L)
  # The whole run takes seconds; the limit ends it in the recursion or the
  # objective, with R's own error, and the next call runs normally.
  on.exit(setTimeLimit(), add = TRUE)
  setTimeLimit(elapsed = 0.3)
  err <- tryCatch(trelmo(x0, env$ext_rosen_xptr()), error = function(e) e)
  setTimeLimit()
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "elapsed time limit")
  expect_identical(trelmo(c(-1.2, 1), env$rosen_xptr(), control = list(memory = 3))$convergence, 0L)
})
