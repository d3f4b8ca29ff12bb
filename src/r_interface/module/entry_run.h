// What the three entries share before the runner: the check of par, the
// entry's callable, the control list read in the order these routines
// always read it; then the shared runner, with Rcpp's plain errors and the
// run's own list.
#ifndef TRELMOR_ENTRY_RUN_H
#define TRELMOR_ENTRY_RUN_H

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../shared/control_list.h"
#include "../shared/result_list.h"
#include "../shared/runner.h"

// The first routines' policy (../shared/runner.h): errors are an
// Rcpp::exception as Rcpp::stop raises it, the core's messages as they are;
// the list has the run's elements only, and its "memory" is the form asked
// for even where a second start (asked for by "second_start_memory") won.
struct EntryPolicy {
    static constexpr int extra_elements = 0;
    static constexpr bool echoes_settings = true;

    [[noreturn]] static void raise(const std::string& message) {
        throw Rcpp::exception(message.c_str());
    }
    static std::string setting_message(const trelmo::SettingError& e) { return e.what(); }
    void put_extras(NamedList&, const std::vector<double>&) const {}
    template <class Run>
    Rcpp::List caught(Run&& run, const std::int32_t&) const {
        return run();
    }
};

// Checks the start, has make_objective(n) read the entry's own settings and
// build its callable, then reads the common settings ("stepmax" first, then
// the core's, then the restart request and the progress lines asked for)
// and runs. A trelmo::Objective (returned by reference) goes to the
// library's entry, which runs its own copy, so a compiled objective that
// keeps state starts every run as given; the R adapters are called in place.
template <class MakeObjective>
Rcpp::List run_from_control(const Rcpp::NumericVector& par, const Rcpp::List& control,
                            MakeObjective&& make_objective) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    if (n < 1) Rcpp::stop("par must have length >= 1");
    auto&& objective = make_objective(n);
    // read_control reads stepmax again, to the same value: this first read
    // keeps which error comes first, and how often a coercion warns.
    read_double_key(control, "stepmax");
    RunSettings settings;
    settings.core = read_control(n, control);
    RestartRequest restarts = read_restart_control(control);
    settings.restarts_requested = restarts.requested;
    settings.restarts = std::move(restarts.settings);
    settings.progress.every = read_report(control);
    return run(std::vector<double>(par.begin(), par.end()), objective, std::move(settings),
               EntryPolicy());
}

#endif
