"""A Python host that makes, on its main thread, one request whose answer never comes, named by
the first argument: login (a discovery server that stays silent), subscribe or playback (a data
server that answers everything but these), or fin-info (the synchronous
query-service request, to a service that accepts the connection and stays silent). The second
argument is the login text. The test sends the process SIGINT, as Ctrl-C does, once it has
printed "waiting". Prints "interrupted T" (T: time.monotonic()) when the request raised
KeyboardInterrupt, then what a subscription gives afterwards ("after CODE"), which shows whether
the client is still logged in."""
import sys
import time

import kvr_gateway_client as kvr

from request_texts import FIN_INFO, PLAYBACK, SUBSCRIBE

REQUESTS = {
    "login": lambda text: kvr.python_login(text, 0),
    "subscribe": lambda text: kvr.python_subscribe(SUBSCRIBE, 0),
    "playback": lambda text: kvr.python_request_playback(PLAYBACK, 0),
    "fin-info": lambda text: kvr.python_request_fin_info_query_sync(FIN_INFO, 0),
}


def main(request, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    if request != "login":
        print("login", kvr.python_login(login_text, 0), flush=True)
    print("waiting", flush=True)
    try:
        print("returned", REQUESTS[request](login_text), flush=True)
    except KeyboardInterrupt:
        print("interrupted %f" % time.monotonic(), flush=True)
    print("after", kvr.python_subscribe(SUBSCRIBE, 0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
