// The user's functions as a run on a scale of its own calls them. The
// drop-ins minimize on another scale than the user's: optim's parscale and
// fnscale run on z = par / parscale and value / fnscale, nlminb's scale on
// z = start * scale. Here the user's point of each call is formed from z,
// fn and gr are called through the checked calls (so a bad result is
// reported in the user's words, naming the user's function, before any
// scaling touches it), and value and gradient are scaled for the run.
// optim's ndeps (central differences with fixed steps on z) form the
// gradient here too when gr is not given; trelmo's own differences are
// FnGrObjective's, on the values this layer gives. Unscaled, every call
// passes through as it is.
//
// The arithmetic is R's, as the drop-ins wrote it before it moved here:
// the user's point pmin(pmax(z * s, lower), upper) (or z / s), the gradient
// (g * s) / fnscale, the quotients (f1 - f2) / (2 * step); each operation
// rounded on its own. Division by a scale of 1 is left out, which changes
// no bit.
//
// The inner Calls type provides
//   double value(PointArgument&)          fn at the point, checked and counted
//   bool side_by_side()                   whether difference points are
//                                         evaluated on the future plan, by
//   void values_side_by_side(const std::vector<double>& base,
//                            const std::vector<DifferencePoint>&,
//                            std::vector<double>& values)
//                                         fn at each point, checked and counted
//   void gradient(PointArgument&, std::vector<double>& g)   gr, likewise
//   void evaluated(const std::vector<double>& z, double f)  records an
//                                         evaluation of the run (z, run's f)
#ifndef TRELMOR_SCALED_CALLS_H
#define TRELMOR_SCALED_CALLS_H

#include <Rcpp.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "difference_points.h"
#include "point_call.h"
#include "r_conversions.h"
#include "trelmo/fp_contract.hpp"

TRELMO_STRICT_FP_BEGIN

// R's max(v, lo) then min(., hi), pmin(pmax(v, lo), hi) alike: a limit
// replaces v only where it is strictly beyond it.
inline double kept_within(double v, double lo, double hi) {
    const double m = lo > v ? lo : v;
    return hi < m ? hi : m;
}

// The steps of optim's differences for coordinate value zi, step h, inside
// [lo, hi]: +h and -h (central) when both fit, the one towards the side
// with room when one does not, shrunk to the room when neither does, none
// for a fixed coordinate. Returns how many (0, 1 or 2).
inline int inward_steps(double zi, double h, double lo, double hi, double steps[2]) {
    TRELMO_NO_CONTRACT
    const double up = hi - zi;
    const double down = zi - lo;
    if (up >= h && down >= h) {
        steps[0] = h;
        steps[1] = -h;
        return 2;
    }
    if (up >= h || down >= h) {
        steps[0] = up >= h ? h : -h;
        return 1;
    }
    if (up >= down) {
        steps[0] = up;
        return up > 0 ? 1 : 0;
    }
    steps[0] = -down;
    return 1;
}

// What puts the run on its own scale; every part is off by default.
struct Scaling {
    // Per coordinate, or empty: the run's point is the user's.
    std::vector<double> par;
    // The user's point is z / par (nlminb's scale); otherwise z * par
    // (optim's parscale).
    bool divides = false;
    // The run's value is the user's divided by this (optim's fnscale).
    double value = 1;
    // optim's ndeps: central differences with these steps on z, stepping
    // inward near a limit; empty: none.
    std::vector<double> steps;
    // The user's limits, with par: the user's point is kept in them (z inside
    // the run's limits can round to a point an ulp outside the user's).
    // Empty: none.
    std::vector<double> user_lower;
    std::vector<double> user_upper;

    bool calls_scaled() const { return !par.empty() || value != 1 || !steps.empty(); }

    double user_coordinate(std::size_t i, double z) const {
        TRELMO_NO_CONTRACT
        const double x = divides ? z / par[i] : z * par[i];
        return user_lower.empty() ? x : kept_within(x, user_lower[i], user_upper[i]);
    }
    double run_coordinate(std::size_t i, double x) const {
        TRELMO_NO_CONTRACT
        return divides ? x * par[i] : x / par[i];
    }

    // The user's limits in, the run's out (a negative scale turns them
    // around); the user's are kept.
    void limits_to_run(std::vector<double>& lower, std::vector<double>& upper) {
        if (par.empty() || (lower.empty() && upper.empty())) return;
        const double inf = std::numeric_limits<double>::infinity();
        if (lower.empty()) lower.assign(par.size(), -inf);
        if (upper.empty()) upper.assign(par.size(), inf);
        user_lower = lower;
        user_upper = upper;
        for (std::size_t i = 0; i < par.size(); ++i) {
            const double lo = run_coordinate(i, user_lower[i]);
            const double up = run_coordinate(i, user_upper[i]);
            lower[i] = par[i] < 0 ? up : lo;
            upper[i] = par[i] < 0 ? lo : up;
        }
    }

    // The start on the run's scale.
    std::vector<double> run_point(std::vector<double> x) const {
        for (std::size_t i = 0; i < par.size(); ++i) x[i] = run_coordinate(i, x[i]);
        return x;
    }

