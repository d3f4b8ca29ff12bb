// What the benchmark programs share in their reports: the markdown tables
// each program ends with, printed and, given --markdown=FILE, also written
// to FILE (bench/run.sh keeps them in the results directory), and, for the
// programs built on Google Benchmark, the whole main(): the console report
// and the figures it hands to the program's tables (run_benchmarks below).
#ifndef TRELMO_BENCH_REPORT_HPP
#define TRELMO_BENCH_REPORT_HPP

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench_report {

// The process's peak resident size so far (VmHWM of /proc/self/status), in
// KiB, or -1 where it cannot be read.
inline long high_water_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// Takes --markdown=FILE out of the arguments (before the benchmark library
// sees them) and returns FILE, or "" when not given.
inline std::string take_markdown_path(int& argc, char** argv) {
    std::string path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--markdown=", 11) == 0)
            path = argv[i] + 11;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return path;
}

// Lines of markdown, printed to stdout and written to a file at the end.
class Markdown {
public:
    void line(const char* format, ...) {
        va_list args;
        va_start(args, format);
        lines_.push_back(formatted(format, args));
        va_end(args);
    }
    void blank() { lines_.emplace_back(); }
    // A figure the run ends with: "headline: ..." on stdout, where make
    // bench collects it, and an item of a list in the file.
    void headline(const char* format, ...) {
        va_list args;
        va_start(args, format);
        headlines_.push_back(formatted(format, args));
        va_end(args);
    }
    // Returns false when the file could not be written.
    bool emit(const std::string& path) const {
        std::printf("\n");
        for (const std::string& l : lines_) std::printf("%s\n", l.c_str());
        if (!headlines_.empty()) std::printf("\n");
        for (const std::string& h : headlines_) std::printf("headline: %s\n", h.c_str());
        std::fflush(stdout);
        if (path.empty()) return true;
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        for (const std::string& l : lines_) std::fprintf(f, "%s\n", l.c_str());
        if (!headlines_.empty()) std::fprintf(f, "\nHeadline figures:\n\n");
        for (const std::string& h : headlines_) std::fprintf(f, "- %s\n", h.c_str());
        return std::fclose(f) == 0;
    }

private:
    static std::string formatted(const char* format, va_list args) {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        return buffer;
    }

    std::vector<std::string> lines_, headlines_;
};

// The rest needs Google Benchmark: the programs built on it include
// <benchmark/benchmark.h> before this header; peak_memory.cpp and
// dlib_lbfgs.cpp, built without it, do without the rest.
#ifdef BENCHMARK_BENCHMARK_H_

using Run = benchmark::BenchmarkReporter::Run;

// What a program keeps of a benchmark's figure: the run, its name without the
// argument (run_name.function_name, e.g. "BM_Product/current") and its
// argument, the size.
using Keep = std::function<void(const Run& run, const std::string& name, long n)>;

// The console report, as plain text since bench/run.sh keeps it in a file,
// that hands every benchmark's figure to `keep`: the run whose figure a
// summary uses, the median when repetitions were asked for, the one run
// otherwise; runs that failed or have no argument are left out.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    explicit FigureReporter(Keep keep) : ConsoleReporter(OO_Tabular), keep_(std::move(keep)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool figure = r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median"
                                                                : r.repetitions <= 1;
            if (figure && !r.error_occurred && !r.run_name.args.empty())
                keep_(r, r.run_name.function_name, std::stol(r.run_name.args));
        }
    }

private:
    Keep keep_;
};

// The main() of a benchmark program: runs the benchmarks its arguments ask
// for with the console report, hands their figures to `keep`, then prints
// the tables `summarize` writes from them and writes them to --markdown=FILE.
// Returns the program's exit status.
inline int run_benchmarks(int argc, char** argv, Keep keep,
                          const std::function<void(Markdown&)>& summarize) {
    const std::string markdown = take_markdown_path(argc, argv);
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter(std::move(keep));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Markdown md;
    summarize(md);
    return md.emit(markdown) ? 0 : 1;
}

#endif  // BENCHMARK_BENCHMARK_H_

}  // namespace bench_report

#endif
