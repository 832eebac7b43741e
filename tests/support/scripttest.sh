# Helpers for the tests that drive the real program from a shell script, sourced once the
# script has made its scratch folder $work, where the program's output goes (out, err).

# Says what failed with the room and the program's errors so far, and fails the test.
fail() {
  echo "FAIL: $*"
  echo "--- room"; cat "$work/out" 2>/dev/null || true
  if [ -s "$work/err" ]; then echo "--- stderr"; cat "$work/err"; fi
  exit 1
}

# Polls the condition for up to 30 s; the player answers within milliseconds.
wait_for() {
  for ((i = 0; i < 300; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for: $*"
}

# What the program keeps between runs stays in the scratch folder.
export XDG_STATE_HOME="$work/state"

# How every reply of the player begins.
prefix='«¬» Quorvel Player ¬ '
