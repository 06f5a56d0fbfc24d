"""What sys.unraisablehook receives: the module reports there the exception of a Notify method,
which no caller can receive."""
import re
import threading

# A report of repeats: "... (N more of the same in S s, the last one here)".
REPEATS = re.compile(r"Exception ignored in Notify\.(\w+) \((\d+) more of the same in [\d.]+ s, "
                     r"the last one here\)$")


class Unraisable:
    """A hook that keeps what it is given: (err_msg, exception type, message, traceback entries
    (None without a traceback), object)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reports = []

    def __call__(self, report):
        entries = []
        traceback = report.exc_traceback
        while traceback is not None:
            entries.append(traceback.tb_frame.f_code.co_name)
            traceback = traceback.tb_next
        with self.lock:
            self.reports.append((report.err_msg, report.exc_type, str(report.exc_value),
                                 entries if report.exc_traceback is not None else None,
                                 report.object))

    def whole(self, method):
        """The messages of the exceptions of `method` reported whole, in order."""
        with self.lock:
            return [message for err_msg, _, message, _, _ in self.reports
                    if err_msg == "Exception ignored in Notify.%s" % method]

    def repeats(self, method):
        """(count, the last one's message) of each report of repeats of `method`, in order."""
        with self.lock:
            found = [(REPEATS.match(err_msg or ""), message)
                     for err_msg, _, message, _, _ in self.reports]
        return [(int(match.group(2)), message) for match, message in found
                if match and match.group(1) == method]

    def count(self, method):
        """How many exceptions of `method` were reported, whole or as repeats."""
        return len(self.whole(method)) + sum(n for n, _ in self.repeats(method))
