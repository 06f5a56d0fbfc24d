"""A Notify subclass that records every callback with the thread it came on."""
import ctypes
import threading

import kvr_gateway_client as kvr

DATA_OPERATIONS = ("OnMarketData", "OnPlaybackPayload", "OnPlaybackStatus", "OnPlaybackResponse",
                   "OnPlaybackControlResponse", "OnServiceMessage", "OnSubscribeResponse",
                   "OnQueryResponse", "OnGeneralError", "OnFinInfoQueryResponse")


class Recorder(kvr.Notify):
    def __init__(self):
        super().__init__()
        self.changed = threading.Condition()
        self.calls = []  # (operation, value, thread ident)

    def _add(self, operation, value=None):
        with self.changed:
            self.calls.append((operation, value, threading.get_ident()))
            self.changed.notify_all()

    def values(self, operation):
        with self.changed:
            return [value for op, value, _ in self.calls if op == operation]

    def threads(self, operation):
        with self.changed:
            return {thread for op, _, thread in self.calls if op == operation}

    def wait(self, operation, count=1, timeout=10):
        """The values of operation once there are count of them (fewer on time-out)."""
        with self.changed:
            self.changed.wait_for(
                lambda: sum(1 for c in self.calls if c[0] == operation) >= count, timeout)
        return self.values(operation)

    def wait_until(self, predicate, timeout=10):
        """Waits until predicate(calls) holds; returns its last value."""
        with self.changed:
            return self.changed.wait_for(lambda: predicate(self.calls), timeout)

    def OnLoginSuccess(self):
        self._add("OnLoginSuccess")

    def OnLoginFailed(self, code, msg):
        self._add("OnLoginFailed", (code, ctypes.string_at(int(msg))))

    def OnNoConnections(self):
        self._add("OnNoConnections")

    def OnReconnect(self):
        self._add("OnReconnect")


def _data_method(operation):
    def method(self, data, length):
        self._add(operation, kvr.cdata(data, length))
    method.__name__ = operation
    return method


for _operation in DATA_OPERATIONS:
    setattr(Recorder, _operation, _data_method(_operation))
