/*
 * Calls trelmo::minimize with bad and good settings and checks two things together: how a refusal
 * is reported, and that the objective was not evaluated before it. The first and last tests go
 * through error_of, which turns a std::invalid_argument into its text, while the middle one
 * catches trelmo::SettingError itself to read the setting's name. A call counter, zeroed for each
 * case, is raised inside the objective, so a count of 0 proves that the refusal came first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "trelmo.hpp"

using trelmo::Control;

namespace {

// Returns the exception's text, or "" when the run is accepted; an exception of another type
// escapes and fails the test. The counter is only added to, so the caller must set it to zero.
std::string error_of(std::vector<double> x, const Control& c, int* calls) {
    trelmo::Objective f = [calls](const std::vector<double>& p, std::vector<double>& g, double& v) {
        ++*calls;
        // Zero value and gradient make the start stationary, so an accepted run can stop there.
        v = 0.0;
        for (std::size_t i = 0; i < p.size(); ++i) g[i] = 0.0;
    };
    try {
        trelmo::minimize(std::move(x), f, c);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ArgumentChecks, FirstFailingCheckIsReportedBeforeAnyEvaluation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> x;
        double stepmax, grtol, xtol;
        std::int32_t maxeval;
        std::vector<double> inv;
        const char* message;  // empty: accepted
    };
    const std::vector<double> x3{1, 2, 3};
    // Early rows break several settings at once to pin the order of the checks: the first has
    // everything wrong, yet x is reported. NaN rows need checks of the form !(v > 0), since v <= 0
    // is false for NaN. For n = 3 the packed length is 3*4/2 = 6, so 5 and 9 are refused. With n =
    // 2, {1, 2, 1} has determinant 1*1 - 2*2 = -3, hence not positive definite.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, {}, "trelmo::minimize: x must be non-empty"},
        {x3, 0, 0, 0, 0, {1}, "trelmo::minimize: stepmax must be > 0"},
        {x3, -1, 1e-6, 1e-12, 500, {}, "trelmo::minimize: stepmax must be > 0"},
        {x3, 1, 0, 1e-12, 0, {}, "trelmo::minimize: grtol and xtol must be > 0"},
        {x3, 1, 1e-6, 0, 0, {}, "trelmo::minimize: grtol and xtol must be > 0"},
        {x3, 1, 1e-6, 1e-12, 0, {1}, "trelmo::minimize: maxeval must be > 0"},
        {x3, 1, 1e-6, 1e-12, -3, {}, "trelmo::minimize: maxeval must be > 0"},
        {x3, 1, 1e-6, 1e-12, 1, {1, 0, 0, 1, 0}, "trelmo::minimize: inv_hessian_lt must have length n*(n+1)/2"},
        {x3, 1, 1e-6, 1e-12, 1, std::vector<double>(9, 1.0), "trelmo::minimize: inv_hessian_lt must have length n*(n+1)/2"},
        {x3, 1, 1e-6, 1e-12, 1, {1, 1, 1, 1, 1, 1}, "trelmo::minimize: given inv_hessian_lt is not positive definite"},
        {{1, 2}, 1, 1e-6, 1e-12, 1, {1, 2, 1}, "trelmo::minimize: given inv_hessian_lt is not positive definite"},
        {x3, 1, 1e-6, 1e-12, 1, {1, 0, 0, 1, 0, 1}, ""},
        {x3, nan, 1e-6, 1e-12, 1, {}, "trelmo::minimize: stepmax must be > 0"},
        {x3, 1, nan, 1e-12, 1, {}, "trelmo::minimize: grtol and xtol must be > 0"},
        {x3, 1, 1e-6, nan, 1, {}, "trelmo::minimize: grtol and xtol must be > 0"},
        {{1}, 1, 1e-6, 1e-12, 1, {nan}, ""},
    };
    for (const Case& k : cases) {
        Control c;
        c.stepmax = k.stepmax;
        c.grtol = k.grtol;
        c.xtol = k.xtol;
        c.maxeval = k.maxeval;
        c.inv_hessian_lt = k.inv;
        int calls = 0;
        EXPECT_EQ(error_of(k.x, c, &calls), k.message);
        if (k.message[0]) EXPECT_EQ(calls, 0) << k.message;
        else EXPECT_GE(calls, 1);
    }
}

// At namespace scope the lambdas below can use these without a capture; a capturing lambda would
// not convert to the plain function pointer in Case.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

TEST(ArgumentChecks, EachRefusalNamesItsSetting) {
    struct Case {
        const char* setting;
        void (*spoil)(Control&);
    };
    const Case cases[] = {
        {"stepmax", [](Control& c) { c.stepmax = -1; }},
        {"grtol", [](Control& c) { c.grtol = 0; }},
        {"xtol", [](Control& c) { c.xtol = not_a_number; }},
        {"maxeval", [](Control& c) { c.maxeval = 0; }},
        {"memory", [](Control& c) { c.memory = -2; }},
        {"grtol_rel", [](Control& c) { c.grtol_rel = not_a_number; }},
        {"ftol_rel", [](Control& c) { c.ftol_rel = infinite; }},
        {"value_target", [](Control& c) { c.value_target = not_a_number; }},
        {"inv_hessian_lt", [](Control& c) { c.inv_hessian_lt = {1, 0}; }},
        {"inv_hessian_lt", [](Control& c) { c.inv_hessian_lt = {1, 2, 1}; }},
        {"pairs_s", [](Control& c) {
             // With memory set, the fault left is the curvature: s'y = 1*(-1) + 0*0 = -1, which is
             // not positive.
             c.memory = 3;
             c.pairs_s = {1, 0};
             c.pairs_y = {-1, 0};
         }},
        {"lower", [](Control& c) { c.lower = {0}; }},
        {"upper", [](Control& c) { c.upper = std::vector<double>{0, -infinite}; }},
    };
    for (const Case& k : cases) {
        Control c;
        k.spoil(c);
        int calls = 0;
        trelmo::Objective f = [&calls](const std::vector<double>&, std::vector<double>& g,
                                       double& v) {
            ++calls;
            v = 0.0;
            g.assign(g.size(), 0.0);
        };
        try {
            trelmo::minimize({1.0, 2.0}, f, c);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << k.setting << " accepted";
        } catch (const trelmo::SettingError& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare addresses.
            EXPECT_STREQ(e.setting(), k.setting) << e.what();
        }
        EXPECT_EQ(calls, 0) << k.setting;
    }
    // The value target itself may be anything else, infinities included.
    Control open;
    open.value_target = infinite;
    int calls = 0;
    EXPECT_EQ(error_of({1.0}, open, &calls), "");
}

TEST(ArgumentChecks, DimensionsWhosePackedSizeOverflowsAreRefused) {
    int calls = 0;
    // 46340*46341 = 2147441940 still fits a signed 32-bit integer, but 46341*46342 = 2147534622
    // exceeds 2147483647, although half of it would fit. The default Control selects the dense
    // form, to which this limit applies.
    EXPECT_EQ(error_of(std::vector<double>(46341, 0.0), Control(), &calls),
              "trelmo::minimize: x must have at most 46340 elements");
    EXPECT_EQ(calls, 0);
}
