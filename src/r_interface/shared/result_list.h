// The list a run returns to R, built once, element by element: the run's
// own elements here, then whatever the routine adds (see runner.h).
#ifndef TRELMOR_RESULT_LIST_H
#define TRELMOR_RESULT_LIST_H

#include <Rcpp.h>

#include <cstdint>

#include "trelmo/types.hpp"

// A named list of a size known beforehand, filled in order.
class NamedList {
public:
    explicit NamedList(int size) : list_(size), names_(size) {}

    void put(const char* name, SEXP value) {
        list_[next_] = value;
        names_[next_] = name;
        ++next_;
    }
    Rcpp::List finish() {
        list_.attr("names") = names_;
        return list_;
    }

private:
    Rcpp::List list_;
    Rcpp::CharacterVector names_;
    int next_ = 0;
};

// What a list echoes of the settings the run was given. The first
// routines' lists give "stepmax" (the result carries no trust radius) and,
// for the limited form, "memory" before the pairs; the R functions' routine
// echoes nothing (the R layer chose the settings and reads its own) and
// always lists the pairs, empty in the dense form.
struct SettingsEcho {
    bool echoed = false;
    double stepmax = 0;
    std::int32_t memory = 0;
};

// The number of elements put_run_elements puts.
int run_elements(bool restarted, const SettingsEcho& echo);

// The run's elements: "par", "value", "convergence", "neval",
// "maxgradient", "laststep", ("stepmax", when echoed), "invhessian_lt".
// For a run with restarts (restarted not null) then "iterations" (those
// completed over all runs, as the progress callback counted them),
// "restarts" (integer), "converged", "finite", "evaluation_limit",
// "domain_edge" (logical), "polled" (integer), "rough", "poll_complete"
// (logical), "second_start" (integer: 0 none, 1 ran and lost, 2 its end is
// the result) and "start_value" (double). They end with the final pairs of
// the limited form, "pairs_s" and "pairs_y" (oldest first, n values a
// pair), which a later control list may give back: when echoed, only with
// memory > 0 and after "memory".
void put_run_elements(NamedList& out, const trelmo::Result& result,
                      const trelmo::RestartedResult* restarted, const SettingsEcho& echo,
                      std::int32_t iterations);

#endif
