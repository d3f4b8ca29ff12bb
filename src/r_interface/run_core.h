// The run shared by the three entries: the core's single run, or the run
// with restarts when the control list asks for them, turned into the result
// list. The core's argument errors reach R with their own text.
#ifndef TRELMOR_RUN_CORE_H
#define TRELMOR_RUN_CORE_H

#include <Rcpp.h>

#include <utility>
#include <vector>

#include "control_result.h"
#include "core_errors.h"
#include "trelmo/minimize_impl.hpp"
#include "trelmo/restart.hpp"

// The core takes the objective by value, inside the guard: a compiled
// objective is copied once there, and that copy serves every restart.
template <class F>
Rcpp::List run_core(std::vector<double> start, const F& objective, const trelmo::Control& settings,
                    const RestartRequest& restarts, double stepmax_given) {
    if (!restarts.requested) {
        const trelmo::Result result = reraise_invalid_argument([&] {
            return trelmo::detail::minimize_impl<F>(std::move(start), objective, settings);
        });
        return make_result_list(result, stepmax_given);
    }
    const trelmo::RestartedResult result = reraise_invalid_argument([&] {
        return trelmo::detail::minimize_with_restarts_impl<F>(std::move(start), objective,
                                                              settings, restarts.settings);
    });
    return make_result_list(result, stepmax_given);
}

#endif
