#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "trelmo.hpp"

using trelmo::Control;

namespace {

std::string error_of(std::vector<double> x, const Control& c, int* calls) {
    trelmo::Objective f = [calls](const std::vector<double>& p, std::vector<double>& g, double& v) {
        ++*calls;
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
        {x3, nan, nan, nan, 1, {}, ""},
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

TEST(ArgumentChecks, DimensionsWhosePackedSizeOverflowsAreRefused) {
    int calls = 0;
    EXPECT_EQ(error_of(std::vector<double>(46341, 0.0), Control(), &calls),
              "trelmo::minimize: x must have at most 46340 elements");
    EXPECT_EQ(calls, 0);
}
