#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite with CTest; then the engine and
# reverb tests under ThreadSanitizer (skip with OSTRAFEN_SKIP_TSAN=1), and the engine, reverb and
# plug-in tests with the state fuzzer under AddressSanitizer + UndefinedBehaviorSanitizer (skip
# with OSTRAFEN_SKIP_ASAN=1). Under the sanitizers the slowest exactness groups, which the
# Release pass runs in full, are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

# Each pass's wall-clock time, printed at the end (also when a pass fails).
pass_names=()
pass_seconds=()
pass_started=$SECONDS
begin_pass() {
    pass_started=$SECONDS
    current_pass=$1
}
end_pass() {
    pass_names+=("$current_pass")
    pass_seconds+=($((SECONDS - pass_started)))
    current_pass=""
}
current_pass=""
print_times() {
    [ -n "$current_pass" ] && end_pass
    echo "==> time per pass:"
    for i in "${!pass_names[@]}"; do
        printf '    %-40s %4d s\n' "${pass_names[$i]}" "${pass_seconds[$i]}"
    done
    printf '    %-40s %4d s\n' "total" "$SECONDS"
}
trap print_times EXIT

begin_pass "formatting"
tools/check-format.sh
end_pass

jobs=$(nproc)
# Left out of the sanitizer runs: the longest exactness cases (minutes when instrumented, and
# the Release run has them).
sanitizer_excluded='ir263169|convolvesAllTwoHundredThirtyTwoTailPartitionsExactly'
# Left out of the ThreadSanitizer run only: the wet level at every session rate, one thread's
# arithmetic (minutes when instrumented) that the address build still runs for its buffer sizes;
# and the settled reverb's held memory, offline prepares and builds (the audio thread waits for
# the updater: nothing runs beside it) that the address build still runs for its freed buffers.
tsan_excluded="$sanitizer_excluded|ReverbRateLevel|onceSettledAReverbHolds"

begin_pass "Release: build and whole suite"
echo "==> configuring (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "==> building"
cmake --build build --parallel "$jobs"
echo "==> running the test suite"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 900
end_pass

if [ "${OSTRAFEN_SKIP_TSAN:-0}" != 1 ]; then
    begin_pass "ThreadSanitizer: engine and reverb"
    echo "==> configuring the ThreadSanitizer build in build-tsan/"
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAFEN_SANITIZER=thread -DOSTRAFEN_DSP_ONLY=ON >/dev/null
    echo "==> building the engine and reverb tests with ThreadSanitizer"
    cmake --build build-tsan --parallel "$jobs" --target ostrafen_engine_tests ostrafen_reverb_tests
    echo "==> running them under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 1800 \
              --label-regex '^(engine|reverb)$' --exclude-regex "$tsan_excluded"
    end_pass
fi

if [ "${OSTRAFEN_SKIP_ASAN:-0}" != 1 ]; then
    begin_pass "AddressSanitizer + UBSan: dsp, plug-in, fuzzer"
    echo "==> configuring the AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/"
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAFEN_SANITIZER=address >/dev/null
    echo "==> building the engine, reverb and plug-in tests and the state fuzzer with them"
    cmake --build build-asan --parallel "$jobs" \
          --target ostrafen_engine_tests ostrafen_reverb_tests ostrafen_plugin_tests ostrafen-state-fuzz
    echo "==> running them under AddressSanitizer + UndefinedBehaviorSanitizer"
    ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
        ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 1800 \
              --label-regex '^(engine|reverb|plugin)$' --exclude-regex "$sanitizer_excluded"
    ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
        ctest --test-dir build-asan --output-on-failure --timeout 1800 --tests-regex '^ostrafen_state_fuzz$'
    end_pass
fi
