"""The process's log file, which python_init_env starts anew for each test."""
import os
import pathlib


def log_path():
    return pathlib.Path("pid_%d.log" % os.getpid())


def log_text():
    path = log_path()
    return path.read_bytes().decode("utf-8", "surrogateescape") if path.exists() else ""
