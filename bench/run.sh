#!/usr/bin/env bash
# Runs the C++ benchmarks of an already built tree and ends with their
# headline figures. Usage: bench/run.sh BUILD_DIR [REPETITIONS]
# In BUILD_DIR/results: each program's full report (*.txt), its tables in
# markdown (*.md), Google Benchmark's figures (*.csv, read by
# bench/compare.sh) and the headline lines (headline.txt).
set -euo pipefail
build=${1:?build directory}
reps=${2:-3}
out="$build/results"
mkdir -p "$out"
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_color=false)

# run NAME PROGRAM ARGS...: the report to NAME.txt, the tables to NAME.md.
run() {
    local name=$1
    shift
    "$@" --markdown="$out/$name.md" | tee "$out/$name.txt"
}
csv() { echo --benchmark_out="$out/$1.csv" --benchmark_out_format=csv; }

echo "== kernels against a triad =="
run kernels "$build/bench/trelmo_bench_kernels" "${flags[@]}" $(csv kernels)
echo
echo "== whole runs on extended Rosenbrock =="
runs="$build/bench/trelmo_bench_vs_dlib"
[ -x "$runs" ] || runs="$build/bench/trelmo_bench_runs"  # without dlib: the core alone
run runs "$runs" "${flags[@]}" $(csv runs)
echo
echo "== positive-definiteness check =="
run cholesky "$build/bench/trelmo_bench_cholesky" --benchmark_color=false $(csv cholesky)
echo
echo "== peak memory at n = 10000 =="
run memory "$build/bench/trelmo_peak_memory"
echo
stamp="$(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
grep -h '^headline:' "$out/kernels.txt" "$out/runs.txt" "$out/cholesky.txt" "$out/memory.txt" \
    > "$out/headline.txt"
echo "$stamp" > "$out/stamp.txt"
echo "== headline figures ($stamp) =="
sed 's/^headline: //' "$out/headline.txt"
