// The callable the core runs for an objective given as R functions: fn with
// gr, or fn alone with finite differences that never leave the run's box.
// How fn and gr are called and their results read is the Calls policy's:
// the .Call routines of the first form read them with Rcpp's conversions
// and wording, the R functions' routine checks them, names the function
// that misbehaved, counts the calls and records the trace, and calls them
// on the user's scale when the run has one of its own (scaled_calls.h).
//
// A Calls type provides
//   double point_value(PointArgument&)       fn at the evaluation's point
//   double difference_value(PointArgument&)  fn at a difference point
//   void difference_values(PointArgument& at, const std::vector<DifferencePoint>&,
//                          std::vector<double>& values)
//                                            fn at each of a gradient's
//                                            difference points (difference_points.h)
//   void gradient(PointArgument&, std::vector<double>& g)
#ifndef TRELMOR_FN_GR_OBJECTIVE_H
#define TRELMOR_FN_GR_OBJECTIVE_H

#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "difference_points.h"
#include "point_call.h"
#include "trelmo/fp_contract.hpp"

TRELMO_STRICT_FP_BEGIN

template <class Calls>
class FnGrObjective {
public:
    // lower and upper are the run's limits, empty (or all infinite) for none;
    // the core has checked them before it asks for any evaluation.
    FnGrObjective(Calls calls, bool has_gr, bool forward, double h_rel, double h_abs,
                  std::int32_t n, std::vector<double> lower, std::vector<double> upper,
                  SEXP names = R_NilValue)
        : calls_(std::move(calls)), point_(n, names), has_gr_(has_gr), forward_(forward),
          h_rel_(h_rel), h_abs_(h_abs), n_(n), lower_(std::move(lower)),
          upper_(std::move(upper)) {
        const double inf = std::numeric_limits<double>::infinity();
        if (lower_.empty()) lower_.assign(n, -inf);
        if (upper_.empty()) upper_.assign(n, inf);
        if (!has_gr_) up_.assign(n, std::numeric_limits<double>::quiet_NaN());
    }

    // Whether forward differences give way to central ones at x, the
    // point of the lowest value so far (any other point: no). A forward
    // quotient is off by about h f''/2, so near a minimum, where the
    // gradient itself is that small, it points the search astray; the
    // central quotient's error is of order h^2 (Gill, Murray and Wright,
    // "Practical Optimization", 1981, section 8.6: difference forward while
    // it serves, centrally once it does not). The n backward values beside
    // the forward ones already taken at x give the central gradient; the
    // switch is made when the forward one is off from it by more than half
    // its length, and the next evaluation, at x, is served from them.
    bool sharpen(const std::vector<double>& x) {
        TRELMO_NO_CONTRACT
        if (has_gr_ || !forward_ || lowest_x_.empty() || x != lowest_x_) return false;
        const double f = lowest_value_;
        std::vector<double> central = lowest_g_;
        double off = 0.0, length = 0.0, error = 0.0;
        point_.set(x.data());
        // Where the forward step stepped inward, nothing to compare.
        const auto compared = [&](std::int32_t i, double h) {
            return !std::isnan(lowest_up_[i]) && x[i] - h >= lower_[i];
        };
        points_.clear();
        for (std::int32_t i = 0; i < n_; ++i) {
            const double h = step(x[i]);
            if (compared(i, h)) points_.push_back({i, x[i] - h});
        }
        calls_.difference_values(point_, points_, values_);
        std::size_t k = 0;
        for (std::int32_t i = 0; i < n_; ++i) {
            const double h = step(x[i]);
            if (!compared(i, h)) continue;
            const double f2 = values_[k++];
            central[i] = (lowest_up_[i] - f2) / (h + h);
            const double d = lowest_g_[i] - central[i];
            off = off + d * d;
            length = length + central[i] * central[i];
            error = larger(error, ((lowest_up_[i] - f) - (f - f2)) / (h + h));
        }
        if (!(off * 4.0 > length)) return false;
        forward_ = false;
        served_ = true;
        lowest_g_ = std::move(central);
        lowest_error_ = error;
        return true;
    }
    bool central() const { return !has_gr_ && !forward_; }

