// Peak resident size of one run of the tests' extended Rosenbrock at
// n = 10000 (or the even n given as the first argument; --markdown=FILE also
// writes the table to FILE), against what the run must hold: the packed matrix of
// n(n+1)/2 doubles and its vectors of n doubles. Reads the high-water mark
// VmHWM of /proc/self/status before and after the run; the difference is
// what the run added at its peak.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "problems.hpp"
#include "report.hpp"
#include "trelmo.hpp"

int main(int argc, char** argv) {
    const std::string markdown = bench_report::take_markdown_path(argc, argv);
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    if (n < 2 || n % 2 != 0) {
        std::fprintf(stderr, "n must be even and positive\n");
        return 2;
    }
    Problem p = extended_rosenbrock(n);
    p.minimizer = std::vector<double>();  // nothing of the problem but its start is held
    trelmo::Control c;
    c.maxeval = 20;  // the peak is reached when the run allocates; a few iterations show it stays

    const long before = bench_report::high_water_kib();
    const trelmo::Result r = trelmo::detail::minimize_impl(std::move(p.start), p.objective, c);
    const long after = bench_report::high_water_kib();
    if (before < 0 || after < 0) {
        std::printf("VmHWM is not available here\n");
        return 1;
    }

    // What the run allocates: D, g, h, x_old, g_old and the two trial
    // vectors of the line search (the point was moved in, and counted before).
    const double matrix = static_cast<double>(n) * static_cast<double>(n + 1) / 2 * 8;
    const double vectors = 6.0 * static_cast<double>(n) * 8;
    const double added = static_cast<double>(after - before) * 1024;
    bench_report::Markdown md;
    md.line("### Peak memory");
    md.blank();
    md.line("One run, %d evaluations, final value %.6g; peak resident size %ld KiB before the run, "
            "%ld KiB after.", r.neval, r.value, before, after);
    md.blank();
    md.line("| n | added by the run (MiB) | n(n+1)/2*8 (MiB) | 6 vectors of n (MiB) | ratio |");
    md.line("|---:|---:|---:|---:|---:|");
    md.line("| %zu | %.1f | %.1f | %.2f | %.3f |", n, added / 1048576, matrix / 1048576,
            vectors / 1048576, added / (matrix + vectors));
    md.headline("peak memory at n=%zu: %.3f x (n(n+1)/2*8 + vectors)", n, added / (matrix + vectors));
    return md.emit(markdown) ? 0 : 1;
}
