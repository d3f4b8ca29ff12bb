// The limited-memory inverse Hessian: the m latest step and gradient-change
// pairs (s, y) instead of the n(n+1)/2 matrix, applied to a vector by the
// two-loop recursion of
//
//   J. Nocedal, "Updating quasi-Newton matrices with limited storage",
//   Mathematics of Computation 35(151):773-782, 1980,
//
// with the initial matrix gamma*I, gamma = s'y / y'y of the latest pair, as
// in D. C. Liu and J. Nocedal, "On the limited memory BFGS method for large
// scale optimization", Mathematical Programming 45:503-528, 1989. With no
// pair yet the product is the identity's.
//
// Memory is the 2*m*n doubles of the pairs and m of each pair's 1/s'y, at
// most: the ring grows as pairs arrive, so a run holds only the pairs it has
// made (and at most twice that while it fills). The
// kernels read each pair once per loop; their sums run in a fixed order
// (dot_lm below), so a product is the same bits on every target.
#ifndef TRELMO_LIMITED_MEMORY_HPP
#define TRELMO_LIMITED_MEMORY_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "packed_layout.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// Dot product in four running sums: elements 4k, 4k+1, 4k+2 and 4k+3 go to
// sums 0..3 (two lanes each of two pairs), the sums are combined as
// (s0 + s1) + (s2 + s3), and the last n % 4 elements are added after that in
// increasing index. Four independent sums keep the adder busy, which a
// single running sum cannot; the order is fixed, so the bits are too.
inline double dot_lm(const double* a, const double* b, std::size_t n) {
    TRELMO_NO_CONTRACT
    using lanes::load;
    lanes::pair s01 = lanes::splat(0.0), s23 = lanes::splat(0.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s01 = load(a + i) * load(b + i) + s01;
        s23 = load(a + i + 2) * load(b + i + 2) + s23;
    }
    double sum = (s01[0] + s01[1]) + (s23[0] + s23[1]);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// out = x * a + out, element by element.
inline void add_scaled(double* out, const double* x, double a, std::size_t n) {
    TRELMO_NO_CONTRACT
    const lanes::pair a2 = lanes::splat(a);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) lanes::store(out + i, lanes::load(x + i) * a2 + lanes::load(out + i));
    if (i < n) out[i] = x[i] * a + out[i];
}

// out = in * a.
inline void scale_into(double* out, const double* in, double a, std::size_t n) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * a;
}

// The two-loop recursion's step and the next pair's dot product in one pass:
// out = x * a + out (or out = out * a when x is null), then returns
// dot_lm(w, out) of the new out. Each element of out and the four running
// sums get exactly the values of the two separate passes, in the same order;
// out is read and written once instead of twice.
inline double update_then_dot(double* out, const double* x, double a, const double* w,
                              std::size_t n) {
    TRELMO_NO_CONTRACT
    using lanes::load;
    using lanes::pair;
    const pair a2 = lanes::splat(a);
    pair s01 = lanes::splat(0.0), s23 = lanes::splat(0.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const pair o01 = x ? load(x + i) * a2 + load(out + i) : load(out + i) * a2;
        const pair o23 = x ? load(x + i + 2) * a2 + load(out + i + 2) : load(out + i + 2) * a2;
        lanes::store(out + i, o01);
        lanes::store(out + i + 2, o23);
        s01 = load(w + i) * o01 + s01;
        s23 = load(w + i + 2) * o23 + s23;
    }
    const std::size_t tail = i;
    for (; i < n; ++i) out[i] = x ? x[i] * a + out[i] : out[i] * a;
    double sum = (s01[0] + s01[1]) + (s23[0] + s23[1]);
    for (i = tail; i < n; ++i) sum += w[i] * out[i];
    return sum;
}

// A pair is kept only when y's > curvature_ratio * |s| * |y|, the same
// condition as the dense update's: a positive curvature along the step,
// beyond rounding.
constexpr double pair_curvature_ratio = 1e-8;

