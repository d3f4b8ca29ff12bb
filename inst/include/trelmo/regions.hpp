// The two regions the iteration can run in, behind one face: all of R^n,
// and a box of limits (bounded_step.hpp). Each offers
//   enter(x)                      the start, moved into the region
//   gradient_size(x, g)           what the gradient tests read
//   relative_gradient(x, g, f)    the relative gradient test's measure
//   propose(form, x, g, h, ...)   the step from x, cut to the trust radius,
//                                 or a stop found while forming it
//   search(fun, x, f, g, g_old, h, s0, buffers)
//                                 the line search along the region's path
//   move(x, h, alpha)             the point the search accepted
//   reduces_pairs                 whether the update learns the free
//                                 coordinates only
//   steps_along_gradient          whether the next step is -(H g) at the
//                                 new g, which an update can form at once
// The iteration (minimize_impl.hpp) chooses the region once, from whether
// any limit is finite, and never asks which one it has.
#ifndef TRELMO_REGIONS_HPP
#define TRELMO_REGIONS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "box.hpp"
#include "bounded_step.hpp"
#include "fp_contract.hpp"
#include "inverse_hessian_forms.hpp"
#include "line_search.hpp"
#include "relative_tests.hpp"
#include "types.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// Result::convergence while no stop rule holds.
constexpr std::int32_t no_stop = 0;

// What the iteration knows when it forms a step.
struct StepContext {
    double f;
    double xnorm;
    double xtol;
    double delta;        // the trust radius
    double maxgrad;      // the gradient's size at x
    double grtol;
    double ftol_rel;
    bool model_agreed;   // the model's last prediction can be believed
};

// The step formed, or the stop found while forming it.
struct Proposal {
    std::int32_t stop = no_stop;
    StopSite site = StopSite::small_proposed_step;
    double length = 0.0;  // |h| (the stop's step: 0 or |h|)
    double slope = 0.0;   // g'h
};

class FreeRegion {
public:
    static constexpr bool reduces_pairs = false;
    static constexpr bool steps_along_gradient = true;

    explicit FreeRegion(std::size_t n) : n_(n) {}

    void enter(std::vector<double>&) const {}

    double gradient_size(const std::vector<double>&, const std::vector<double>& g) const {
        return max_abs(g.data(), n_);
    }
    double relative_gradient(const std::vector<double>& x, const std::vector<double>& g,
                             double f) const {
        return detail::relative_gradient(x.data(), g.data(), f, nullptr, n_);
    }

    // h = -(H g), cut (or stretched) to the trust radius when longer than it
    // or when the last step was cut; a stop when the model promises too
    // little or the step is tiny.
    template <class Form>
    Proposal propose(Form& form, const std::vector<double>&, const std::vector<double>& g,
                     std::vector<double>& h, const StepContext& c, bool& scaled) {
        TRELMO_NO_CONTRACT
        Proposal p;
        form.descent(g.data(), h.data());
        // h = -Hg here, so g'Hg = -g'h; the identity of the first
        // iteration is no model yet.
        if (c.ftol_rel > 0 && c.model_agreed &&
            predicted_decrease_small(-dot(g.data(), h.data(), n_), c.f, c.ftol_rel)) {
            p.stop = stop_relative_function;
            p.site = StopSite::small_predicted_decrease;
            return p;
        }
        const double hn = norm2(h.data(), n_);
        p.length = hn;
        if ((c.xnorm + c.xtol) * c.xtol >= hn) {
            p.stop = stop_small_step;
            return p;
        }
        if (hn > c.delta || scaled) {
            const double ratio = c.delta / hn;
            for (std::size_t i = 0; i < n_; ++i) h[i] = h[i] * ratio;
            scaled = true;
        }
        p.slope = dot(g.data(), h.data(), n_);
        return p;
    }

    template <class F>
    LineSearchOutcome search(F& fun, const std::vector<double>& x, double f,
                             std::vector<double>& g, const std::vector<double>&,
                             const std::vector<double>& h, double s0, LineSearchBuffers buffers) {
        return soft_line_search(fun, x, f, g, h, s0, buffers);
    }

