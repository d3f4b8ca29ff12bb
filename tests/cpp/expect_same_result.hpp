// A whole result compared field by field, to the bit (GoogleTest only; the
// benchmarks share test_support.hpp without it).
#ifndef TRELMO_EXPECT_SAME_RESULT_HPP
#define TRELMO_EXPECT_SAME_RESULT_HPP

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "trelmo/types.hpp"

inline void expect_same_result(const trelmo::Result& a, const trelmo::Result& b) {
    EXPECT_TRUE(same_bits(a.par, b.par));
    EXPECT_EQ(bits(a.value), bits(b.value));
    EXPECT_EQ(a.neval, b.neval);
    EXPECT_EQ(a.convergence, b.convergence);
    EXPECT_EQ(bits(a.maxgradient), bits(b.maxgradient));
    EXPECT_EQ(bits(a.laststep), bits(b.laststep));
    EXPECT_TRUE(same_bits(a.inv_hessian_lt, b.inv_hessian_lt));
}

#endif
