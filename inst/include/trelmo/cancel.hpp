// Ending a run from outside: a check the core asks now and then (at every
// iteration and every few dozen columns of its long matrix loops, the
// positive-definiteness check included), for interrupts and time-outs.
#ifndef TRELMO_CANCEL_HPP
#define TRELMO_CANCEL_HPP

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace trelmo {

// Return true to end the run: it then throws trelmo::Cancelled. The check may
// also throw an exception of its own, which ends the run the same way. It is
// called often, so it should be cheap (read a clock, test a flag).
using CancelCheck = std::function<bool()>;

// Thrown when a CancelCheck asked to stop; like any exception out of a run,
// it leaves no result.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("trelmo::minimize: cancelled") {}
};

namespace detail {

// Columns of a matrix loop between two polls: frequent enough that a poll
// comes every fraction of a millisecond at any n, rare enough to cost
// nothing measurable.
constexpr std::size_t poll_columns = 64;

struct Poll {
    const CancelCheck* check = nullptr;
    void operator()() const {
        if (check != nullptr && *check && (*check)()) throw Cancelled();
    }
    // For the column loops: polls at every poll_columns-th column.
    void at_column(std::size_t j) const {
        if (check != nullptr && j % poll_columns == 0) (*this)();
    }
};

}  // namespace detail
}  // namespace trelmo

#endif
