"""The process's log file, which python_init_env starts anew for each test."""
import os
import pathlib
import re


def log_path():
    return pathlib.Path("pid_%d.log" % os.getpid())


def log_text():
    path = log_path()
    return path.read_bytes().decode("utf-8", "surrogateescape") if path.exists() else ""


def logged_failures(operation, error):
    """Each raising method's exception, as the log shows it: the failure, the traceback down to
    the raise, then the type and message; the messages in order."""
    return re.findall(r"ERROR: SWIG director method error\. Error detected when calling "
                      r"'Notify\.%s'\nTraceback \(most recent call last\):\n.*?"
                      r", in %s\n +raise %s\(.*?\n%s: ([^\n]*)\n"
                      % (operation, operation, error, error), log_text(), re.S)