    // fn alone at x: what a comparison of values needs. The core asks for
    // the gradient next at the same point only where the value passed, and
    // then the value is not asked of fn again.
    double value_at(const std::vector<double>& x) {
        point_.set(x.data());
        const double f = calls_.point_value(point_);
        valued_x_ = x;
        valued_f_ = f;
        valued_ = true;
        return f;
    }
    // The evaluations that formed a gradient.
    std::int32_t gradients() const { return gradients_; }

    // With central differences, the estimate at the point of the lowest
    // value so far of how far a forward quotient is from the central one
    // there, the largest over the coordinates: |f(x+h) - 2f(x) + f(x-h)| /
    // (2h) (with the one-sided points at a limit). It measures the forward
    // differences' error and bounds the central ones'. NaN until then.
    const std::vector<double>& lowest_point() const { return lowest_x_; }
    double forward_error_at_lowest() const { return lowest_error_; }

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
        TRELMO_NO_CONTRACT
        ++gradients_;
        if (served_) {
            served_ = false;
            if (x == lowest_x_) {
                valued_ = false;
                f = lowest_value_;
                g = lowest_g_;
                return;
            }
        }
        point_.set(x.data());
        if (valued_ && x == valued_x_) {
            f = valued_f_;
        } else {
            f = calls_.point_value(point_);
        }
        valued_ = false;
        if (has_gr_) {
            calls_.gradient(point_, g);
            return;
        }
        // Every difference point first, then their values, then the
        // quotients, each coordinate's from its own values in turn. The
        // quotients divide by the step as computed, not by the difference
        // of the stored coordinates, and the step itself is rounded unfused
        // so that every platform takes the same one.
        points_.clear();
        quotients_.resize(n_);
        for (std::int32_t i = 0; i < n_; ++i) quotients_[i] = plan_quotient(i, x[i]);
        calls_.difference_values(point_, points_, values_);
        const double* v = values_.data();
        double error = 0.0;
        for (std::int32_t i = 0; i < n_; ++i) g[i] = quotient(i, quotients_[i], f, v, error);
        if (f < lowest_value_) {
            lowest_value_ = f;
            lowest_x_ = x;
            lowest_g_ = g;
            lowest_up_ = up_;
            lowest_error_ = forward_ ? std::numeric_limits<double>::quiet_NaN() : error;
        }
    }

