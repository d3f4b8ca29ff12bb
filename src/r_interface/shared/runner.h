// The one runner behind every routine that minimizes: it makes the cancel
// check and the progress callback, calls the core (a single run, or one
// with restarts), turns the core's errors into the routine's kind of error
// and builds the result list. What differs between routines is the
// routine's Policy:
//
//   [[noreturn]] static void raise(const std::string& message)
//       raises an argument error the routine's way;
//   static std::string setting_message(const trelmo::SettingError& e)
//       the message for a setting the core refused;
//   static constexpr int extra_elements
//   void put_extras(NamedList&, const std::vector<double>& par) const
//       the elements the routine's list adds after the run's own;
//   static constexpr bool echoes_settings
//       whether the list echoes "stepmax" and "memory" (result_list.h);
//   template <class Run> Rcpp::List caught(Run&& run,
//                                          const std::int32_t& iterations) const
//       run(), with what the routine's own objectives throw to end a run
//       turned into the routine's result or error.
#ifndef TRELMOR_RUNNER_H
#define TRELMOR_RUNNER_H

#include <Rcpp.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "interrupt_check.h"
#include "out_of_memory.h"
#include "progress.h"
#include "result_list.h"
#include "run_settings.h"
#include "trelmo/minimize.hpp"

// The core's argument errors reach R the routine's way, with the
// exception's text as data, never as a format string (a callable's own
// message may hold a '%'); so does a run whose memory cannot be allocated,
// with a message that says which setting asked for it. By then the core has
// unwound and freed what it held, and the next call starts afresh. Other
// exceptions pass unchanged.
template <class Policy, class Run>
auto core_errors_raised(Run&& run, const RunSize& size) -> decltype(run()) {
    try {
        return run();
    } catch (const trelmo::SettingError& e) {
        Policy::raise(Policy::setting_message(e));
    } catch (const std::invalid_argument& e) {
        Policy::raise(e.what());
    } catch (const std::bad_alloc&) {
        Policy::raise(out_of_memory_message(size));
    }
}

// The result list of a finished run, with the routine's elements at the end.
template <class Policy>
Rcpp::List finished_list(const Policy& policy, const trelmo::Result& result,
                         const trelmo::RestartedResult* restarted, const SettingsEcho& echo,
                         std::int32_t iterations) {
    NamedList out(run_elements(restarted != nullptr, echo) + Policy::extra_elements);
    put_run_elements(out, result, restarted, echo, iterations);
    policy.put_extras(out, result.par);
    return out.finish();
}

// Runs objective from start. An lvalue objective is called in place by the
// core's templates, an rvalue trelmo::Objective goes to the library's
// compiled entry, which runs its own copy. The settings are handed over, so
// a given inverse Hessian becomes the run's matrix without another copy.
template <class Policy, class Objective>
Rcpp::List run(std::vector<double> start, Objective&& objective, RunSettings settings,
               const Policy& policy) {
    std::int32_t iterations = 0;
    const trelmo::ProgressCallback progress = progress_printer(settings.progress, &iterations);
    const trelmo::CancelCheck cancel = RInterruptCheck();
    const SettingsEcho echo{Policy::echoes_settings, settings.core.stepmax, settings.core.memory};
    const RunSize size = run_size(start.size(), settings.core);
    return policy.caught([&]() -> Rcpp::List {
        if (!settings.restarts_requested) {
            const trelmo::Result result = core_errors_raised<Policy>([&] {
                return trelmo::minimize(std::move(start), std::forward<Objective>(objective),
                                        std::move(settings.core), cancel, progress);
            }, size);
            return finished_list(policy, result, nullptr, echo, iterations);
        }
        const trelmo::RestartedResult result = core_errors_raised<Policy>([&] {
            return trelmo::minimize_with_restarts(std::move(start),
                                                  std::forward<Objective>(objective),
                                                  std::move(settings.core), settings.restarts,
                                                  cancel, progress);
        }, size);
        return finished_list(policy, result.result, &result, echo, iterations);
    }, iterations);
}

#endif
