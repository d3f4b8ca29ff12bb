// The checks of a run's settings, one a field, each naming the field and the
// range it must lie in; a value that is not a number is refused wherever a
// range is asked for. The first failing check wins, and they all run before
// anything is allocated or evaluated.
#ifndef TRELMO_SETTINGS_CHECK_HPP
#define TRELMO_SETTINGS_CHECK_HPP

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "packed_layout.hpp"
#include "types.hpp"
#include "vector_ops.hpp"

namespace trelmo {

// What is wrong with a refused setting.
enum class SettingFault {
    range,                  // a value outside its range, or not a number
    shape,                  // a length or a form that does not fit the run
    not_positive_definite,  // a given inverse Hessian
    no_curvature,           // a given pair with s'y <= 0
    overflow,               // a given pair whose products overflow
};

// A setting the core refuses, with the name of the field it is about
// ("stepmax", "inv_hessian_lt", "pairs_s", "lower", ...; "x" for the start)
// and what is wrong with it, so that a caller can tell the user which of
// its own settings to mend without reading the message.
class SettingError : public std::invalid_argument {
public:
    SettingError(const char* setting, SettingFault fault, const std::string& message)
        : std::invalid_argument(message), setting_(setting), fault_(fault) {}
    const char* setting() const noexcept { return setting_; }
    SettingFault fault() const noexcept { return fault_; }

private:
    const char* setting_;  // a string literal
    SettingFault fault_;
};

namespace detail {

constexpr const char* settings_prefix = "trelmo::minimize: ";

[[noreturn]] inline void refuse(const char* setting, const std::string& rule,
                                SettingFault fault = SettingFault::range) {
    throw SettingError(setting, fault, settings_prefix + rule);
}

inline bool finite_and_nonnegative(double v) {
    return v >= 0 && v < std::numeric_limits<double>::infinity();
}

// Lengths n or empty, no NaN, no lower limit at +inf nor upper limit at -inf
// (the box would pin the coordinate at an infinity, and the objective would
// be called there), lower <= upper; coordinates are counted from 0 as the
// vectors are indexed.
inline void check_limits(std::size_t n, const Settings& settings) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double>* sides[2] = {&settings.lower, &settings.upper};
    const char* names[2] = {"lower", "upper"};
    for (int k = 0; k < 2; ++k) {
        const std::vector<double>& v = *sides[k];
        if (!v.empty() && v.size() != n)
            refuse(names[k], std::string(names[k]) + " must be empty or have length n = " +
                                 std::to_string(n) + ", not " + std::to_string(v.size()),
               SettingFault::shape);
        for (std::size_t i = 0; i < v.size(); ++i)
            if (std::isnan(v[i]))
                refuse(names[k], std::string(names[k]) + "[" + std::to_string(i) + "] is NaN");
    }
    for (std::size_t i = 0; i < settings.lower.size(); ++i)
        if (settings.lower[i] == inf) refuse("lower", "lower[" + std::to_string(i) + "] is +inf");
    for (std::size_t i = 0; i < settings.upper.size(); ++i)
        if (settings.upper[i] == -inf) refuse("upper", "upper[" + std::to_string(i) + "] is -inf");
    if (settings.lower.empty() || settings.upper.empty()) return;
    auto text = [](double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    for (std::size_t i = 0; i < n; ++i)
        if (settings.lower[i] > settings.upper[i])
            refuse("lower", "lower[" + std::to_string(i) + "] = " + text(settings.lower[i]) +
                                " is above upper[" + std::to_string(i) +
                                "] = " + text(settings.upper[i]));
}

// What a run starts from must fit its form and its size; the positive
// definiteness of a given matrix and the curvature of given pairs are
// judged where the run takes them up.
inline void check_start(std::size_t n, const Control& control) {
    if (control.memory > 0) {
        if (!control.inv_hessian_lt.empty())
            refuse("inv_hessian_lt", "inv_hessian_lt is for memory = 0; give pairs",
               SettingFault::shape);
        if (control.pairs_s.size() != control.pairs_y.size() || control.pairs_s.size() % n != 0)
            refuse("pairs_s", "pairs_s and pairs_y must have the same length, a multiple of n",
               SettingFault::shape);
        // Every given pair, also those older than the memory keeps.
        if (!all_finite(control.pairs_s) || !all_finite(control.pairs_y))
            refuse("pairs_s", "pairs_s and pairs_y must be finite");
        return;
    }
    const std::int32_t m = packed_size(static_cast<std::int32_t>(n));
    if (!control.inv_hessian_lt.empty() &&
        control.inv_hessian_lt.size() != static_cast<std::size_t>(m))
        refuse("inv_hessian_lt", "inv_hessian_lt must have length n*(n+1)/2",
               SettingFault::shape);
    if (!control.pairs_s.empty() || !control.pairs_y.empty())
        refuse("pairs_s", "pairs_s and pairs_y are for memory > 0",
               SettingFault::shape);
}

// The settings of a run from a start of `size` coordinates. grtol and xtol
// keep the one message they have always shared, which callers match.
inline void check_settings(std::size_t size, const Control& control) {
    auto require = [](bool holds, const char* setting, const char* rule) {
        if (!holds) refuse(setting, rule);
    };
    if (size == 0) refuse("x", "x must be non-empty", SettingFault::shape);
    require(control.memory >= 0, "memory", "memory must be >= 0");
    // n(n+1)/2 must fit a 32-bit signed integer.
    if (control.memory == 0 && size > static_cast<std::size_t>(max_packed_dimension))
        refuse("x", "x must have at most 46340 elements", SettingFault::shape);
    require(control.stepmax > 0, "stepmax", "stepmax must be > 0");
    require(control.grtol > 0, "grtol", "grtol and xtol must be > 0");
    require(control.xtol > 0, "xtol", "grtol and xtol must be > 0");
    require(control.maxeval > 0, "maxeval", "maxeval must be > 0");
    require(finite_and_nonnegative(control.grtol_rel), "grtol_rel",
            "grtol_rel must be finite and >= 0");
    require(finite_and_nonnegative(control.ftol_rel), "ftol_rel",
            "ftol_rel must be finite and >= 0");
    require(!std::isnan(control.value_target), "value_target", "value_target must not be NaN");
    check_start(size, control);
    check_limits(size, control);
}

}  // namespace detail
}  // namespace trelmo

#endif
