"""Waiting for a forked child of a test host, bounded."""

import os
import signal
import time


def child_status(child, seconds=10):
    """The child's exit code; "hung" for one still running after `seconds`, then killed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pid, status = os.waitpid(child, os.WNOHANG)
        if pid == child:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)
    return "hung"
