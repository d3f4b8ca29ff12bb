# Compiled objectives for the external-pointer routine, built the way a user
# builds one: sourceCpp() against the package's headers.
mod_callback_code <- '
// [[Rcpp::depends(trelmor)]]
// [[Rcpp::plugins(cpp17)]]
#include <trelmor.h>
#include <trelmo.hpp>
#include <trelmo/fp_contract.hpp>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

using Objective = trelmo::Objective;
using Vec = std::vector<double>;

// The mark that the routine asks of every pointer (class and tag), given as
// another package that makes its own pointer gives it.
static SEXP make_pointer(Objective objective) {
    Rcpp::XPtr<Objective> pointer(new Objective(std::move(objective)), true,
                                  trelmor::objective_tag(), R_NilValue);
    pointer.attr("class") = "trelmo_objective";
    return pointer;
}

TRELMO_STRICT_FP_BEGIN

// The same products and sums in the same order as mod_rosen_fn and
// mod_rosen_gr, kept unfused like the R arithmetic.
static void rosen(const Vec& x, Vec& g, double& f) {
    TRELMO_NO_CONTRACT
    const double a = x[1] - x[0] * x[0];
    const double b = 1 - x[0];
    f = 100 * a * a + b * b;
    g[0] = -400 * x[0] * a - 2 * b;
    g[1] = 200 * a;
}

static void sumsq(const Vec& x, Vec& g, double& f) {
    TRELMO_NO_CONTRACT
    f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        f = f + x[i] * x[i];
        g[i] = 2 * x[i];
    }
}

// sum((x - 1)^2) as mod_shifted computes it, through a common mistake of
// compiled helpers: it works in its argument, which it leaves as x - 1.
// [[Rcpp::export]]
double shifting_sumsq(Rcpp::NumericVector x) {
    TRELMO_NO_CONTRACT
    double s = 0.0;
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        x[i] = x[i] - 1;
        s = s + x[i] * x[i];
    }
    return s;
}

TRELMO_STRICT_FP_END

// [[Rcpp::export]]
SEXP rosen_objective() { return make_pointer(rosen); }

// The same, made by make_objective() as a user makes it.
// [[Rcpp::export]]
SEXP rosen_made() { return trelmor::make_objective(rosen); }

// [[Rcpp::export]]
SEXP sumsq_objective() { return make_pointer(sumsq); }

// sumsq without the mark, or with only its tag.
// [[Rcpp::export]]
SEXP unmarked_objective(bool tagged) {
    return Rcpp::XPtr<Objective>(new Objective(sumsq), true,
                                 tagged ? trelmor::objective_tag() : R_NilValue, R_NilValue);
}

// A value that falls by one at every call, whatever the point, with a
// constant gradient: every line search finds a decrease, so a run goes on
// until its budget is spent. Its calls are counted outside the copy.
static long endless_count = 0;

// [[Rcpp::export]]
SEXP endless_objective() {
    endless_count = 0;
    return make_pointer([](const Vec&, Vec& g, double& f) {
        ++endless_count;
        f = -static_cast<double>(endless_count);
        for (double& gi : g) gi = 1.0;
    });
}

// [[Rcpp::export]]
double endless_calls() { return static_cast<double>(endless_count); }

// The core run directly on the same objective, in the layout of the
// routine result.
// [[Rcpp::export]]
Rcpp::List rosen_direct(std::vector<double> x0, double grtol, double xtol, double stepmax,
                        int maxeval, std::vector<double> invhessian_lt) {
    trelmo::Control c;
    c.grtol = grtol;
    c.xtol = xtol;
    c.stepmax = stepmax;
    c.maxeval = maxeval;
    c.inv_hessian_lt = invhessian_lt;
    const trelmo::Result r = trelmo::minimize(x0, rosen, c);
    return Rcpp::List::create(
        Rcpp::Named("par") = r.par, Rcpp::Named("value") = r.value,
        Rcpp::Named("convergence") = r.convergence, Rcpp::Named("neval") = r.neval,
        Rcpp::Named("maxgradient") = r.maxgradient, Rcpp::Named("laststep") = r.laststep,
        Rcpp::Named("stepmax") = stepmax, Rcpp::Named("invhessian_lt") = r.inv_hessian_lt);
}

