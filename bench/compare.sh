#!/usr/bin/env bash
# compare.sh BASE BENCH_BUILD [REPETITIONS]: builds the C++ benchmark
# programs of revision BASE (any name git knows: a hash, HEAD~3, a branch)
# from `git archive` of that revision in BENCH_BUILD/base/, with the flags
# of make bench-build, runs the benchmarks it shares with the current tree
# (by name), and sets them beside the current figures of
# BENCH_BUILD/results/*.csv (written by bench/run.sh just before) in
# BENCH_BUILD/results/compare.md. An empty BASE compares nothing.
#
# Each program of the earlier revision is its own, as it was then; only the
# benchmarks with the same name in both are run and compared. The triads of
# the kernel benchmark are in both, so their ratio shows how far the
# machine itself moved between the two runs.
set -euo pipefail
base=${1-}
bench_build=${2:?usage: $0 BASE BENCH_BUILD [REPETITIONS]}
reps=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=${JOBS:-2}
current=$bench_build/results

if [ -z "$base" ]; then
    echo "bench-base: no BASE revision given, nothing compared"
    rm -f "$current/compare.md" "$current/headline_base.txt"
    exit 0
fi
hash=$(git -C "$root" rev-parse --verify --quiet "$base^{commit}") ||
    { echo "bench-base: '$base' is not a revision of $root" >&2; exit 2; }
short=$(git -C "$root" rev-parse --short "$hash")
dir=$bench_build/base
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The sources and the build are kept for the next run with the same BASE.
if [ "$(cat "$dir/revision" 2>/dev/null)" != "$hash" ]; then
    echo "bench-base: sources of $base ($short)"
    rm -rf "$dir/src" "$dir/build" "$dir/results" "$dir/revision"
    mkdir -p "$dir/src"
    git -C "$root" archive "$hash" | tar -x -C "$dir/src"
    echo "$hash" > "$dir/revision"
fi
echo "bench-base: building the benchmark programs of $base ($short) in $dir/build"
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTRELMO_BUILD_TESTS=OFF -DTRELMO_BUILD_EXAMPLES=OFF > "$dir/configure.log" 2>&1 ||
    { tail -n 30 "$dir/configure.log"; exit 1; }
cmake --build "$dir/build" -j"$jobs" > "$dir/build.log" 2>&1 ||
    { tail -n 30 "$dir/build.log"; exit 1; }

mkdir -p "$dir/results"
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_color=false)
# report name, program, whether repetitions apply (the check runs once)
programs=("kernels trelmo_bench_kernels yes" "runs trelmo_bench_runs yes" "cholesky trelmo_bench_cholesky no")
compared=()
for entry in "${programs[@]}"; do
    read -r name program repeated <<< "$entry"
    exe=$dir/build/bench/$program
    if [ ! -x "$exe" ] || [ ! -f "$current/$name.csv" ]; then
        echo "bench-base: $program: not in both revisions, not compared"
        continue
    fi
    # The names both revisions have, as an anchored alternation.
    shared=$(comm -12 <("$exe" --benchmark_list_tests | sort -u) \
                      <(sed -n 's/^"\([^"]*\)",.*/\1/p' "$current/$name.csv" |
                        sed -E 's/_(mean|median|stddev|cv)$//' | sort -u))
    if [ -z "$shared" ]; then
        echo "bench-base: $program: no benchmark of the same name in both, not compared"
        continue
    fi
    filter="^($(sed 's/[][\\.^$*+?(){}|]/\\&/g' <<< "$shared" | paste -sd '|'))\$"
    extra=(--benchmark_color=false)
    [ "$repeated" = yes ] && extra=("${flags[@]}")
    echo "== $program of $base ($short) =="
    "$exe" "${extra[@]}" --benchmark_filter="$filter" \
        --benchmark_out="$dir/results/$name.csv" --benchmark_out_format=csv | tee "$dir/results/$name.txt"
    compared+=("$name")
done

# One row per benchmark both ran: CPU time (the median when repeated) of
# each and the ratio this revision / BASE.
table() {
    awk -F, -v name="$1" '
        function key(s) { gsub(/"/, "", s); sub(/_median$/, "", s); return s }
        FNR == 1 { file++ }
        $1 !~ /^"/ { next }  # the context lines and the header
        $1 ~ /_(mean|stddev|cv)"$/ { next }
        $9 == "true" { next }
        file == 1 { base[key($1)] = $4; unit[key($1)] = $5; next }
        file == 2 && (key($1) in base) {
            k = key($1)
            printf "| %s | %s | %.4g %s | %.4g %s | %.2f |\n", name, k, base[k], unit[k], $4, $5, $4 / base[k]
        }' "$dir/results/$1.csv" "$current/$1.csv"
}
{
    echo "### This revision beside $base ($short)"
    echo
    echo "CPU time per benchmark, the median of $reps repetitions (the positive-definiteness"
    echo "check: one run). Below 1 in the last column: this revision is faster."
    echo
    echo "| program | benchmark | $base | this revision | this / $base |"
    echo "|---|---|---:|---:|---:|"
    for name in "${compared[@]}"; do table "$name"; done
} > "$current/compare.md"

# The iteration's kernels and a whole run at n = 2000, when both have them.
pick() { awk -F'|' -v k="$1" '$3 ~ "^ " k " $" { gsub(/ /, "", $6); print $6 }' "$current/compare.md"; }
iteration=$(pick "BM_Iteration/current/2000")
run=$(pick "run/core/2000")
triad=$(pick "BM_Triad/2000")
{
    [ -n "$iteration" ] &&
        echo "headline: this revision / $base ($short), CPU time at n=2000: iteration kernels $iteration${run:+, whole run $run}${triad:+ (triad, how far the machine moved: $triad)}"
} > "$current/headline_base.txt" || true
echo
cat "$current/compare.md"
