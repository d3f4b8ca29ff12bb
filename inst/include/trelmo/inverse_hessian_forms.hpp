// The two forms of the inverse Hessian the iteration can keep, behind one
// face: the dense packed matrix D (bfgs_update.hpp) and the limited form's
// latest pairs (limited_memory.hpp). Each offers
//   bool starts_from_identity()   whether no start state was given
//   product(v, out)               out = H*v
//   descent(g, h)                 h = -(H*g), the free iteration's direction
//   product_scratch(h)            where the bounded step may form H*v
//   take_pair(x, g, x_old, g_old, reduce)
//                                 the iteration's step and gradient change,
//                                 reduced to the coordinates that moved when
//                                 asked; returns the step's length
//   update(laststep, g, next_along_g)
//                                 learns the pair; when next_along_g, the
//                                 next direction will be -(H*g) at this g
//   leave(result, detail, ...)    what the form leaves in the result
// The iteration (minimize_impl.hpp) chooses the form once and never asks
// which one it has.
#ifndef TRELMO_INVERSE_HESSIAN_FORMS_HPP
#define TRELMO_INVERSE_HESSIAN_FORMS_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bfgs_update.hpp"
#include "bounded_step.hpp"
#include "cancel.hpp"
#include "fp_contract.hpp"
#include "limited_memory.hpp"
#include "packed_layout.hpp"
#include "packed_product.hpp"
#include "positive_definite.hpp"
#include "settings_check.hpp"
#include "types.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// Where and how a run stopped, beyond what Result says. The restart layer
// reads it to decide whether, and with which trust radius, to start again;
// filling it changes nothing in the run.
enum class StopSite {
    value_not_a_number,  // the value at the start is NaN
    gradient_at_start,   // small gradient before the first iteration
    small_proposed_step, // the quasi-Newton step itself was tiny
    uphill,              // -D*g was not a descent direction
    line_search_failed,  // no trial gave enough decrease
    after_iteration,     // a stop rule after a completed iteration
    small_predicted_decrease,  // the model's predicted decrease met ftol_rel
    value_target,        // an evaluated value reached Settings::value_target
};

struct StopDetail {
    StopSite site = StopSite::gradient_at_start;
    std::int32_t iterations = 0;   // completed iterations
    double last_step_taken = 0.0;  // length of the last step taken, 0 if none
    double shortest_trial = 0.0;   // failed line search: its shortest trial step's length
    double promised_decrease = 0.0;  // failed line search: -slope * shortest trial factor
    bool shortest_trial_finite = true;  // failed line search: the value there was finite
    double shortest_trial_value = 0.0;  // failed line search: the value there
    // Failed line search: the shortest trial's factor, and the factor and
    // value of the shortest trial before it (factor 0 when there was none).
    double shortest_trial_factor = 0.0;
    double previous_trial_factor = 0.0;
    double previous_trial_value = 0.0;
    bool finite = true;            // value and every gradient component at par are finite
    double start_value = 0.0;      // the value at the starting point
    std::vector<double> gradient;  // the gradient at par; empty where it was not formed
    // The last step s and gradient change y the run made (the limited form,
    // after a stop at the start of an iteration, whose storage for them is
    // reused by then: the newest pair it keeps); empty before any step.
    std::vector<double> last_s, last_y;
};

// Multiplies the identity D by s'y / y'y, the scaling of
//   D. F. Shanno and K. H. Phua, "Matrix conditioning and nonlinear
//   optimization", Mathematical Programming 14:149-160, 1978,
// when the pair passes the update's curvature condition (which the update
// then checks again on the same numbers); returns whether it did.
inline bool scale_identity(double* D, const double* s, const double* y, double ns,
                           std::size_t n) {
    TRELMO_NO_CONTRACT
    const double ys = dot(y, s, n);
    const double yy = dot(y, y, n);
    if (!(ys > (curvature_condition_ratio * ns) * std::sqrt(yy))) return false;
    const double gamma = ys / yy;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        D[diag] = gamma;
        diag += n - j;
    }
    return true;
}

// The dense packed inverse Hessian, with the step s, the gradient change y,
// the product Dg the next step is formed from, and the update's scratch.
class DenseForm {
public:
    // When owned is control's own given matrix, handed over by the caller,
    // it is moved into D instead of copied: a warm start at large n then
    // holds only D and the positive-definiteness check's scratch copy.
    DenseForm(std::size_t n, const Control& control, std::vector<double>* owned, const Poll& poll)
        : n_(n), s_(n, 0.0), y_(n, 0.0), Dg_(n, 0.0), work_(n, 0.0), poll_(poll) {
        const std::size_t m = static_cast<std::size_t>(packed_size(static_cast<std::int32_t>(n)));
        given_ = !control.inv_hessian_lt.empty();
        if (given_ && owned != nullptr) {
            D_ = std::move(*owned);
        } else {
            D_.assign(m, 0.0);
            for (std::size_t k = 0; given_ && k < m; ++k) D_[k] = control.inv_hessian_lt[k];
        }
        if (!given_) {
            set_identity(D_.data(), n);
        } else if (!is_positive_definite(D_, n, poll)) {
            refuse("inv_hessian_lt", "given inv_hessian_lt is not positive definite",
                   SettingFault::not_positive_definite);
        }
        // Scale the identity by the first pair before the first update.
        scale_pending_ = !given_ && control.scale_initial;
    }

    bool starts_from_identity() const { return !given_; }

    void product(const double* v, double* out) const {
        packed_product(D_.data(), v, out, n_, poll_);
    }

    // h = -(D g): the sum is negated, not each term, which keeps the sign of
    // zero components as the product gives them.
    void descent(const double* g, double* h) {
        if (!product_ready_) packed_product(D_.data(), g, Dg_.data(), n_, poll_);
        for (std::size_t i = 0; i < n_; ++i) h[i] = -Dg_[i];
    }

