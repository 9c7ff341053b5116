"""The one factor by which the tests stretch their waits on a leg that runs
under emulation (PV_TEST_TIME_SCALE; see time_scale.h beside this file). It
stretches waits and upper bounds only: no test asserts how fast a machine is.
"""
import os


def _scale():
    try:
        value = int(os.environ.get("PV_TEST_TIME_SCALE", "1"))
    except ValueError:
        value = 1
    return max(value, 1)


SCALE = _scale()


def scaled(seconds):
    """`seconds` stretched by the factor."""
    return seconds * SCALE
