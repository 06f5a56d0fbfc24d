"""How the child-process hosts start: the module set up with its console log closed, their
Notify registered, a login, and the first records."""
import time

import kvr_gateway_client as kvr


def log_in_and_receive(host, login_text, records=20, timeout=10):
    """Registers `host`, logs in and waits until `host.count` reaches `records` or the time is
    up. False, with "login failed" printed, when the login fails."""
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed")
        return False
    end = time.monotonic() + timeout
    while host.count < records and time.monotonic() < end:
        time.sleep(0.01)
    return True