// Counts its calls twice: in a member held by value, and through a pointer
// to a counter that outlives every copy.
static int calls_through_pointer = 0;
struct Counter {
    int by_value;
    int* through_pointer;
    void operator()(const Vec& x, Vec& g, double& f) {
        ++by_value;
        ++*through_pointer;
        sumsq(x, g, f);
    }
};

// [[Rcpp::export]]
SEXP counter_objective() { return make_pointer(Counter{0, &calls_through_pointer}); }

// [[Rcpp::export]]
int counter_by_value(SEXP pointer) {
    return Rcpp::XPtr<Objective>(pointer)->target<Counter>()->by_value;
}

// [[Rcpp::export]]
int counter_through_pointer(bool reset) {
    const int calls = calls_through_pointer;
    if (reset) calls_through_pointer = 0;
    return calls;
}

// A value that depends on how often this copy has been called: runs agree
// only if each starts from a fresh copy of the stored object.
// [[Rcpp::export]]
SEXP drifting_objective() {
    int calls = 0;
    return make_pointer([calls](const Vec& x, Vec& g, double& f) mutable {
        ++calls;
        sumsq(x, g, f);
        f = f + 1e-3 * calls;
    });
}

// Counts the copies of it that are alive: a run that ends without unwinding
// its frames leaves its own copy behind.
static int tracked_alive = 0;
struct Tracked {
    Tracked() { ++tracked_alive; }
    Tracked(const Tracked&) { ++tracked_alive; }
    ~Tracked() { --tracked_alive; }
    void operator()(const Vec& x, Vec& g, double& f) { sumsq(x, g, f); }
};

// [[Rcpp::export]]
SEXP tracked_objective() { return make_pointer(Tracked()); }

// [[Rcpp::export]]
int tracked_copies() { return tracked_alive; }

// Spends `seconds` in every evaluation, polling R with
// trelmor::check_interrupt() as the documentation advises, after raising
// SIGINT when asked; by make_objective() or as its own marked pointer.
// [[Rcpp::export]]
SEXP polling_objective(double seconds, bool interrupt, bool made) {
    auto objective = [=](const Vec& x, Vec& g, double& f) {
        if (interrupt) std::raise(SIGINT);
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) trelmor::check_interrupt();
        sumsq(x, g, f);
    };
    if (made) return trelmor::make_objective(objective);
    return make_pointer(objective);
}

// [[Rcpp::export]]
SEXP empty_objective() { return make_pointer(Objective()); }

// Throws on its call number `on_call` an exception of the named kind.
// [[Rcpp::export]]
SEXP throwing_objective(std::string kind, std::string message, int on_call) {
    int calls = 0;
    return make_pointer([=](const Vec& x, Vec& g, double& f) mutable {
        if (++calls >= on_call) {
            if (kind == "invalid_argument") throw std::invalid_argument(message);
            if (kind == "runtime_error") throw std::runtime_error(message);
            if (kind == "rcpp") throw Rcpp::exception(message.c_str());
            throw 42;
        }
        sumsq(x, g, f);
    });
}

// Raises SIGINT at its call number `on_call` and then checks for it, as a
// long compiled objective would.
// [[Rcpp::export]]
SEXP interrupting_objective(int on_call) {
    int calls = 0;
    return make_pointer([=](const Vec& x, Vec& g, double& f) mutable {
        if (++calls == on_call) std::raise(SIGINT);
        Rcpp::checkUserInterrupt();
        sumsq(x, g, f);
    });
}
'

mod_have_compiler <- function() {
  cxx <- tryCatch(
    system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
            stdout = TRUE, stderr = FALSE),
    error = function(e) "", warning = function(w) "")
  cxx <- trimws(paste(cxx, collapse = " "))
  nzchar(cxx) && nzchar(Sys.which(strsplit(cxx, " ")[[1]][1]))
}

# The compiled callbacks, built once per session; skips the calling test
# where no C++ compiler is available.
mod_callbacks <- local({
  built <- NULL
  function() {
    skip_if_not(mod_have_compiler(), "no C++ compiler")
    if (is.null(built)) {
      env <- new.env()
      Rcpp::sourceCpp(code = mod_callback_code, env = env, verbose = FALSE)
      built <<- env
    }
    built
  }
})
