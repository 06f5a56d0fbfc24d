"""A Python host whose daemon threads loop over one module call while the interpreter exits.
Its first argument names the call ("session": a login, a subscription and a logout in turn);
the second, when given, is a login text whose session (or query settings) the threads' requests
use. Answers that come back on a requesting thread keep it inside its callback for a while.
Writes "looping True" to standard error once every thread has been inside the call (standard
output takes the module's lines, which other threads write meanwhile).

In the session, an exit function of the program's own runs after the module's exit hook and
takes a while, as one that flushes or joins does, so the threads go on calling meanwhile; it
writes "threads started after the exit hook: N" to standard error.

"query-at-exit" is one asynchronous query-service request on a daemon thread, whose text takes
seconds to read, under way as the interpreter exits; the exit function writes "under way after
the exit hook: B" (whether the call had not returned half a second after the hook) and
"result R" (what it returned, None when it had not)."""
import atexit
import os
import sys
import threading
import time

after_exit_hook = []
# Registered before the module's import: exit functions run last registered first.
atexit.register(lambda: [call() for call in after_exit_hook])

import kvr_gateway_client as kvr  # noqa: E402

from request_texts import FIN_INFO, PLAYBACK, SUBSCRIBE  # noqa: E402

# Objects the interpreter frees while it finalizes: the time that takes lets the threads that
# wait for the interpreter lock wake up during finalization, as they do in a program of size.
BALLAST = [[i] for i in range(300000)]


class Answers(kvr.Notify):
    def answer(self, data, length):
        kvr.cdata(data, length)
        time.sleep(0.01)

    OnPlaybackResponse = OnFinInfoQueryResponse = answer

    def OnPlaybackStatus(self, data, length):
        pass

    OnPlaybackPayload = OnPlaybackStatus


def calls(name, notify, login_text):
    """The call a thread loops over."""
    if name == "session":
        def session():
            kvr.python_login(login_text, 0)
            kvr.python_subscribe(SUBSCRIBE, 0)
            kvr.python_logout()
        return session
    if name == "Notify_Regist":
        return lambda: kvr.Notify_Regist(notify)
    if name == "python_request_playback":
        return lambda: kvr.python_request_playback(PLAYBACK, 0)
    if name == "python_request_fin_info_query_async":
        return lambda: kvr.python_request_fin_info_query_async(FIN_INFO, 0)
    return getattr(kvr, name)


# The query text with a list that takes the decoder seconds to read.
LONG_QUERY = FIN_INFO[:-1] + ', "Pad": [' + "0," * (20 * 1024 * 1024) + "0]}"


def query_at_exit():
    returned = []
    entered = threading.Event()

    def request():
        entered.set()
        returned.append(kvr.python_request_fin_info_query_async(LONG_QUERY, 0))

    thread = threading.Thread(target=request, daemon=True)
    thread.start()
    entered.wait(30)
    time.sleep(0.3)  # inside the call, reading its text

    def after_exit_hook_ended():
        thread.join(0.5)
        print("under way after the exit hook:", thread.is_alive(), file=sys.stderr, flush=True)
        print("result", returned[0] if returned else None, file=sys.stderr, flush=True)

    after_exit_hook.append(after_exit_hook_ended)


def threads_started_meanwhile(seconds):
    before = set(os.listdir("/proc/self/task"))
    time.sleep(seconds)
    started = set(os.listdir("/proc/self/task")) - before
    print("threads started after the exit hook:", len(started), file=sys.stderr, flush=True)


def main(name, login_text=None):
    if name == "session":
        after_exit_hook.append(lambda: threads_started_meanwhile(0.3))
    kvr.python_close_cout_log()
    kvr.python_init_env()
    notify = Answers()
    kvr.Notify_Regist(notify)
    if login_text is not None:
        # Answers come back on the requesting thread, which takes the lock for them.
        kvr.python_open_response_callback()
        print("login", kvr.python_login(login_text, 0), flush=True)
    if name == "query-at-exit":
        query_at_exit()
        return 0
    call = calls(name, notify, login_text)
    entered = threading.Semaphore(0)

    def loop():
        call()
        entered.release()
        while True:
            call()

    threads = 4
    for _ in range(threads):
        threading.Thread(target=loop, daemon=True).start()
    end = time.monotonic() + 30  # a busy machine may take long for the first calls
    print("looping", all(entered.acquire(timeout=max(0, end - time.monotonic()))
                         for _ in range(threads)), file=sys.stderr, flush=True)
    time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
