# Sourced by the test legs that need more than the normal build (Wine, qemu):
# banners, and the rule for a leg that cannot run here. Set $leg first.

loud() {
  echo >&2
  echo "######################################################################" >&2
  echo "### ${leg}: $*" >&2
  echo "######################################################################" >&2
  echo >&2
}

# The leg cannot run here: a loud skip on a developer's machine, a failure
# under CI.
cannot_run() {
  if [ "${CI:-}" = "true" ]; then
    loud "$1: leg FAILED (CI must run it)"
    exit 1
  fi
  loud "$1: leg SKIPPED"
  exit 0
}

# The factor by which the legs that run under qemu stretch the tests' waits
# and time-outs (PV_TEST_TIME_SCALE; tests/support/time_scale.h). Emulation
# runs the same work three to five times slower than the machine itself.
qemu_time_scale=4
