#!/usr/bin/env bash
# arm64-suite.sh OUTDIR: builds GoogleTest from Debian's sources
# (/usr/src/googletest) and the C++ suite of tests/cpp with the arm64 cross
# compiler, and runs the suite under qemu-aarch64. The suite is built as the
# project builds it (CMake, -ffp-contract=off on the library target); the
# contraction test is then built once more with GCC's default for GNU C++,
# contraction of every multiply-add into a fused instruction, which arm64
# always has, so that only the headers' own guard keeps the core unfused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${TRELMO_ROOT:-$(cd "$here/../.." && pwd)}
out=${1:?usage: $0 OUTDIR}
jobs=${JOBS:-2}
sysroot=/usr/aarch64-linux-gnu
emulate=(qemu-aarch64 -L "$sysroot")
toolchain=$here/aarch64-linux-gnu.cmake
mkdir -p "$out"
gtest=$out/googletest
log=$out/build.log
: > "$log"

step() { echo "arm64 suite: $*"; }

if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    step "building GoogleTest for arm64"
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >> "$log" 2>&1 &&
        cmake --build "$gtest/build" -j"$jobs" >> "$log" 2>&1 &&
        cmake --install "$gtest/build" >> "$log" 2>&1 ||
        { tail -n 40 "$log"; echo "FAIL arm64 GoogleTest suite: GoogleTest did not build"; exit 1; }
fi

step "building the suite"
cmake -S "$root" -B "$out/suite" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTRELMO_BUILD_BENCHMARKS=OFF -DTRELMO_BUILD_EXAMPLES=OFF -DTRELMO_SANITIZED_TESTS=OFF \
    -DGTest_DIR="$gtest/install/lib/cmake/GTest" >> "$log" 2>&1 &&
    cmake --build "$out/suite" -j"$jobs" --target trelmo_tests >> "$log" 2>&1 ||
    { tail -n 40 "$log"; echo "FAIL arm64 GoogleTest suite: build failed"; exit 1; }

step "building the contraction test with contraction allowed"
aarch64-linux-gnu-g++ -std=gnu++17 -O2 -ffp-contract=fast -I"$root/inst/include" \
    -I"$gtest/install/include" "$root/tests/cpp/test_no_contraction.cpp" \
    "$gtest/install/lib/libgtest_main.a" "$gtest/install/lib/libgtest.a" -pthread \
    -o "$out/fused_build_tests" >> "$log" 2>&1 ||
    { tail -n 40 "$log"; echo "FAIL arm64 GoogleTest suite: contraction test did not build"; exit 1; }

status=0
for t in "$out/suite/tests/cpp/trelmo_tests" "$out/fused_build_tests"; do
    step "running $(basename "$t") under qemu-aarch64"
    if ! "${emulate[@]}" "$t" --gtest_brief=1 > "$t.out" 2>&1; then
        status=1
        grep -E '^\[  (FAILED|PASSED) |Failure|Expected|Which is|actual' "$t.out" | head -n 60
    fi
    tail -n 3 "$t.out"
done
if [ $status -eq 0 ]; then
    echo "PASS arm64 GoogleTest suite (aarch64-linux-gnu-g++, qemu-aarch64)"
else
    echo "FAIL arm64 GoogleTest suite"
fi
exit $status
