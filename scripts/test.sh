#!/usr/bin/env bash
# Builds the project and runs its tests, each kind of build in a folder of its own:
#   (no option)  plain build, every test
#   --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer
#   --tsan       ThreadSanitizer; reports are suppressed only for Qt's and glib's own
#                frames (scripts/tsan.supp); any other report fails the test
#   --unit       with a sanitizer: leave out the slow end-to-end tests (label "e2e"),
#                which start whole programs and servers and find little more there
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build
EXTRA=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
CTEST_EXTRA=()
# Sanitizer builds: light optimisation and line tables only, which build and run faster
# than a debug build and still give whole stacks; no benchmarks.
SANITIZER_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
                 -DQUORVEL_BENCH=OFF)
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      BUILD=build-sanitize
      EXTRA=("${SANITIZER_FLAGS[@]}" -DQUORVEL_SANITIZE=ON)
      # A callback left connected to a longer-lived sender can write into a finished
      # function's frame; only the stack-use-after-return check sees that.
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ;;
    --tsan)
      BUILD=build-tsan
      EXTRA=("${SANITIZER_FLAGS[@]}" -DQUORVEL_TSAN=ON)
      export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ignore_noninstrumented_modules=1 halt_on_error=1 second_deadlock_stack=1"
      ;;
    --unit) CTEST_EXTRA=(-LE e2e) ;;
    *) echo "usage: $0 [--sanitize|--tsan] [--unit]" >&2; exit 2 ;;
  esac
done
# Three builds of the same sources: a compiler cache, where there is one, makes the second
# run of each cheap; paths count from the checkout, so any clone shares the cache.
if command -v ccache >/dev/null; then
  EXTRA+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD" -G Ninja "${EXTRA[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
# The end-to-end tests spend most of their time waiting on servers and the clock (an IRC
# listing goes out a line every second and a half), so the whole run takes twice as many at
# once as there are cores; a sanitizer's unit tests, which keep the cores busy, take one each.
JOBS=$(nproc)
[ ${#CTEST_EXTRA[@]} -eq 0 ] && JOBS=$(( $(nproc) * 2 ))
QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 300 \
  "${CTEST_EXTRA[@]}"
