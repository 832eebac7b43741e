#!/usr/bin/env bash
# Builds the fuzz harnesses of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each in turn:
#   scripts/fuzz.sh [--seconds N] [--jobs J] [NAME...]
#   --seconds N  how long each harness runs (default 8: about a minute for all, as CI runs it)
#   --jobs J     harnesses run side by side (default 1)
#   NAME         only these harnesses (fuzz_NAME); all of them without
# Each harness first replays fuzz/regressions/NAME/ (inputs of faults found and fixed), then
# fuzzes from its corpus, build-fuzz/corpus/NAME, which the seeds start and every run grows.
# An input that fails is kept in build-fuzz/findings/NAME/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=8
JOBS=1
NAMES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_EACH="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    -*) echo "usage: $0 [--seconds N] [--jobs J] [NAME...]" >&2; exit 2 ;;
    *) NAMES+=("$1"); shift ;;
  esac
done
BUILD=${FUZZ_BUILD:-build-fuzz}   # another folder for a long run beside a short one
EXTRA=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
       -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_FUZZ=ON)
if command -v ccache >/dev/null; then
  EXTRA+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD" -G Ninja "${EXTRA[@]}" >/dev/null
cmake --build "$BUILD" -j"${BUILD_JOBS:-$(nproc)}"
if [ ! -d "$BUILD/seeds" ]; then
  "$BUILD/fuzz/fuzz_seeds" "$BUILD/seeds.new"
  mv "$BUILD/seeds.new" "$BUILD/seeds"
fi
if [ ${#NAMES[@]} -eq 0 ]; then
  for f in "$BUILD"/fuzz/fuzz_*; do
    name=${f##*/fuzz_}
    [ -f "$f" ] && [ -x "$f" ] && [ "$name" != seeds ] && NAMES+=("$name")
  done
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"

# One harness: replay the regressions, then fuzz. Output in build-fuzz/logs/NAME.log.
run_one() {
  local name=$1 program="$BUILD/fuzz/fuzz_$1"
  local corpus="$BUILD/corpus/$name" findings="$BUILD/findings/$name/"
  mkdir -p "$corpus" "$findings" "$BUILD/logs"
  [ -d "$BUILD/seeds/$name" ] && cp -n "$BUILD/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  local log="$BUILD/logs/$name.log"
  if [ -d "fuzz/regressions/$name" ] && ! "$program" -rss_limit_mb=2048 -timeout=20 \
       fuzz/regressions/"$name"/* >"$log" 2>&1; then
    echo "fuzz_$name: a fixed fault is back (see $log)" >&2
    return 1
  fi
  # Songs of a few hundred kB are cut, which still leaves their headers and first frames.
  # One seed: a short run walks the same inputs on every machine, as far as its time goes, so
  # that CI finds what a run here found; FUZZ_SEED=0 for a random walk (a long run).
  if "$program" -seed="${FUZZ_SEED:-1}" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=20 \
       -rss_limit_mb=2048 \
       -artifact_prefix="$findings" -print_final_stats=1 "$corpus" >>"$log" 2>&1; then
    echo "fuzz_$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 |
                        grep -o '[0-9]*$') inputs, no fault"
  else
    echo "fuzz_$name: FAULT, input kept in $findings (see $log)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}
export -f run_one
export BUILD SECONDS_EACH
printf '%s\n' "${NAMES[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {}