private:
    // The difference step at coordinate value xi, rounded unfused.
    double step(double xi) const {
        TRELMO_NO_CONTRACT
        return std::fabs(xi) * h_rel_ + h_abs_;
    }

    // The larger of a running maximum and |e|; NaN wins.
    static double larger(double running, double e) {
        const double a = std::fabs(e);
        return a > running || std::isnan(a) ? a : running;
    }

    // How a coordinate's derivative is formed from the values at its
    // difference points: forward (f(x+h) - f) / h; central (f(x+h) -
    // f(x-h)) / 2h; backward (f - f(x-h)) / h; towards the limit, (f(limit)
    // - f) / room, 0 without room; the one-sided three-point formula with
    // points x+s and x+2s, 0 for s = 0.
    enum class Rule { forward, central, backward, to_limit, three_point };
    struct Quotient {
        Rule rule;
        double step;
    };

    void add_point(std::int32_t i, double value) { points_.push_back({i, value}); }

    // Coordinate i's difference points, added in the order in which they
    // are evaluated one by one, and the rule of its quotient.
    Quotient plan_quotient(std::int32_t i, double xi) {
        TRELMO_NO_CONTRACT
        const double h = step(xi);
        const bool up_fits = xi + h <= upper_[i];
        const bool down_fits = xi - h >= lower_[i];
        if (up_fits && (forward_ || down_fits)) {
            add_point(i, xi + h);
            if (forward_) return {Rule::forward, h};
            add_point(i, xi - h);
            return {Rule::central, h};
        }
        return plan_inward(i, xi, h, down_fits);
    }

    // Near a limit the difference steps into the box, with as many calls of
    // fn as away from it (so every evaluation costs the same number of
    // calls): forward differences go backward when the step fits below x;
    // central ones take the one-sided three-point formula towards the side
    // with room for two steps. Without room for a full step the step shrinks
    // to the room there is; a coordinate with none (fixed by its limits) gets
    // 0 after the same number of calls at x, and the core ignores it anyway.
    // A shrunk step is rounded on its way to the limit; the clip keeps the
    // point on it rather than a rounding beyond.
    double inside(std::int32_t i, double v) const {
        return v < lower_[i] ? lower_[i] : (v > upper_[i] ? upper_[i] : v);
    }

    Quotient plan_inward(std::int32_t i, double xi, double h, bool down_fits) {
        TRELMO_NO_CONTRACT
        const double up = upper_[i] - xi;
        const double down = xi - lower_[i];
        if (forward_) {
            if (down_fits) {
                add_point(i, xi - h);
                return {Rule::backward, h};
            }
            const double room = up >= down ? up : -down;
            add_point(i, room == 0 ? xi : (up >= down ? upper_[i] : lower_[i]));
            return {Rule::to_limit, room};
        }
        // Central: step s = +h or -h towards the side with room for 2h.
        double step = h;
        if (!(xi + (h + h) <= upper_[i])) step = xi - (h + h) >= lower_[i] ? -h : 0.0;
        if (step == 0) {
            const double room = up >= down ? up : -down;
            step = room * 0.5;
        }
        add_point(i, inside(i, xi + step));
        add_point(i, inside(i, xi + (step + step)));
        return {Rule::three_point, step};
    }

    // Coordinate i's derivative from its values, read from v on; records
    // the forward point's value and the forward error estimate.
    double quotient(std::int32_t i, const Quotient& q, double f, const double*& v,
                    double& error) {
        TRELMO_NO_CONTRACT
        const double s = q.step;
        up_[i] = std::numeric_limits<double>::quiet_NaN();
        switch (q.rule) {
            case Rule::forward:
                up_[i] = v[0];
                return (*v++ - f) / s;
            case Rule::central: {
                const double f1 = *v++;
                const double f2 = *v++;
                up_[i] = f1;
                error = larger(error, ((f1 - f) - (f - f2)) / (s + s));
                return (f1 - f2) / (s + s);
            }
            case Rule::backward:
                return (f - *v++) / s;
            case Rule::to_limit: {
                const double f1 = *v++;
                return s == 0 ? 0.0 : (f1 - f) / s;
            }
            case Rule::three_point: {
                const double f1 = *v++;
                const double f2 = *v++;
                if (s == 0) return 0.0;
                // The forward quotient (f1 - f) / step against this one.
                error = larger(error, ((f2 - f1) - (f1 - f)) / (s + s));
                return ((f1 * 4.0 - f * 3.0) - f2) / (s + s);
            }
        }
        return 0.0;
    }

    Calls calls_;
    PointArgument point_;
    bool has_gr_;
    bool forward_;
    double h_rel_;
    double h_abs_;
    std::int32_t n_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    // The differenced evaluation of the lowest value so far: its point,
    // gradient and forward points' values (NaN where the step went inward).
    double lowest_value_ = std::numeric_limits<double>::infinity();
    std::vector<double> lowest_x_;
    std::vector<double> lowest_g_;
    std::vector<double> lowest_up_;
    double lowest_error_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> up_;
    // One gradient's difference points, their values and each
    // coordinate's quotient.
    std::vector<DifferencePoint> points_;
    std::vector<double> values_;
    std::vector<Quotient> quotients_;
    // The next evaluation, if at lowest_x_, is served from what sharpen()
    // computed there.
    bool served_ = false;
    // The point and value of the last value_at(), until the next evaluation.
    bool valued_ = false;
    std::vector<double> valued_x_;
    double valued_f_ = 0.0;
    std::int32_t gradients_ = 0;
};

TRELMO_STRICT_FP_END

#endif