    void move(std::vector<double>& x, const std::vector<double>& h, double alpha) const {
        TRELMO_NO_CONTRACT
        for (std::size_t i = 0; i < n_; ++i) x[i] = h[i] * alpha + x[i];
    }

private:
    std::size_t n_;
};

class BoxRegion {
public:
    static constexpr bool reduces_pairs = true;
    // The bounded step multiplies H by the reduced gradient, not by g.
    static constexpr bool steps_along_gradient = false;

    BoxRegion(std::size_t n, const Settings& settings)
        : n_(n), box_(make_box(n, settings)), v_(n), held_(n), moving_(n) {}

    void enter(std::vector<double>& x) const {
        for (std::size_t i = 0; i < n_; ++i) x[i] = box_.clip(x[i], i);
    }

    // The gradient's components that point out of the box at a bound count
    // as zero in every test.
    double gradient_size(const std::vector<double>& x, const std::vector<double>& g) const {
        return projected_max_abs(x.data(), g.data(), box_, n_);
    }
    double relative_gradient(const std::vector<double>& x, const std::vector<double>& g,
                             double f) const {
        return detail::relative_gradient(x.data(), g.data(), f, &box_, n_);
    }

    // The quasi-Newton step first; where H makes it too short or not a
    // descent while the projected gradient is not small, the projected
    // steepest descent instead, so that a small step or an uphill direction
    // says something about the point, not about H.
    template <class Form>
    Proposal propose(Form& form, const std::vector<double>& x, const std::vector<double>& g,
                     std::vector<double>& h, const StepContext& c, bool& scaled) {
        TRELMO_NO_CONTRACT
        const double eps_w = projected_gradient_step(x.data(), g.data(), box_, n_);
        const double eps_d = held_distance_ratio * c.delta;
        mark_held(x.data(), g.data(), box_, eps_w < eps_d ? eps_w : eps_d, held_.data(), n_);
        auto product = [&form](const double* in, double* out) { form.product(in, out); };
        double* const Hv = form.product_scratch(h.data());
        Proposal p;
        bool identity = false;
        for (;;) {
            bounded_step(x.data(), g.data(), box_, held_.data(), identity, product, v_.data(), Hv,
                         h.data(), n_);
            const double hn = norm2(h.data(), n_);
            const bool tiny = (c.xnorm + c.xtol) * c.xtol >= hn;
            // The trust radius bounds the free part; the held coordinates go
            // to their bound, at most eps away.
            const double free_length = free_norm(h.data(), held_.data(), n_);
            bool cut = false;
            if (!tiny && free_length > 0 && (free_length > c.delta || scaled)) {
                const double ratio = c.delta / free_length;
                for (std::size_t i = 0; i < n_; ++i)
                    if (held_[i] == coordinate_free) h[i] = h[i] * ratio;
                cut = true;
            }
            const double s0 = dot(g.data(), h.data(), n_);
            if ((tiny || !(s0 < 0)) && !identity && !(c.grtol >= c.maxgrad)) {
                identity = true;
                continue;
            }
            p.length = hn;
            if (tiny) {
                p.stop = stop_small_step;
                return p;
            }
            if (cut) scaled = true;
            p.slope = s0;
            return p;
        }
    }

    template <class F>
    LineSearchOutcome search(F& fun, const std::vector<double>& x, double f,
                             std::vector<double>& g, const std::vector<double>& g_old,
                             const std::vector<double>& h, double s0, LineSearchBuffers buffers) {
        ProjectedPath path{x, h, g_old, box_, moving_};
        return soft_line_search_along(fun, path, f, g, s0, buffers);
    }

    void move(std::vector<double>& x, const std::vector<double>& h, double alpha) const {
        TRELMO_NO_CONTRACT
        for (std::size_t i = 0; i < n_; ++i) x[i] = box_.clip(h[i] * alpha + x[i], i);
    }

private:
    std::size_t n_;
    Box box_;
    // The reduced gradient v, which coordinates are held at a bound, and
    // which move along the line search's path.
    std::vector<double> v_;
    std::vector<unsigned char> held_, moving_;
};

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
