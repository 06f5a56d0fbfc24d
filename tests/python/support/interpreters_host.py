"""A Python host that runs a program in subinterpreters, as an embedder does, and then in its main
interpreter, in the way the first argument names; the second is the login text.

    one-after-another  the program runs in a subinterpreter, then in a second one, each ended
                       before the next starts, then in the main interpreter, which has not
                       imported the module before.
    notify-of-ended    the main interpreter imports the module and sets it up; a subinterpreter
                       registers a Notify of its own, if it can, and ends; the main interpreter
                       logs in without a Notify of its own for a second, then runs the program.

The program imports the module, registers a Notify that counts records, logs in and waits for 20
records, then logs out. Writes to standard error (standard output takes the module's lines) a
line for each run of it, once all have run: "refused: TEXT"
when the import raised ImportError, else "served: LOGIN_CODE RECORDS". notify-of-ended prints
first "login CODE reports N": its login's code and the exceptions reported as unraisable while it
ran without a Notify of its own, and the subinterpreter's line is "registered" when it could
register its Notify."""
import _xxsubinterpreters as interpreters
import os
import sys
import tempfile
import time

# Written to a file, the one thing the interpreters share here.
PROGRAM = """
import time

def run():
    try:
        import kvr_gateway_client as kvr
    except ImportError as e:
        return "refused: %s" % e

    class Counter(kvr.Notify):
        count = 0

        def OnMarketData(self, data, length):
            Counter.count += 1

    kvr.python_close_cout_log()
    kvr.python_init_env()
    counter = Counter()
    kvr.Notify_Regist(counter)
    code = kvr.python_login(LOGIN_TEXT, 0)
    end = time.monotonic() + 10
    while code == 0 and Counter.count < 20 and time.monotonic() < end:
        time.sleep(0.01)
    kvr.Notify_Regist(None)
    kvr.python_logout()
    kvr.python_fini_env()
    return "served: %d %d" % (code, Counter.count)

with open(RESULT, "a") as result:
    result.write(run() + "\\n")
"""

# A Notify whose method uses its module's globals, which the end of its interpreter clears.
REGISTER = """
import json

def run():
    try:
        import kvr_gateway_client as kvr
    except ImportError as e:
        return "refused: %s" % e

    class Host(kvr.Notify):
        def OnMarketData(self, data, length):
            json.loads(kvr.cdata(data, length))

    global host
    host = Host()
    kvr.Notify_Regist(host)
    return "registered"

with open(RESULT, "a") as result:
    result.write(run() + "\\n")
"""


def in_subinterpreter(source):
    # As Py_NewInterpreter makes one.
    interpreter = interpreters.create(isolated=False)
    try:
        interpreters.run_string(interpreter, source)
    finally:
        interpreters.destroy(interpreter)


def one_after_another(program):
    in_subinterpreter(program)
    in_subinterpreter(program)
    exec(program, {})


def notify_of_ended(program, register, login_text):
    import kvr_gateway_client as kvr
    kvr.python_close_cout_log()
    kvr.python_init_env()
    in_subinterpreter(register)
    reports = []
    sys.unraisablehook = reports.append
    code = kvr.python_login(login_text, 0)
    time.sleep(1)
    kvr.python_logout()
    kvr.python_fini_env()
    sys.unraisablehook = sys.__unraisablehook__
    print("login %d reports %d" % (code, len(reports)), file=sys.stderr, flush=True)
    exec(program, {})


def main(mode, login_text):
    with tempfile.TemporaryDirectory() as folder:
        result = os.path.join(folder, "result")
        names = "LOGIN_TEXT = %r\nRESULT = %r\n" % (login_text, result)
        if mode == "one-after-another":
            one_after_another(names + PROGRAM)
        else:
            notify_of_ended(names + PROGRAM, names + REGISTER, login_text)
        with open(result) as lines:
            print(lines.read(), end="", file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
