#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite with CTest, then builds the engine
# and reverb tests with ThreadSanitizer and runs them (skip that part with OSTRAFEN_SKIP_TSAN=1).
# Under ThreadSanitizer the two slowest exactness groups (each several minutes there, and run in
# the Release pass) and the one test that provokes an overrun by timing are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

jobs=$(nproc)
echo "==> configuring (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "==> building"
cmake --build build --parallel "$jobs"
echo "==> running the test suite"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 900

if [ "${OSTRAFEN_SKIP_TSAN:-0}" != 1 ]; then
    echo "==> configuring the ThreadSanitizer build in build-tsan/"
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAFEN_SANITIZER=thread -DOSTRAFEN_DSP_ONLY=ON >/dev/null
    tsan_targets=()
    for suite in engine reverb; do
        if compgen -G "tests/$suite/*.cpp" >/dev/null; then
            tsan_targets+=("ostrafen_${suite}_tests")
        fi
    done
    echo "==> building ${tsan_targets[*]} with ThreadSanitizer"
    cmake --build build-tsan --parallel "$jobs" --target "${tsan_targets[@]}"
    echo "==> running them under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 1800 \
              --label-regex '^(engine|reverb)$' \
              --exclude-regex 'ir263169|convolvesAllTwoHundredThirtyTwoTailPartitionsExactly|playsSilenceForAStageBlockWhoseJobIsLate'
fi
