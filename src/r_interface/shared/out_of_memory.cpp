#include "out_of_memory.h"

#include <cstdio>

RunSize run_size(std::size_t n, const trelmo::Control& settings) {
    return RunSize{n, settings.memory, settings.maxeval,
                   n == 0 ? 0 : settings.pairs_s.size() / n};
}

// The limited form's ring holds at most min(memory, given pairs + maxeval)
// pairs of two vectors each, beside some eight working vectors; the dense
// form holds the packed n(n+1)/2 matrix. The size is that upper bound in GB
// (1e9 bytes).
std::string out_of_memory_message(const RunSize& size) {
    const double n = static_cast<double>(size.n);
    double doubles;
    if (size.memory > 0) {
        const double reachable =
            static_cast<double>(size.given_pairs) + static_cast<double>(size.maxeval);
        const double memory = static_cast<double>(size.memory);
        doubles = (2 * (memory < reachable ? memory : reachable) + 8) * n;
    } else {
        doubles = n * (n + 1) / 2 + 8 * n;
    }
    const double gb = doubles * sizeof(double) / 1e9;
    char amount[64];
    std::snprintf(amount, sizeof amount, gb < 100 ? "%.3g GB" : "%.0f GB", gb);
    const std::string count = std::to_string(size.n);
    if (size.memory > 0) {
        return "control$memory = " + std::to_string(size.memory) +
               ": the limited form's pairs of " + count +
               " parameters need more memory than can be allocated (up to " + amount +
               "); lower memory";
    }
    return "control$memory = 0: the dense inverse Hessian of " + count +
           " parameters cannot be allocated (" + amount +
           "); use memory > 0, the limited form";
}
