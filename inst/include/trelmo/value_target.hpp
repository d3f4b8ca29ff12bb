// The value target (Settings::value_target) as every evaluation of a run
// tests it: where the run evaluates a point, a finite value below the
// target (|value| below it, when absolute) ends the run there.
#ifndef TRELMO_VALUE_TARGET_HPP
#define TRELMO_VALUE_TARGET_HPP

#include <cmath>
#include <limits>

#include "types.hpp"

namespace trelmo {
namespace detail {

// Settings::value_target as the evaluations test it.
struct ValueTarget {
    double level = -std::numeric_limits<double>::infinity();
    bool absolute = false;

    explicit ValueTarget(const Settings& settings)
        : level(settings.value_target), absolute(settings.value_target_absolute) {}
    ValueTarget() = default;

    bool active() const { return level > -std::numeric_limits<double>::infinity(); }
    bool reached(double f) const {
        return std::isfinite(f) && (absolute ? std::fabs(f) : f) < level;
    }
};

}  // namespace detail
}  // namespace trelmo

#endif
