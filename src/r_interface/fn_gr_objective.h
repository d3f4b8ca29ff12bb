// The callable the core runs for an objective given as R functions: fn with
// gr, or fn alone with finite differences that never leave the run's box.
// How fn and gr are called and their results read is the Calls policy's:
// the .Call routines of the first form read them with Rcpp's conversions
// and wording, the R functions' routine checks them, names the function
// that misbehaved, counts the calls and records the trace.
//
// A Calls type provides
//   double point_value(PointArgument&)       fn at the evaluation's point
//   double difference_value(PointArgument&)  fn at a difference point
//   void gradient(PointArgument&, std::vector<double>& g)
#ifndef TRELMOR_FN_GR_OBJECTIVE_H
#define TRELMOR_FN_GR_OBJECTIVE_H

#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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
    }

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
        TRELMO_NO_CONTRACT
        point_.set(x.data());
        f = calls_.point_value(point_);
        if (has_gr_) {
            calls_.gradient(point_, g);
            return;
        }
        // The quotients divide by the step as computed, not by the difference
        // of the stored coordinates, and the step itself is rounded unfused
        // so that every platform takes the same one.
        for (std::int32_t i = 0; i < n_; ++i) {
            const double xi = x[i];
            const double h = std::fabs(xi) * h_rel_ + h_abs_;
            const bool up_fits = xi + h <= upper_[i];
            const bool down_fits = xi - h >= lower_[i];
            if (up_fits && (forward_ || down_fits)) {
                point_.set(i, xi + h);
                const double f1 = value();
                if (forward_) {
                    g[i] = (f1 - f) / h;
                } else {
                    point_.set(i, xi - h);
                    const double f2 = value();
                    g[i] = (f1 - f2) / (h + h);
                }
            } else {
                g[i] = inward_difference(i, xi, h, down_fits, f);
            }
            point_.set(i, xi);
        }
    }

private:
    double value() { return calls_.difference_value(point_); }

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

    double inward_difference(std::int32_t i, double xi, double h, bool down_fits, double f) {
        TRELMO_NO_CONTRACT
        const double up = upper_[i] - xi;
        const double down = xi - lower_[i];
        if (forward_) {
            if (down_fits) {
                point_.set(i, xi - h);
                return (f - value()) / h;
            }
            const double room = up >= down ? up : -down;
            point_.set(i, room == 0 ? xi : (up >= down ? upper_[i] : lower_[i]));
            const double f1 = value();
            return room == 0 ? 0.0 : (f1 - f) / room;
        }
        // Central: step s = +h or -h towards the side with room for 2h.
        double step = h;
        if (!(xi + (h + h) <= upper_[i])) step = xi - (h + h) >= lower_[i] ? -h : 0.0;
        if (step == 0) {
            const double room = up >= down ? up : -down;
            step = room * 0.5;
        }
        point_.set(i, inside(i, xi + step));
        const double f1 = value();
        point_.set(i, inside(i, xi + (step + step)));
        const double f2 = value();
        if (step == 0) return 0.0;
        return ((f1 * 4.0 - f * 3.0) - f2) / (step + step);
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
};

TRELMO_STRICT_FP_END

#endif