// The ring of pairs. Slot k of s and y holds n doubles; first is the oldest
// pair's slot and count how many are held. Until the ring is full, first is
// 0 and pairs go to the slots in order, so the storage only ever grows at
// its end: it is allocated as pairs arrive, doubling up to the m slots, and
// a memory far beyond what a run makes costs nothing. Where a pair is kept
// and how it is read are the same as with all m slots from the start.
class PairHistory {
public:
    PairHistory() = default;
    PairHistory(std::size_t n, std::size_t m) : n_(n), m_(m) {}

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return m_; }
    // The pair slots allocated so far, at most capacity().
    std::size_t slots_allocated() const { return n_ == 0 ? 0 : s_.capacity() / n_; }
    // Copies the newest pair held into s and y (n each); false when none is.
    bool newest(std::vector<double>& s, std::vector<double>& y) const {
        if (count_ == 0) return false;
        const std::size_t k = slot(count_ - 1) * n_;
        s.assign(s_.begin() + k, s_.begin() + k + n_);
        y.assign(y_.begin() + k, y_.begin() + k + n_);
        return true;
    }

    // Empties the ring; the slots stay allocated for the next pairs.
    void clear() { count_ = first_ = 0; }

    // Offers the pair s, y with s'y = ys, y'y = yy, |s| = ns, |y| = ny; kept
    // (as the newest, displacing the oldest when full) if it passes the
    // curvature condition. Returns whether it was kept.
    bool offer(const double* s, const double* y, double ys, double yy, double ns, double ny) {
        TRELMO_NO_CONTRACT
        if (m_ == 0 || !(ys > (pair_curvature_ratio * ns) * ny)) return false;
        std::size_t slot;
        if (count_ < m_) {
            // first_ is 0 until the ring is full.
            slot = count_;
            if (slot == rho_.size()) append_slot();
            ++count_;
        } else {
            slot = first_;
            first_ = (first_ + 1) % m_;
        }
        std::copy(s, s + n_, s_.begin() + slot * n_);
        std::copy(y, y + n_, y_.begin() + slot * n_);
        rho_[slot] = 1.0 / ys;
        gamma_ = ys / yy;
        return true;
    }

    // out = H * in by the two-loop recursion; out may be in:
    //   q = in; for pairs newest to oldest: a_k = rho_k s_k'q, q -= a_k y_k;
    //   r = gamma q; for pairs oldest to newest: b_k = rho_k y_k'r,
    //   r += (a_k - b_k) s_k.
    // Each update of q or r is fused with the dot product that follows it
    // (update_then_dot), which gives the same bits as separate passes.
    void product(const double* in, double* out, const Poll& poll) {
        TRELMO_NO_CONTRACT
        if (out != in) std::copy(in, in + n_, out);
        if (count_ == 0) return;
        auto s = [this](std::size_t k) { return s_.data() + slot(k) * n_; };
        auto y = [this](std::size_t k) { return y_.data() + slot(k) * n_; };
        const std::size_t last = count_ - 1;
        poll();
        double dot = dot_lm(s(last), out, n_);
        for (std::size_t k = last;; --k) {
            const double a = rho_[slot(k)] * dot;
            alpha_[slot(k)] = a;
            poll();
            if (k == 0) {
                add_scaled(out, y(0), -a, n_);
                break;
            }
            dot = update_then_dot(out, y(k), -a, s(k - 1), n_);
        }
        // r = gamma q, with the first product of the second loop, y_0'r.
        dot = update_then_dot(out, nullptr, gamma_, y(0), n_);
        for (std::size_t k = 0; k < count_; ++k) {
            const double b = rho_[slot(k)] * dot;
            poll();
            if (k == last) {
                add_scaled(out, s(k), alpha_[slot(k)] - b, n_);
                break;
            }
            dot = update_then_dot(out, s(k), alpha_[slot(k)] - b, y(k + 1), n_);
        }
    }

    // Hands the pairs over, oldest first, count*n doubles each; the history
    // is empty afterwards.
    void release(std::vector<double>& s, std::vector<double>& y) {
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(first_ * n_);
        std::rotate(s_.begin(), s_.begin() + shift, s_.end());
        std::rotate(y_.begin(), y_.begin() + shift, y_.end());
        s_.resize(count_ * n_);
        y_.resize(count_ * n_);
        s = std::move(s_);
        y = std::move(y_);
        s_.clear();
        y_.clear();
        // The storage went with the pairs: the next pair starts it again.
        rho_.clear();
        alpha_.clear();
        clear();
    }

private:
    // The ring slot of the k-th oldest pair.
    std::size_t slot(std::size_t k) const { return (first_ + k) % m_; }

    // One more slot at the end of the storage, doubling the allocation when
    // it is full (up to m slots). Throws std::bad_alloc when that cannot be
    // allocated, with the history as it was.
    void append_slot() {
        const std::size_t used = rho_.size();
        if (used == rho_.capacity() || (used + 1) * n_ > s_.capacity()) {
            const std::size_t slots = std::min(m_, std::max<std::size_t>(1, 2 * used));
            s_.reserve(slots * n_);
            y_.reserve(slots * n_);
            rho_.reserve(slots);
            alpha_.reserve(slots);
        }
        s_.resize((used + 1) * n_);
        y_.resize((used + 1) * n_);
        rho_.push_back(0.0);
        alpha_.push_back(0.0);
    }

    std::size_t n_ = 0, m_ = 0;
    std::size_t count_ = 0, first_ = 0;
    std::vector<double> s_, y_, rho_, alpha_;
    double gamma_ = 1.0;
};

// The pair of an iteration, from x_old, g_old and the new x, g, written over
// x_old (s = x - x_old) and g_old (y = g - g_old). With limits (reduced), a
// coordinate that did not move gets y = 0, as in the dense update.
inline void form_pair(const double* x, const double* g, double* s, double* y, bool reduced,
                      std::size_t n) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = x[i] - s[i];
        y[i] = g[i] - y[i];
        if (reduced && s[i] == 0) y[i] = 0.0;
    }
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
