// The points of one differenced gradient. A gradient formed from values of
// fn asks for them all at once, so that the Calls can evaluate them one
// after the other in the order given or, when the run was asked to,
// side by side on the user's future plan; the quotients are formed
// afterwards, in the same order, from the values in that order. Each point
// is the evaluation's point with one coordinate moved.
#ifndef TRELMOR_DIFFERENCE_POINTS_H
#define TRELMOR_DIFFERENCE_POINTS_H

#include <cstdint>
#include <vector>

#include "point_call.h"

struct DifferencePoint {
    std::int32_t coordinate;
    double value;
};

// value(at) at each point in turn, `at` holding the point for each call and
// the evaluation's point again afterwards.
template <class ValueAt>
void values_one_by_one(PointArgument& at, const std::vector<DifferencePoint>& points,
                       std::vector<double>& out, ValueAt&& value) {
    out.resize(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const std::int32_t i = points[k].coordinate;
        const double kept = at.point()[i];
        at.set(i, points[k].value);
        out[k] = value(at);
        at.set(i, kept);
    }
}

#endif
