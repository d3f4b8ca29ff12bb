// The side of the cross-target check that is not under test: objective
// functions, the recording callback and the analysis of what it recorded.
// probe.cpp is always compiled with -ffp-contract=off, whatever flags the
// variant gives the core, and its objectives use only +, -, *, / and sqrt
// (correctly rounded everywhere), so every variant evaluates them to the
// same bits and any difference in the output comes from the core.
#ifndef TRELMO_CROSSARCH_PROBE_HPP
#define TRELMO_CROSSARCH_PROBE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crossarch {

using ObjectiveFn = void (*)(const double* x, double* g, double& f, std::size_t n);

// One callback invocation as the probe saw it. base and g_main are what the
// run's own point and gradient buffer held at the time of the call (read
// through the references handed to the first evaluation, which are the
// run's working vectors); they are empty for the first evaluation.
struct Call {
    std::vector<double> x, g_out, base, g_main;
    double f_in = 0.0, f_out = 0.0;
};

struct Trace {
    std::vector<Call> calls;
    const std::vector<double>* run_x = nullptr;
    const std::vector<double>* run_g = nullptr;
};

// The callable handed to the core. Its call operator is defined in
// probe.cpp so that none of the objective's arithmetic is compiled with the
// variant's flags.
struct Probe {
    ObjectiveFn fn;
    Trace* trace;
    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const;
};

// Objectives (n is the length of x).
void rosenbrock(const double* x, double* g, double& f, std::size_t n);  // chained pairs
void wood(const double* x, double* g, double& f, std::size_t n);
void powell_singular(const double* x, double* g, double& f, std::size_t n);
void beale(const double* x, double* g, double& f, std::size_t n);
void freudenstein_roth(const double* x, double* g, double& f, std::size_t n);
void quarter_parabola(const double* x, double* g, double& f, std::size_t n);
void tilted_plane(const double* x, double* g, double& f, std::size_t n);
void faint_plane(const double* x, double* g, double& f, std::size_t n);
void barrier(const double* x, double* g, double& f, std::size_t n);
void spread_quadratic(const double* x, double* g, double& f, std::size_t n);  // n <= 7

// Packed (lower, column by column) Jacobi preconditioner diag(1/A_ii) of
// spread_quadratic's Hessian A.
std::vector<double> spread_quadratic_jacobi(std::size_t n);

// What a run did, reconstructed from its trace and its result.
struct RunFacts {
    int iterations = 0;          // iterations that evaluated at least once
    int accepted_at_one = 0;     // line searches that ended at the first trial
    int extrapolations = 0;      // trials at 2
    int extrapolation_kept = 0;  // ... that were accepted
    int quadratic = 0;           // interpolated trials at the vertex
    int safeguarded = 0;         // ... moved to a tenth of the bracket from an end
    int bisections = 0;          // interpolated trials at the midpoint
    int unclassified = 0;        // trials too short to measure their factor
    int five_trial_searches = 0;
    int updates_applied = 0;
    int updates_skipped = 0;
    int nan_values = 0;          // evaluations that returned a NaN value
    bool progress_after_nan = false;  // an iteration completed after a NaN value
    std::string stop;            // which stop ended the run
};

struct Settings {
    double grtol, xtol;
    std::int32_t maxeval;
};

// Throws std::runtime_error when the trace cannot be explained (a trial off
// the search line, an accepted point that was never evaluated, ...).
RunFacts analyse(const Trace& trace, const Settings& settings, const std::vector<double>& par,
                 std::int32_t neval, double laststep, std::int32_t convergence);

// FNV-1a over the bits of every evaluated point, NaNs made canonical.
std::uint64_t trace_digest(const Trace& trace);

}  // namespace crossarch

#endif
