// Peak resident size of one run at n = 10000 (or the n given as the first
// argument), against what the run must hold: the packed matrix of
// n(n+1)/2 doubles and its vectors of n doubles. Reads the high-water mark
// VmHWM of /proc/self/status before and after the run; the difference is
// what the run added at its peak.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trelmo.hpp"

namespace {

long high_water_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    std::vector<double> x0(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        x0[i] = -1.2;
        x0[i + 1] = 1.0;
    }
    trelmo::Control c;
    c.maxeval = 20;  // the peak is reached when the run allocates; a few iterations show it stays
    auto rosenbrock = [](const std::vector<double>& x, std::vector<double>& g, double& f) {
        f = 0.0;
        for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
            const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
            f += 100 * a * a + b * b;
            g[i] = -400 * x[i] * a - 2 * b;
            g[i + 1] = 200 * a;
        }
    };

    const long before = high_water_kib();
    const trelmo::Result r = trelmo::detail::minimize_impl(std::move(x0), rosenbrock, c);
    const long after = high_water_kib();
    if (before < 0 || after < 0) {
        std::printf("VmHWM is not available here\n");
        return 1;
    }

    // What the run allocates: D, g, h, x_old, g_old and the two trial
    // vectors of the line search (the point was moved in, and counted before).
    const double matrix = static_cast<double>(n) * static_cast<double>(n + 1) / 2 * 8;
    const double vectors = 6.0 * static_cast<double>(n) * 8;
    const double added = static_cast<double>(after - before) * 1024;
    std::printf("n = %zu, %d evaluations, value %.6g\n", n, r.neval, r.value);
    std::printf("peak resident size before the run: %ld KiB, after: %ld KiB\n", before, after);
    std::printf("added by the run: %.1f MiB; n(n+1)/2*8 = %.1f MiB, plus 6 vectors of n: %.2f MiB\n",
                added / 1048576, matrix / 1048576, vectors / 1048576);
    std::printf("headline: peak memory at n=%zu: %.3f x (n(n+1)/2*8 + vectors)\n", n,
                added / (matrix + vectors));
    return 0;
}
