#!/usr/bin/env bash
# check.sh [OUTDIR [VARIANTS]]: builds the fixed runs (runs.cpp, probe.cpp)
# once per line of VARIANTS (default: variants.txt beside this script) in
# OUTDIR/<name>/, runs each build, and requires every output to be the same
# bytes as the first variant's. Then, unless CROSSARCH_SUITE=0, builds the
# GoogleTest suite for arm64 and runs it under emulation (arm64-suite.sh).
#
# The core's headers and the sources listed in src/optimizer/sources.mk are taken
# from TRELMO_ROOT (default: the repository this script is in). JOBS builds run
# at once (default 2). Every variant is built, run and compared, each
# comparison stopping at the first byte that differs with the run and field
# named; the script exits 1 if any variant failed to build, failed the
# program's own checks, or differed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${TRELMO_ROOT:-$(cd "$here/../.." && pwd)}
out=${1:-$root/build-crossarch}
variants=${2:-$here/variants.txt}
jobs=${JOBS:-2}
mkdir -p "$out"
out=$(cd "$out" && pwd)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

# The core's sources, relative to src/: the one assignment of
# src/optimizer/sources.mk, continuation lines joined.
read -ra core_sources <<< "$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$root/src/optimizer/sources.mk" |
    sed -n 's/^TRELMO_CORE_SOURCES[[:space:]]*=//p')"
[ ${#core_sources[@]} -gt 0 ] || { echo "crossarch: no sources in $root/src/optimizer/sources.mk" >&2; exit 2; }

supported() {
    case $1 in
    "") return 0 ;;
    x86-64-v*)
        # glibc's loader lists the x86-64 levels this processor supports. Its
        # whole output is read first: with pipefail, grep -q stopping early
        # could kill the loader on a closed pipe and fail the check at random.
        local ld=/lib64/ld-linux-x86-64.so.2 levels
        [ -x "$ld" ] && levels=$("$ld" --help 2>/dev/null) && grep -q "$1 (supported" <<< "$levels" ;;
    *) return 1 ;;
    esac
}

names=() compilers=() flagsets=() runners=() requirements=()
while IFS='|' read -r name compiler flags runner requirement; do
    name=$(trim "$name")
    case $name in "" | \#*) continue ;; esac
    names+=("$name")
    compilers+=("$(trim "$compiler")")
    flagsets+=("$(trim "$flags")")
    runners+=("$(trim "$runner")")
    requirements+=("$(trim "${requirement:-}")")
done < "$variants"
[ ${#names[@]} -gt 0 ] || { echo "crossarch: no variants in $variants" >&2; exit 2; }

# Builds one variant; its log and status end up in its directory.
build() {
    local i=$1 dir=$out/${names[$1]}
    local cxx=${compilers[$i]} flags=${flagsets[$i]}
    rm -rf "$dir" && mkdir -p "$dir"
    (
        set -ex
        # shellcheck disable=SC2086 # compiler and flags are word lists
        $cxx -std=c++17 -Wall $flags -ffp-contract=off -c "$here/probe.cpp" -o "$dir/probe.o"
        # shellcheck disable=SC2086
        $cxx -std=c++17 -Wall $flags -I"$root/inst/include" -c "$here/runs.cpp" -o "$dir/runs.o"
        local src objects=()
        for src in "${core_sources[@]}"; do
            objects+=("$dir/core-$(basename "${src%.*}").o")
            # shellcheck disable=SC2086
            $cxx -std=c++17 -Wall $flags -I"$root/inst/include" \
                -c "$root/src/$src" -o "${objects[-1]}"
        done
        # shellcheck disable=SC2086
        $cxx $flags "$dir/runs.o" "$dir/probe.o" "${objects[@]}" -o "$dir/runs"
    ) > "$dir/build.log" 2>&1
    echo $? > "$dir/build.status"
}

start=$SECONDS
echo "crossarch: building ${#names[@]} variants in $out"
for i in "${!names[@]}"; do
    if ! supported "${requirements[$i]}"; then
        rm -rf "${out:?}/${names[$i]}"
        continue
    fi
    build "$i" &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait

passed=0 failed=0 skipped=0
reference=""
for i in "${!names[@]}"; do
    name=${names[$i]} dir=$out/${names[$i]}
    label="$name (${compilers[$i]} ${flagsets[$i]})"
    if ! supported "${requirements[$i]}"; then
        echo "SKIP $label: this machine lacks ${requirements[$i]}"
        skipped=$((skipped + 1))
        [ "$i" -eq 0 ] && { echo "crossarch: the reference variant cannot run here" >&2; exit 1; }
        continue
    fi
    if [ "$(cat "$dir/build.status")" != 0 ]; then
        echo "FAIL $label: build failed"
        tail -n 30 "$dir/build.log"
        failed=$((failed + 1))
        [ -z "$reference" ] && break  # nothing to compare the others with
        continue
    fi
    # shellcheck disable=SC2086 # the runner is a command prefix
    (cd "$dir" && ${runners[$i]} ./runs > runs.out)
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "FAIL $label: the program exited with status $rc; its own checks say:"
        grep -E '^(coverage|branches error|a trace)' "$dir/runs.out" | grep -Ev ': [1-9][0-9]*$' |
            sed 's/^/  /'
        failed=$((failed + 1))
        [ -z "$reference" ] && break
        "$here/compare.sh" "$reference" "$dir/runs.out" | sed 's/^/  /'
        continue
    fi
    if [ -z "$reference" ]; then
        reference=$dir/runs.out
        echo "PASS $label: reference, $(grep -c '^run ' "$reference") runs, every branch reached"
        passed=$((passed + 1))
        continue
    fi
    if "$here/compare.sh" "$reference" "$dir/runs.out" > "$dir/compare.txt"; then
        echo "PASS $label: same bytes as ${names[0]}"
        passed=$((passed + 1))
    else
        echo "FAIL $label differs from ${names[0]}:"
        sed 's/^/  /' "$dir/compare.txt"
        failed=$((failed + 1))
    fi
done

if [ "${CROSSARCH_SUITE:-1}" != 0 ]; then
    if "$here/arm64-suite.sh" "$out/arm64-suite"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
fi

echo "crossarch: $((SECONDS - start)) s"
if [ $skipped -gt 0 ]; then
    echo "crossarch: $passed passed, $failed failed, $skipped skipped"
else
    echo "crossarch: $passed passed, $failed failed"
fi
[ $failed -eq 0 ]
