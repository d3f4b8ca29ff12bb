/*
 * Builds the callback the core calls on each iteration: it stores the iteration number, and when a
 * line is due hands a Line to print_line through Rcpp::unwindProtect, which passes one untyped
 * pointer.
 */
#include "progress.h"

#include <Rcpp.h>

namespace {

// Borrows the callback's own report and settings, so it is valid only during that call.
struct Line {
    const trelmo::Progress* progress;
    const ProgressSettings* settings;
};

SEXP print_line(void* data) {
    const Line& line = *static_cast<const Line*>(data);
    const trelmo::Progress& p = *line.progress;
    const int iteration = static_cast<int>(p.iteration);
    if (line.settings->style == ProgressStyle::optim) {
        Rprintf("iter %4d value %f\n", iteration, p.value * line.settings->scale);
    } else if (p.restarts == 0) {
        Rprintf("iter %4d value %.6e max|g| %.1e evals %d\n", iteration, p.value, p.maxgradient,
                static_cast<int>(p.evaluations));
    } else {
        Rprintf("iter %4d value %.6e max|g| %.1e evals %d restarts %d\n", iteration, p.value,
                p.maxgradient, static_cast<int>(p.evaluations), static_cast<int>(p.restarts));
    }
    return R_NilValue;
}

}  // namespace

trelmo::ProgressCallback progress_printer(const ProgressSettings& settings,
                                          std::int32_t* iterations) {
    return [settings, iterations](const trelmo::Progress& p) {
        *iterations = p.iteration;
        // The count is already stored, so it stays right without printing. Testing every < 1 first
        // keeps % from dividing by zero; every = 10 prints at 10, 20, 30.
        if (settings.every < 1 || p.iteration % settings.every != 0) return;
        Line line{&p, &settings};
        Rcpp::unwindProtect(&print_line, &line);
    };
}
