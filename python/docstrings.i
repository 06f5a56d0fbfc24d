// Documentation of the module's Python level, given to the classes and functions of the
// companion kvr_gateway_client.py after they are defined; the native module's method table keeps
// none of its own.
%pythoncode %{
__doc__ = """The client of the market-data distribution service, for Python programs.

A program derives a class from Notify, overrides the callbacks it wants, registers one
instance with Notify_Regist and drives the client with JSON texts:

    import json, kvr_gateway_client as kvr

    class Host(kvr.Notify):
        def OnMarketData(self, data, length):
            record = json.loads(kvr.cdata(data, length))

    kvr.python_close_cout_log()              # first: keeps init's DEBUG lines off stdout
    kvr.python_init_env()
    host = Host(); kvr.Notify_Regist(host)
    kvr.python_login(login_text, 0)          # 0 when logged in
    kvr.python_subscribe(subscribe_text, 0)
    ...
    kvr.python_logout(); kvr.python_fini_env()

Every message arrives as JSON text: a callback gets a pointer object and a length, and reads
the text with cdata during the call. Callbacks come on the client's own threads (see Notify).
Each python_* function lets go of the interpreter lock while the library works, so other
Python threads run meanwhile. Requests return 0 or a code that says why they were not made
(each function's help lists them); python_get_error_code_value gives a code's text. Before
python_init_env, after python_fini_env and in the child of os.fork() the gateway's requests
(login, subscribe, playback, market-data query) return -2103 at once, start nothing and read
nothing of their texts; in the child of a process that made a query-service request, the
query-service requests give -2103 (or None) at once too. A child forked by Python code that runs
on the main thread while a request waits there (a Notify method it calls back, a signal
handler) returns from that request at once with -2103 (or None). On the main thread, Ctrl-C
ends a request that waits for its answer at once. A session still open when the interpreter exits is logged out first, and the
query-service requests under way end; from then on (the module's exit hook, among the atexit
functions) every request returns at once and starts nothing: -2103, or None from
python_request_fin_info_query_sync, on any thread.

The module serves the main interpreter only: imported in a subinterpreter it raises ImportError.
"""

_DOCS = {
    Notify: """The callbacks of the client.

Derive a class from Notify, override the callbacks wanted and register one instance with
Notify_Regist; a callback not overridden writes its name to standard output. The registered
object is kept alive by the module while it is registered.

A data callback gets (data, len): data points to len bytes of JSON text (UTF-8) followed by a
NUL, valid only until the callback returns; read it with cdata(data, len) during the call
(cdata refuses the pointer afterwards). Callbacks come on the client's threads: records on its
worker threads, several at once when there are several workers (the records of one security in
their order), answers on the thread of the request that asked, session events on the thread of
the login or the heartbeat thread. Each holds the interpreter lock while it runs.

A callback that raises does not stop the next message: the exception is reported as Python
reports one that no caller can receive, through sys.unraisablehook (standard error by
default, whatever the log switches say), and written as one line to the library's log. The
same failure repeating (the same method, exception type and raising line) is shown whole once,
then counted: one short report with the count at most every 5 s, at python_logout,
python_fini_env and exit. KeyboardInterrupt and SystemExit end the program as in any Python
program: raised from the python_* function under way on the callback's thread, or, on the
client's own threads, in the main thread at once, whatever it waits in (a KeyboardInterrupt as
Ctrl-C comes, unless SIGINT is ignored or left to the system: SIGINT to the process, taken by
the main thread unless it blocks SIGINT; blocked in every thread, it waits for the program's
signal.sigwait). Each is one Ctrl-C or exit of its own: only while the one before it has not
been taken yet (its SIGINT pending, or the exception not yet raised in the main thread) does it
add nothing, as a second Ctrl-C then adds nothing. Once the module's exit hook has begun (among
the atexit functions), one from the client's threads, or one still waiting to be raised in the
main thread, is reported through sys.unraisablehook as raised after the program's exit began
instead, so that it cuts no atexit function short (a SIGINT sent before then comes as Ctrl-C
does if the main thread takes it before the hook has ended the client; one still pending then is
taken by the hook and reported in the same way).""",
    Notify.OnMarketData: """OnMarketData(data, len): a pushed market-data record (MarketData).

Called on a worker thread.""",
    Notify.OnPlaybackPayload: """OnPlaybackPayload(data, len): records of a playback task
(PlaybackPayload: its taskId and a marketDataStream with the records).

Called on a worker thread.""",
    Notify.OnPlaybackStatus: """OnPlaybackStatus(data, len): the state of a playback task
(PlaybackStatus).

Called on a worker thread.""",
    Notify.OnPlaybackResponse: """OnPlaybackResponse(data, len): the answer to a playback request
(PlaybackResponse).

Called while the response-callback switch is on, on the thread of python_request_playback
before it returns.""",
    Notify.OnPlaybackControlResponse: """OnPlaybackControlResponse(data, len): the answer to a
playback control request (PlaybackControlResponse).

Called while the response-callback switch is on, on the thread of python_request_playback
before it returns.""",
    Notify.OnServiceMessage: """OnServiceMessage(data, len): one record (MarketData) of a service
stream; a stream of several records gives one call each.

Called on a worker thread.""",
    Notify.OnSubscribeResponse: """OnSubscribeResponse(data, len): the answer to a subscription
(MDSubscribeResponse).

Called while the response-callback switch is on: on the thread of python_subscribe before it
returns, and for the saved subscriptions that a login sends again, on the thread of that login
(python_login's, or the heartbeat thread when the client logs in again by itself).""",
    Notify.OnQueryResponse: """OnQueryResponse(data, len): an answer to python_request_mdquery
(MDQueryResponse).

Called on a worker thread.""",
    Notify.OnGeneralError: """OnGeneralError(data, len): an error the server reports
(VantrelErrorContext: errorCode, message).

Called on a worker thread.""",
    Notify.OnFinInfoQueryResponse: """OnFinInfoQueryResponse(data, len): one response of
python_request_fin_info_query_async (VantrelQueryResponse).

Called on the thread of that call before it returns; an exception raised here ends the call
with it.""",
    Notify.OnLoginSuccess: """OnLoginSuccess(): the server accepted a login.

The login succeeds once the replay of the kept subscriptions is done and its connection opens
for requests, after this returns: a connection lost before that fails it all the same, and
OnLoginFailed follows (-1011, or the replay's code, which python_login then returns). Called on
the thread of python_login before it returns, or on the heartbeat thread when the client logs in
again by itself.""",
    Notify.OnLoginFailed: """OnLoginFailed(code, msg): a login try failed.

code is the server's code or the library's; msg points to the failure's text, NUL-terminated
(the library's own texts are GB2312): ctypes.string_at(int(msg)) gives its bytes. Called on the
threads of OnLoginSuccess.""",
    Notify.OnNoConnections: """OnNoConnections(): the session was lost and every try to log in
again failed, or, with no login that succeeded since the client was made or closed, there was
nothing to log in again as (once for each connection lost so; no relogin's callback then).

Called on the heartbeat thread.""",
    Notify.OnReconnect: """OnReconnect(): the session was lost and the client logged in again.

Called on the heartbeat thread.""",
    python_init_env: """python_init_env() -> None

Sets the library up: settings (read from "zarq-vantrel-cpp-config.conf" in
ZARQ_VANTREL_ENV_CONFIG_FOLDER, then config/, then the working folder), the encode key from
ZARQ_VANTREL_ENCODE_KEY, TLS. Prints "init env ..."; with the console log on (the default)
"SSL mode set success" and the settings follow, about 30 DEBUG lines: call
python_close_cout_log first to keep them off standard output. Call it once before any
request: until then the gateway's requests return -2103 and read nothing of their texts. At
interpreter exit, once the module's exit hook has run, it does nothing.""",
    python_fini_env: """python_fini_env() -> None

Ends what python_init_env set up: logs out a session still open, closes the log file, forgets
the registered Notify and frees the query results (their pointers are refused from then on).
Prints "fini env ...". From inside a Notify method it is refused (an error line, nothing ended),
since it would wait for that very callback. From it until the next python_init_env, python_login
and the gateway's requests return -2103, start nothing and read nothing of their texts (the
query-service requests go on with the settings of the last login text read).""",
    python_open_file_log: """python_open_file_log() -> None

Turns on the log files of the client and of the query client: "pid_<pid>.log" in the working
folder.""",
    python_close_file_log: """python_close_file_log() -> None

Turns both log files off.""",
    python_open_cout_log: """python_open_cout_log() -> None

Turns on the console logs (standard output) of the client and of the query client.""",
    python_close_cout_log: """python_close_cout_log() -> None

Turns both console logs off. Called before python_init_env, it keeps init's settings lines
off standard output too.""",
    python_debug_print: """python_debug_print(text) -> None

Writes text to the client's log at DEBUG level.""",
    python_warning_print: """python_warning_print(text) -> None

Writes text to the client's log at WARNING level.""",
    python_error_print: """python_error_print(text) -> None

Writes text to the client's log at ERROR level.""",
    python_get_version: """python_get_version() -> str

The module's version, "python_4.4.0_2023/05/31".""",
    python_get_error_code_value: """python_get_error_code_value(code) -> str

The text of one of the library's codes. Its bytes are GB2312, decoded with "surrogateescape":
text.encode("utf-8", "surrogateescape").decode("gb2312") gives the characters.""",
    python_get_task_id: """python_get_task_id() -> str

A new task id (for a playback text's TaskID); None before python_init_env, after
python_fini_env and in the child of os.fork(), whatever another thread does meanwhile.""",
    python_open_trace: """python_open_trace() -> None

Turns the trace switch on: the debug lines of the client and of the requests (on by
default).""",
    python_close_trace: """python_close_trace() -> None

Turns the trace switch off.""",
    python_is_trace: """python_is_trace() -> bool

Whether the trace switch is on.""",
    python_open_compress: """python_open_compress() -> None

Turns the compression switch on (the default): LZ4-compressed streams are expanded.""",
    python_close_compress: """python_close_compress() -> None

Turns the compression switch off: compressed streams are not expanded.""",
    python_is_compress: """python_is_compress() -> bool

Whether the compression switch is on.""",
    python_open_response_callback: """python_open_response_callback() -> None

Turns the response-callback switch on: the answers to subscriptions and playback requests
reach Notify on the requesting thread; market-data queries need it.""",
    python_close_response_callback: """python_close_response_callback() -> None

Turns the response-callback switch off (the default).""",
    python_is_response_callback: """python_is_response_callback() -> bool

Whether the response-callback switch is on.""",
    python_login: """python_login(json, len) -> int

Logs in through the discovery server (over TLS) that a JSON text names; len is not used.
Keys: UserName, Password, MainServerIP, MainServerPort, BackServer (a list of {"IP", "Port"},
at least one), CertPath (the folder of CA certificates to trust, "./cert" by default), IsToken
(the password is a token), Thread_Count (worker threads, 4 when absent); and, stored for the
query service: QueryAddress, QueryCert, QuerySSL, QueryMaxQuerySize. The text's CertPath,
account and query settings are stored all at once as its login begins (also when it then
fails), and a later text that names none of them uses them.

Returns 0 when logged in as the text asks (also when it was logged in already), by this login
or by the session's relogin within its tries; a relogin that restores the client's earlier
account or discovery server, or with the client trusting other certificates than CertPath's, is
no success of it. 1 when the text is no JSON
object or a value is missing (the client is ended); -1022 without a backup server; -1023 when
the CA folder (CertPath, or "./cert") holds no certificate that loads, which is checked before
the text's values (the client is ended). Every login reads the certificates its folder holds at
that login, a logged-in client's next login too, and trusts those alone, whatever an earlier
login trusted; the session's relogins trust them from then on only once the login succeeded (a
refused or failed login leaves what they trust as it was). -2103 before python_init_env, after
python_fini_env, in the child of os.fork() and at interpreter exit once the module's exit hook
has run, the text not read (its query settings not stored), and in a child forked inside this
login's callbacks; -2104 when the client was ended meanwhile (a logout or python_fini_env on
another thread, or Ctrl-C); -2105 when another login of the client is under way: one on another
thread (its tries and the pauses between them included), the login whose callback made this
call, or the session's own relogin (its attempts, the pauses between them, and its callbacks on
the heartbeat thread: OnLoginSuccess, OnLoginFailed, OnReconnect, OnNoConnections; not the
heartbeat's pause between two relogins that failed, nor the one OnNoConnections of a client with
nothing to log in again as, which no relogin makes); the client is left to it, not ended,
whatever CertPath says (no folder is read), and none of the text's settings is stored (CertPath,
the account, the query settings); otherwise the library's code (-1001: the server
refused, its code and text go to Notify.OnLoginFailed; -1007: every server failed; -2301: the
login's replay of the kept
subscriptions met one the server left unanswered through all its subscribe_try_count waits of
subscribe_response_message_wait_time seconds, where a server that sent nothing at all for more
than server_heartbeat_timeout seconds before they ended gives -1011, its connection ended). It
waits for the server; OnLoginSuccess and OnLoginFailed come on this thread before it returns.

The process has one client, which the library's C interface (used by another part of the same
process) shares: a login makes the module's callbacks the client's, so that from then on every
callback, records included, comes to the registered Notify, and none to the callbacks of a login
made through the C interface before; a later login through the C interface takes them all.

On the main thread Ctrl-C ends the wait at once: the login raises KeyboardInterrupt and the
client is ended, as when the login fails.""",
    python_logout: """python_logout() -> None

Ends the session and destroys the client; no callback comes after it returns. A request on
another thread that uses the client returns -2104 and the client is destroyed once it has
returned; called from inside a Notify method, it returns at once and the client ends once the
method has returned.""",
    python_subscribe: """python_subscribe(json, len) -> int

Subscribes as a JSON text asks; len is not used. Keys: DataType (1 COVERAGE, the default, 2
ADD, 3 DECREASE, 4 CANCEL), ZARQSecurityIDs (a list of {"ZARQSecurityID", "EMarketDataType"}),
MarketdataTypes (a list of {"ESecurityIDSource", "ESecurityType", "EMarketDataType"}).

Returns 0 when sent and accepted; -2121 when the text names nothing, so nothing is sent, logged
in or not: it is no JSON object, or its lists are no lists, empty or hold only elements of the
wrong shape (other elements of the wrong shape are left out, and a list left with none is not
sent); -2122 when a subscription failed: no session (log in first), refused, or not answered in
time; with both kinds of list, the sum of the two results; -2103 before python_init_env, after
python_fini_env, in the child of os.fork() and at interpreter exit once the module's exit hook
has run. Records arrive in Notify.OnMarketData. On the main thread Ctrl-C ends the wait for the
answer at once: the call raises KeyboardInterrupt and the client is ended, as when a login
fails.""",
    python_request_playback: """python_request_playback(json, len) -> int

Requests playback, one request per element of ZARQSecurityIDs (a list of {"ZARQSecurityID",
"EMarketDataType"}); len is not used. Other keys: TaskID, StartTime, EndTime, Sort (0 or 2),
ExrightsType (0 default, 1 none, 2 forward, 3 backward).

Returns 0 when every request was sent and accepted, or the sum of the negative codes of those
that failed: -1011 without a session (log in first), -2303 when the answer did not come in
time; -2113 when the text names nothing, so nothing is sent, logged in or not: it is no JSON
object, or ZARQSecurityIDs is no list or has no element that is an object with both keys (other
elements are left out); -2103 before python_init_env, after python_fini_env, in the child of
os.fork() and at interpreter exit once the module's exit hook has run. The task's status and
records arrive in Notify.OnPlaybackStatus and OnPlaybackPayload. On the main thread Ctrl-C ends
the wait for the answer at once: the call raises KeyboardInterrupt and the client is ended, as
when a login fails.""",
    python_request_mdquery: """python_request_mdquery(json, len) -> int

Sends a market-data query; len is not used. Keys: DataType (1, 2 the default, 3, 4 for the
query types 1011, 1012, 1021, 1013), MarketdataTypes (a list of {"ESecurityIDSource",
"ESecurityType"}), ZARQSecurityIDs (a list of ids).

Returns 0 once sent, without waiting for an answer: the answers arrive later in
Notify.OnQueryResponse, on a worker thread. A text without either key asks its query type of
everything; -2113 when the text names nothing, so nothing is sent, logged in or not: it is no
JSON object, or its selections are no lists (a string, an object, null), empty or hold only
elements of the wrong shape (other elements, and a selection that is no list beside one that
names something, are left out); -2404 while the response-callback switch is off (the default:
python_open_response_callback first); -1011 without a session (log in first); -2103 before
python_init_env, after python_fini_env, in the child of os.fork() and at interpreter exit once
the module's exit hook has run. The call waits only for its send, at most send_wait_timeout.""",
    python_request_fin_info_query_sync: """python_request_fin_info_query_sync(json, len) -> pointer or None

Queries the query service with the settings the login text stored; len is not used. Keys:
DataType (the query type), Params (an object of strings), ZARQSecurityIDs (a list of ids),
MarketdataTypes (a list of {"ESecurityIDSource", "ESecurityType"}).

Returns a pointer to this thread's result, read with cdata: ten characters of head, then the
text. The head is the length of head and text together when the query succeeded (the text is a
JSON list of the responses' JSON texts); "9999999999" when the result does not fit;
"9999999998" when the query failed, then the error code and the message's length in eight
characters each and the message. Valid until this thread's next such request or
python_fini_env (a request under way while another thread runs python_fini_env keeps its
result, valid until the next one); a thread that has ended keeps its result until the first
such request of a new thread that the system gives the same id. A thread's first request makes
its result buffer, of the QueryMaxQuerySize of the settings it reads. None when the query service refused the sign-on or could not
be reached (also before any login text named it); and, when nothing is asked, at interpreter
exit once the module's exit hook has run and in the child of os.fork() of a process that made a
query client (a query-service request, or C++ code through QueryClientFactory: gRPC, which the
request uses, serves no child of a process that used it); and in a child forked by a signal
handler while this request waited on the main thread.
Each request uses the query settings (QueryAddress, QueryCert, QuerySSL, the account, and
QueryMaxQuerySize for the size of this thread's first result) of the last login text stored when
it was made, all of them, whatever a login stores while it waits. It signs on with a query
client of its own and queries over that sign-on (its channel, account and token; a token
refresh signs the same account on again over the same channel), whoever signs on meanwhile:
another request, or C++ code in the process with QueryClientFactory's client, whose sign-on it
leaves alone. Requests take turns, each from its sign-on to its query's end. A request costs
its sign-on and its query: the query machinery (gRPC) keeps running between requests. On
the main thread Ctrl-C ends the wait at once: the call raises KeyboardInterrupt, and the query
goes on alone to its time-out, its result dropped. A request under way when the interpreter
exits ends before the module's exit hook does: once the exit has begun no request takes its
turn and no sign-on starts, a token refresh's neither (one that has not signed on yet returns
None, asking nothing), so a service that does not answer holds the exit up to the time-outs of
one sign-on and one query, 30 s each, however many requests there are.""",
    python_request_fin_info_query_async: """python_request_fin_info_query_async(json, len) -> int

The query of python_request_fin_info_query_sync; each response goes to
Notify.OnFinInfoQueryResponse on this thread before the call returns.

Returns 1 when the query succeeded, 0 when it failed, -1023 when the query service refused the
sign-on or could not be reached (also before any login text named it), -2103 when nothing is
asked: at interpreter exit once the module's exit hook has run (also when the exit began before
the request signed on), and in the child of os.fork() of a process that made a query client.
It uses the query settings, and its own sign-on, as the synchronous one does. The responses
come once the query has ended; a request under way when the interpreter exits ends before the
module's exit hook does, as the synchronous one. An exception raised by
the callback ends the call with it.""",
    Notify_Regist: """Notify_Regist(notify) -> None

Makes notify (a Notify) the receiver of every later callback, replacing the one before; None
leaves the messages without a receiver. The module keeps the object alive while it is
registered.""",
    Log_Regist: """Log_Regist(log) -> None

Does nothing, and adds no log sink; it takes only None (its argument's type is a native log
sink that Python can neither make nor reach: any other value raises TypeError). The library's
log goes to standard output (python_open_cout_log, python_close_cout_log) and to a file
(python_open_file_log).""",
    cdata: """cdata(data, len=1) -> str

The len bytes at data (a callback's data or a query result) decoded as UTF-8 with
"surrogateescape"; None for None. A len of 2**31 or more gives a pointer object instead.
ValueError when the bytes are not all inside data that the module handed out and that is still
valid: a callback's data until the callback returns, a query result until python_fini_env.""",
    memmove: """memmove(data, text) -> None

Copies the UTF-8 bytes of text and a NUL to data, under the rule of cdata.""",
}
for _documented, _doc in _DOCS.items():
    _documented.__doc__ = _doc
del _DOCS, _documented, _doc
%}