    double* product_scratch(double*) { return Dg_.data(); }

    double take_pair(const double* x, const double* g, double* x_old, double* g_old,
                     bool reduce) {
        TRELMO_NO_CONTRACT
        for (std::size_t i = 0; i < n_; ++i) s_[i] = x[i] - x_old[i];
        const double length = norm2(s_.data(), n_);
        for (std::size_t i = 0; i < n_; ++i) y_[i] = g[i] - g_old[i];
        if (reduce) reduce_pair(s_.data(), y_.data(), n_);
        return length;
    }

    // When the next direction is -(D g) at this g, the update's sweep over D
    // also forms D g instead of a separate pass.
    void update(double laststep, const double* g, bool next_along_g) {
        if (scale_pending_)
            scale_pending_ = !scale_identity(D_.data(), s_.data(), y_.data(), laststep, n_);
        if (next_along_g) {
            product_ready_ = bfgs_update_with_product(D_.data(), s_.data(), y_.data(), laststep,
                                                      work_.data(), g, Dg_.data(), n_, poll_);
        } else {
            bfgs_update(D_.data(), s_.data(), y_.data(), laststep, work_.data(), n_, poll_);
        }
    }

    void leave(Result& r, StopDetail* detail, std::int32_t iterations, StopSite,
               const std::vector<double>&, const std::vector<double>&) {
        if (detail != nullptr && iterations > 0) {
            detail->last_s = s_;
            detail->last_y = y_;
        }
        r.inv_hessian_lt = std::move(D_);
    }

private:
    std::size_t n_;
    std::vector<double> D_;
    std::vector<double> s_, y_, Dg_, work_;
    Poll poll_;
    bool given_ = false;
    bool scale_pending_ = false;
    bool product_ready_ = false;  // the last update also formed Dg for the next step
};

// The limited form: the latest `memory` pairs. It keeps none of s, y, Dg
// and work: the product is formed in h, and the pair in x_old and g_old,
// which are free once the step is taken.
class LimitedForm {
public:
    LimitedForm(std::size_t n, const Control& control, std::vector<double>*, const Poll& poll)
        : n_(n), poll_(poll) {
        const std::size_t memory = static_cast<std::size_t>(control.memory);
        const std::size_t k = control.pairs_s.size() / n;
        const std::size_t keep = k < memory ? k : memory;
        given_ = !control.pairs_s.empty();
        // A run adds at most one pair per iteration and makes at most
        // maxeval iterations, so a ring of the kept pairs plus maxeval slots
        // never fills: slots beyond that would never be used. The ring
        // allocates its slots as pairs arrive, and this bounds its last
        // growth. The run is the same as with all the slots.
        const std::size_t reachable = keep + static_cast<std::size_t>(control.maxeval);
        pairs_ = PairHistory(n, memory < reachable ? memory : reachable);
        for (std::size_t j = k - keep; j < k; ++j) {
            const double* sj = control.pairs_s.data() + j * n;
            const double* yj = control.pairs_y.data() + j * n;
            const double yy = dot_lm(yj, yj, n);
            const double ys = dot_lm(yj, sj, n);
            const double ss = dot_lm(sj, sj, n);
            // Finite elements whose products overflow: the curvature test
            // cannot tell anything from an infinite or NaN dot product.
            if (!std::isfinite(ys) || !std::isfinite(yy) || !std::isfinite(ss))
                refuse("pairs_s", "given pair " + std::to_string(j + 1) +
                                      " overflows (s'y, s's or y'y is not finite)",
                       SettingFault::overflow);
            if (!pairs_.offer(sj, yj, ys, yy, std::sqrt(ss), std::sqrt(yy)))
                refuse("pairs_s", "given pair " + std::to_string(j + 1) +
                                      " has no positive curvature (s'y <= 0)",
                       SettingFault::no_curvature);
        }
    }

    bool starts_from_identity() const { return !given_; }

    void product(const double* v, double* out) { pairs_.product(v, out, poll_); }

    void descent(const double* g, double* h) {
        pairs_.product(g, h, poll_);
        for (std::size_t i = 0; i < n_; ++i) h[i] = -h[i];
    }

    // The bounded step reads each element of the product before writing the
    // step there.
    double* product_scratch(double* h) { return h; }

    // The pair replaces x_old and g_old, and is learned from there.
    double take_pair(const double* x, const double* g, double* x_old, double* g_old, bool reduce) {
        form_pair(x, g, x_old, g_old, reduce, n_);
        pair_s_ = x_old;
        pair_y_ = g_old;
        return norm2(x_old, n_);
    }

    void update(double laststep, const double*, bool) {
        TRELMO_NO_CONTRACT
        const double* s = pair_s_;
        const double* y = pair_y_;
        const double yy = dot_lm(y, y, n_);
        pairs_.offer(s, y, dot_lm(y, s, n_), yy, laststep, std::sqrt(yy));
    }

    void leave(Result& r, StopDetail* detail, std::int32_t iterations, StopSite site,
               const std::vector<double>& x_old, const std::vector<double>& g_old) {
        if (detail != nullptr && iterations > 0) {
            if (site == StopSite::after_iteration) {
                detail->last_s = x_old;
                detail->last_y = g_old;
            } else {
                pairs_.newest(detail->last_s, detail->last_y);
            }
        }
        pairs_.release(r.pairs_s, r.pairs_y);
    }

private:
    std::size_t n_;
    PairHistory pairs_;
    Poll poll_;
    bool given_ = false;
    const double* pair_s_ = nullptr;
    const double* pair_y_ = nullptr;
};

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
