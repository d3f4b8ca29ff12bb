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

// The number of elements put_run_elements puts.
int run_elements(bool restarted, std::int32_t memory);

// The run's elements: "par", "value", "convergence", "neval",
// "maxgradient", "laststep", "stepmax", "invhessian_lt". stepmax_given is
// the settings' "stepmax", since the result carries no trust radius. For a
// run with restarts (restarted not null) then "iterations" (those completed
// over all runs, as the progress callback counted them), "restarts"
// (integer), "converged", "finite", "evaluation_limit", "domain_edge"
// (logical), "polled" (integer), "rough", "poll_complete" (logical),
// "second_start" (integer: 0 none, 1 ran and lost, 2 its end is the result)
// and "start_value" (double). With memory > 0 (the limited form) they end
// with "memory" and the final pairs, "pairs_s" and "pairs_y" (oldest first,
// n values a pair), which a later control list may give back.
void put_run_elements(NamedList& out, const trelmo::Result& result,
                      const trelmo::RestartedResult* restarted, double stepmax_given,
                      std::int32_t iterations, std::int32_t memory);

#endif
