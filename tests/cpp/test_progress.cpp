// The progress callback: called once per completed iteration with the
// run's own counts and values, continued across restarts, and a run with a
// callback gives the same bits as one without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "expect_same_result.hpp"
#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

using trelmo::Control;
using trelmo::Progress;
using trelmo::Result;

// Every evaluation's value and largest absolute gradient component, in order.
struct EvaluationLog {
    std::vector<double> values;
    std::vector<double> maxgradients;
};

// The problem's objective, logging each evaluation into log.
trelmo::Objective logged(const trelmo::Objective& fun, EvaluationLog& log) {
    return [fun, &log](const std::vector<double>& x, std::vector<double>& g, double& f) {
        fun(x, g, f);
        double m = 0.0;
        for (double gi : g) m = std::max(m, std::fabs(gi));
        log.values.push_back(f);
        log.maxgradients.push_back(m);
    };
}

// What the callback saw, and how many evaluations had been made each time.
struct ProgressLog {
    std::vector<Progress> records;
    std::vector<std::size_t> evaluations_seen;
};

trelmo::ProgressCallback recording(ProgressLog& progress, const EvaluationLog& log) {
    return [&progress, &log](const Progress& p) {
        progress.records.push_back(p);
        progress.evaluations_seen.push_back(log.values.size());
    };
}

// Each record counts the iterations on by one from 1 and the evaluations
// made so far, and its value and largest gradient component are those of
// an evaluation already made.
void expect_records_follow_the_run(const ProgressLog& progress, const EvaluationLog& log) {
    ASSERT_FALSE(progress.records.empty());
    for (std::size_t k = 0; k < progress.records.size(); ++k) {
        const Progress& p = progress.records[k];
        EXPECT_EQ(p.iteration, static_cast<std::int32_t>(k + 1));
        EXPECT_EQ(static_cast<std::size_t>(p.evaluations), progress.evaluations_seen[k]);
        bool found = false;
        for (std::size_t e = 0; e < progress.evaluations_seen[k] && !found; ++e)
            found = bits(log.values[e]) == bits(p.value) &&
                    bits(log.maxgradients[e]) == bits(p.maxgradient);
        EXPECT_TRUE(found) << "iteration " << p.iteration;
        if (k > 0) EXPECT_GT(p.evaluations, progress.records[k - 1].evaluations);
    }
}

// Runs that end after an iteration (codes 1 to 3), so that the last record
// describes the result.
std::vector<Problem> problems() {
    return {rosenbrock(), wood(), powell_badly_scaled(), extended_rosenbrock(20),
            dense_quadratic(12)};
}

TEST(Progress, OneRecordPerIterationMatchingTheRun) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.name);
        EvaluationLog log;
        ProgressLog progress;
        trelmo::detail::StopDetail detail;
        const trelmo::ProgressCallback callback = recording(progress, log);
        const Result r = trelmo::detail::minimize_impl(p.start, logged(p.objective, log), Control(),
                                                       &detail, nullptr, &callback);
        ASSERT_EQ(detail.site, trelmo::detail::StopSite::after_iteration);
        EXPECT_EQ(progress.records.size(), static_cast<std::size_t>(detail.iterations));
        expect_records_follow_the_run(progress, log);
        const Progress& last = progress.records.back();
        EXPECT_EQ(last.evaluations, r.neval);
        EXPECT_EQ(bits(last.value), bits(r.value));
        EXPECT_EQ(bits(last.maxgradient), bits(r.maxgradient));
        for (const Progress& q : progress.records) EXPECT_EQ(q.restarts, 0);
    }
}

TEST(Progress, EveryEntryGivesTheSameBitsWithAndWithoutACallback) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.name);
        int calls = 0;
        const trelmo::ProgressCallback count = [&calls](const Progress&) { ++calls; };
        const trelmo::CancelCheck none;

        // The compiled overload (a trelmo::Objective) and the template (a
        // lambda of its own type).
        expect_same_result(trelmo::minimize(p.start, p.objective),
                           trelmo::minimize(p.start, p.objective, Control(), none, count));
        const trelmo::Objective& fun = p.objective;
        auto direct = [&fun](const std::vector<double>& x, std::vector<double>& g, double& f) {
            fun(x, g, f);
        };
        expect_same_result(trelmo::minimize(p.start, direct),
                           trelmo::minimize(p.start, direct, Control(), none, count));

        const trelmo::RestartedResult plain = trelmo::minimize_with_restarts(p.start, p.objective);
        const trelmo::RestartedResult watched = trelmo::minimize_with_restarts(
            p.start, direct, Control(), trelmo::RestartControl(), none, count);
        expect_same_result(plain.result, watched.result);
        EXPECT_EQ(plain.restarts, watched.restarts);
        EXPECT_EQ(plain.converged, watched.converged);
        EXPECT_GT(calls, 0);
    }
}

TEST(Progress, CountsGoOnAcrossRestarts) {
    struct Case {
        const char* name;
        std::vector<double> start;
        trelmo::Objective fun;
    };
    const std::vector<Case> cases = {{"near minimum", {0.0, 0.0}, near_minimum(1e-5)},
                                     {"jennrich sampson", {3.0, 4.0}, jennrich_sampson}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EvaluationLog log;
        ProgressLog progress;
        const trelmo::RestartedResult r = trelmo::minimize_with_restarts(
            c.start, logged(c.fun, log), Control(), trelmo::RestartControl(), trelmo::CancelCheck(),
            recording(progress, log));
        ASSERT_GE(r.restarts, 1);
        expect_records_follow_the_run(progress, log);
        EXPECT_EQ(log.values.size(), static_cast<std::size_t>(r.result.neval));
        EXPECT_LE(progress.records.back().evaluations, r.result.neval);
        // The restart count never goes back and reaches a restart that
        // made progress.
        std::int32_t seen = progress.records.front().restarts;
        for (const Progress& q : progress.records) {
            EXPECT_GE(q.restarts, seen);
            EXPECT_LE(q.restarts, r.restarts);
            seen = q.restarts;
        }
        EXPECT_GE(seen, 1);
    }
}

TEST(Progress, ACallbackThatThrowsEndsTheRun) {
    const Problem p = rosenbrock();
    EvaluationLog log;
    const trelmo::ProgressCallback stop_at_three = [](const Progress& q) {
        if (q.iteration == 3) throw std::runtime_error("enough");
    };
    EXPECT_THROW(trelmo::minimize(p.start, logged(p.objective, log), Control(),
                                  trelmo::CancelCheck(), stop_at_three),
                 std::runtime_error);
    EXPECT_LE(log.values.size(), 1u + 3u * 5u);  // three iterations of at most five trials
}

}  // namespace
