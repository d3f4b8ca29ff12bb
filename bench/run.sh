#!/usr/bin/env bash
# Runs the C++ benchmarks of an already built tree and ends with their
# headline figures. Usage: bench/run.sh BUILD_DIR [REPETITIONS]
# Reports go to BUILD_DIR/results/*.txt as well as to the terminal.
set -euo pipefail
build=${1:?build directory}
reps=${2:-3}
out="$build/results"
mkdir -p "$out"
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_color=false)

echo "== kernels against a triad =="
"$build/bench/trelmo_bench_kernels" "${flags[@]}" | tee "$out/kernels.txt"
echo
echo "== whole runs on extended Rosenbrock =="
runs="$build/bench/trelmo_bench_vs_dlib"
[ -x "$runs" ] || runs="$build/bench/trelmo_bench_runs"  # without dlib: the core alone
"$runs" "${flags[@]}" | tee "$out/runs.txt"
echo
echo "== positive-definiteness check =="
"$build/bench/trelmo_bench_cholesky" --benchmark_color=false | tee "$out/cholesky.txt"
echo
echo "== peak memory at n = 10000 =="
"$build/bench/trelmo_peak_memory" | tee "$out/memory.txt"
echo
echo "== headline figures ($(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)) =="
grep -h '^headline:' "$out/kernels.txt" "$out/runs.txt" "$out/cholesky.txt" "$out/memory.txt" | sed 's/^headline: //'