    // A finished run's list: "par" and "value" put on the user's scale, in
    // place (the list's own fresh vectors).
    void put_user_result(const Rcpp::List& out) const {
        TRELMO_NO_CONTRACT
        double* z = REAL(lookup(out, "par"));
        for (std::size_t i = 0; i < par.size(); ++i) z[i] = user_coordinate(i, z[i]);
        double* f = REAL(lookup(out, "value"));
        if (value != 1) *f = *f * value;
    }
};

// The Calls of FnGrObjective (fn_gr_objective.h) for a run on z.
template <class Calls>
class ScaledCalls {
public:
    // lower and upper are the run's limits (on z), empty for none; scaling
    // outlives the run. Without gr the gradient comes from here only with
    // optim's steps.
    ScaledCalls(Calls calls, bool has_gr, const Scaling& scaling, std::int32_t n, SEXP names,
                std::vector<double> lower, std::vector<double> upper)
        : calls_(std::move(calls)), scaling_(&scaling),
          differences_(!has_gr && !scaling.steps.empty()), user_(n, names), n_(n),
          lower_(std::move(lower)), upper_(std::move(upper)) {
        const double inf = std::numeric_limits<double>::infinity();
        if (lower_.empty()) lower_.assign(n, -inf);
        if (upper_.empty()) upper_.assign(n, inf);
    }

    double point_value(PointArgument& z) {
        const double f = difference_value(z);
        calls_.evaluated(z.point(), f);
        return f;
    }

    double difference_value(PointArgument& z) {
        TRELMO_NO_CONTRACT
        const double f = calls_.value(user_point(z));
        return scaling_->value == 1 ? f : f / scaling_->value;
    }

    // fn at each difference point of z, on the run's scale: one after the
    // other, or side by side on the user's points, each value scaled as
    // difference_value() scales it.
    void difference_values(PointArgument& z, const std::vector<DifferencePoint>& points,
                           std::vector<double>& out) {
        TRELMO_NO_CONTRACT
        if (!calls_.side_by_side()) {
            values_one_by_one(z, points, out, [this](PointArgument& p) { return difference_value(p); });
            return;
        }
        const Scaling& s = *scaling_;
        user_points_ = points;
        if (!s.par.empty())
            for (DifferencePoint& p : user_points_)
                p.value = s.user_coordinate(p.coordinate, p.value);
        calls_.values_side_by_side(user_point(z).point(), user_points_, out);
        if (s.value != 1)
            for (double& f : out) f = f / s.value;
    }

    void gradient(PointArgument& z, std::vector<double>& g) {
        TRELMO_NO_CONTRACT
        if (differences_) {
            differences(z, g);
            return;
        }
        calls_.gradient(user_point(z), g);
        const Scaling& s = *scaling_;
        for (std::int32_t i = 0; i < n_; ++i) {
            if (!s.par.empty()) g[i] = s.divides ? g[i] / s.par[i] : g[i] * s.par[i];
            if (s.value != 1) g[i] = g[i] / s.value;
        }
    }

private:
    PointArgument& user_point(PointArgument& z) {
        if (scaling_->par.empty()) return z;
        const std::vector<double>& at = z.point();
        for (std::int32_t i = 0; i < n_; ++i) user_.set(i, scaling_->user_coordinate(i, at[i]));
        return user_;
    }

    // optim's gradient: for each coordinate, values at the inward steps
    // (two, central; one, against the value at z, asked for once per
    // gradient), each point kept in the run's limits; a fixed coordinate
    // gets 0. The quotients divide by the step as computed. The points are
    // listed first, in the order in which they are evaluated one by one.
    void differences(PointArgument& z, std::vector<double>& g) {
        TRELMO_NO_CONTRACT
        const std::vector<double> at = z.point();
        std::vector<DifferencePoint> points;
        std::vector<double> steps(2 * static_cast<std::size_t>(n_));
        std::vector<int> counts(n_);
        bool centre_asked = false;
        for (std::int32_t i = 0; i < n_; ++i) {
            const double zi = at[i];
            double* s = &steps[2 * static_cast<std::size_t>(i)];
            counts[i] = inward_steps(zi, scaling_->steps[i], lower_[i], upper_[i], s);
            if (counts[i] == 0) continue;
            points.push_back({i, kept_within(zi + s[0], lower_[i], upper_[i])});
            if (counts[i] == 2) {
                points.push_back({i, kept_within(zi + s[1], lower_[i], upper_[i])});
            } else if (!centre_asked) {
                points.push_back({i, zi});
                centre_asked = true;
            }
        }
        std::vector<double> values;
        difference_values(z, points, values);
        const double* v = values.data();
        bool centre_known = false;
        double centre = 0.0;
        for (std::int32_t i = 0; i < n_; ++i) {
            const double* s = &steps[2 * static_cast<std::size_t>(i)];
            g[i] = 0.0;
            if (counts[i] == 0) continue;
            const double f1 = *v++;
            if (counts[i] == 2) {
                g[i] = (f1 - *v++) / (2.0 * s[0]);
            } else {
                if (!centre_known) {
                    centre = *v++;
                    centre_known = true;
                }
                g[i] = (f1 - centre) / s[0];
            }
        }
    }

    Calls calls_;
    const Scaling* scaling_;
    bool differences_;
    PointArgument user_;
    std::int32_t n_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    // The difference points on the user's scale, side by side.
    std::vector<DifferencePoint> user_points_;
};

TRELMO_STRICT_FP_END

#endif
