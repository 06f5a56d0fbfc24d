"""The module's surface as a Python program meets it: its function table, argument errors,
texts, switches and log functions."""
import re

import pytest

import _kvr_gateway_client as native
import kvr_gateway_client as kvr
from support.logs import log_text

FUNCTIONS = """
python_init_env python_fini_env python_open_file_log python_close_file_log python_open_cout_log
python_close_cout_log python_debug_print python_warning_print python_error_print
python_get_version python_get_error_code_value python_get_task_id
python_open_trace python_close_trace python_is_trace python_open_compress python_close_compress
python_is_compress python_open_response_callback python_close_response_callback
python_is_response_callback
python_login python_logout python_subscribe python_request_playback python_request_mdquery
python_request_fin_info_query_sync python_request_fin_info_query_async
new_Notify delete_Notify Notify_OnMarketData Notify_OnPlaybackPayload Notify_OnPlaybackStatus
Notify_OnPlaybackResponse Notify_OnPlaybackControlResponse Notify_OnServiceMessage
Notify_OnSubscribeResponse Notify_OnQueryResponse Notify_OnGeneralError
Notify_OnFinInfoQueryResponse Notify_OnLoginSuccess Notify_OnNoConnections Notify_OnReconnect
Notify_OnLoginFailed disown_Notify Notify_swigregister Notify_swiginit Notify_Regist Log_Regist
cdata memmove
SWIG_PyInstanceMethod_New delete_SwigPyIterator SwigPyIterator_value SwigPyIterator_incr
SwigPyIterator_decr SwigPyIterator_distance SwigPyIterator_equal SwigPyIterator_copy
SwigPyIterator_next SwigPyIterator___next__ SwigPyIterator_previous SwigPyIterator_advance
SwigPyIterator___eq__ SwigPyIterator___ne__ SwigPyIterator___iadd__ SwigPyIterator___isub__
SwigPyIterator___add__ SwigPyIterator___sub__ SwigPyIterator_swigregister
new_StrIntMap delete_StrIntMap StrIntMap_iterator StrIntMap___nonzero__ StrIntMap___bool__
StrIntMap___len__ StrIntMap___getitem__ StrIntMap___delitem__ StrIntMap_has_key StrIntMap_keys
StrIntMap_values StrIntMap_items StrIntMap___contains__ StrIntMap_key_iterator
StrIntMap_value_iterator StrIntMap___setitem__ StrIntMap_asdict StrIntMap_empty StrIntMap_size
StrIntMap_swap StrIntMap_begin StrIntMap_end StrIntMap_rbegin StrIntMap_rend StrIntMap_clear
StrIntMap_get_allocator StrIntMap_count StrIntMap_erase StrIntMap_find StrIntMap_lower_bound
StrIntMap_upper_bound StrIntMap_swigregister StrIntMap_swiginit
""".split()


def test_the_module_holds_exactly_its_functions():
    assert len(FUNCTIONS) == len(set(FUNCTIONS)) == 103
    names = {name for name in dir(native) if not name.startswith("__")}
    assert names == set(FUNCTIONS)
    assert all(callable(getattr(native, name)) for name in FUNCTIONS)
    assert native.SWIG_PyInstanceMethod_New(len).__func__ is len


CALLBACKS = ["OnMarketData", "OnPlaybackPayload", "OnPlaybackStatus", "OnPlaybackResponse",
             "OnPlaybackControlResponse", "OnServiceMessage", "OnSubscribeResponse",
             "OnQueryResponse", "OnGeneralError", "OnFinInfoQueryResponse", "OnLoginSuccess",
             "OnLoginFailed", "OnNoConnections", "OnReconnect"]


def test_the_python_level_is_documented_and_the_native_table_is_not():
    assert "Notify_Regist" in kvr.__doc__ and "cdata" in kvr.__doc__
    functions = [n for n in FUNCTIONS if n.startswith("python_")] + [
        "Notify_Regist", "Log_Regist", "cdata", "memmove"]
    for name in functions:
        assert getattr(kvr, name).__doc__.startswith(name + "("), name
    assert "thread" in kvr.Notify.__doc__
    for name in CALLBACKS:
        doc = getattr(kvr.Notify, name).__doc__
        # Its arguments, and the thread that calls it.
        assert doc.startswith(name + "(") and "thread" in doc, name
    assert native.__doc__ is None
    assert [n for n in FUNCTIONS if getattr(native, n).__doc__] == []


ARGUMENT_ERRORS = [
    ("python_login", (b"{}", 0), TypeError,
     "in method 'python_login', argument 1 of type 'char const *'"),
    ("python_login", ("{}", "0"), TypeError, "in method 'python_login', argument 2 of type 'int'"),
    ("python_login", ("{}", 2 ** 31), OverflowError,
     "in method 'python_login', argument 2 of type 'int'"),
    ("python_login", ("{}",), TypeError, "python_login expected 2 arguments, got 1"),
    ("python_subscribe", ("{}", 0, 1), TypeError, "python_subscribe expected 2 arguments, got 3"),
    ("python_get_error_code_value", (-2 ** 31 - 1,), OverflowError,
     "in method 'python_get_error_code_value', argument 1 of type 'int'"),
    ("python_debug_print", (5,), TypeError,
     "in method 'python_debug_print', argument 1 of type 'char const *'"),
    ("cdata", ("x",), TypeError, "in method 'cdata', argument 1 of type 'void *'"),
    ("cdata", (None, -1), OverflowError, "in method 'cdata', argument 2 of type 'size_t'"),
    ("cdata", (None, 1, 2), TypeError, "cdata expected at most 2 arguments, got 3"),
    ("memmove", (None, b"x"), TypeError, "in method 'memmove', argument 2 of type 'void const *'"),
    ("memmove", (None, "x"), ValueError,
     "invalid null reference in method 'memmove', argument 1 of type 'void *'"),
    ("Notify_Regist", (5,), TypeError, "in method 'Notify_Regist', argument 1 of type 'Notify *'"),
    ("Log_Regist", ("x",), TypeError, "in method 'Log_Regist', argument 1 of type 'PyLog *'"),
    ("Notify_OnMarketData", ("NOTIFY", "x", 1), TypeError,
     "in method 'Notify_OnMarketData', argument 2 of type 'void *'"),
    ("Notify_OnLoginFailed", ("NOTIFY", 2 ** 40, None), OverflowError,
     "in method 'Notify_OnLoginFailed', argument 2 of type 'int'"),
    ("Notify_OnReconnect", (3,), TypeError,
     "in method 'Notify_OnReconnect', argument 1 of type 'Notify *'"),
    ("StrIntMap___getitem__", ("MAP", 5), TypeError,
     "in method 'StrIntMap___getitem__', argument 2 of type "
     "'std::map< std::string,int >::key_type const &'"),
    ("StrIntMap_swap", ("MAP", None), ValueError,
     "invalid null reference in method 'StrIntMap_swap', argument 2 of type "
     "'std::map< std::string,int > &'"),
    # A method called on None is refused, never run on a null object.
    ("StrIntMap___getitem__", (None, "a"), ValueError,
     "invalid null reference in method 'StrIntMap___getitem__', argument 1 of type "
     "'std::map< std::string,int > *'"),
    ("Notify_OnMarketData", (None, None, 1), ValueError,
     "invalid null reference in method 'Notify_OnMarketData', argument 1 of type 'Notify *'"),
    ("SwigPyIterator_value", (None,), ValueError,
     "invalid null reference in method 'SwigPyIterator_value', argument 1 of type "
     "'swig::SwigPyIterator const *'"),
    ("python_init_env", (1,), TypeError,
     "_kvr_gateway_client.python_init_env() takes no arguments (1 given)"),
]


@pytest.mark.parametrize("name,args,error,text", ARGUMENT_ERRORS,
                         ids=["%s-%d" % (e[0], i) for i, e in enumerate(ARGUMENT_ERRORS)])
def test_arguments_that_do_not_convert_raise_the_binding_texts(name, args, error, text):
    objects = {"NOTIFY": kvr.Notify(), "MAP": kvr.StrIntMap()}
    args = tuple(objects.get(a, a) if isinstance(a, str) else a for a in args)
    with pytest.raises(error) as raised:
        getattr(native, name)(*args)
    assert type(raised.value) is error
    assert str(raised.value) == text


def test_str_int_map_is_a_mapping_ordered_by_key():
    mapping = kvr.StrIntMap()
    mapping["b"], mapping["a"], mapping["c"] = 2, 1, 3
    del mapping["c"]
    assert list(mapping.keys()) == ["a", "b"] and list(mapping.values()) == [1, 2]
    assert mapping.asdict() == {"a": 1, "b": 2} and "a" in mapping and len(mapping) == 2
    with pytest.raises(IndexError, match="key not found"):
        mapping["zz"]


def test_error_texts_come_back_as_gb2312_through_surrogateescape(env):
    first = kvr.python_get_error_code_value(-1000)
    second = kvr.python_get_error_code_value(-1023)
    assert first.encode("utf-8", "surrogateescape").decode("gb2312") == \
        "\u8fde\u63a5\u670d\u52a1\u5668\u5931\u8d25\uff0c\u7f51\u7edc\u4e0d\u901a"
    # -1023 has no text of its own: the common text of unknown codes.
    assert second.encode("utf-8", "surrogateescape").decode("gb2312") == \
        "\u672a\u77e5\u9519\u8bef\u7c7b\u578b"
    assert first != second


def test_version_task_id_and_switches(env):
    assert kvr.python_get_version() == "python_4.4.0_2023/05/31"
    assert re.fullmatch(r".+_\d+_\d{14}\.\d{6}_", kvr.python_get_task_id())
    assert kvr.python_is_trace() is True
    for open_, close, is_on, default in [
            (kvr.python_open_trace, kvr.python_close_trace, kvr.python_is_trace, True),
            (kvr.python_open_compress, kvr.python_close_compress, kvr.python_is_compress, True),
            (kvr.python_open_response_callback, kvr.python_close_response_callback,
             kvr.python_is_response_callback, False)]:
        assert is_on() is default
        close()
        assert is_on() is False
        open_()
        assert is_on() is True


def test_the_task_id_needs_the_environment(workdir):
    kvr.python_init_env()
    kvr.python_close_cout_log()
    kvr.python_fini_env()
    assert kvr.python_get_task_id() is None


def test_log_functions_and_switches(env, capfd):
    kvr.python_debug_print("debug %s line")
    kvr.python_warning_print("warning line")
    kvr.python_error_print("error line")
    text = log_text()
    assert re.search(r"pid\[\d+\] DEBUG: debug %s line\n", text)
    assert re.search(r"pid\[\d+\] WARNING: warning line\n", text)
    assert re.search(r"pid\[\d+\] ERROR: error line\n", text)
    assert "error line" not in capfd.readouterr().out  # the console log is off
    kvr.python_open_cout_log()
    kvr.python_debug_print("on the console")
    assert "DEBUG: on the console" in capfd.readouterr().out
    kvr.python_close_file_log()
    kvr.python_debug_print("not in the file")
    assert "not in the file" not in log_text()


def test_log_regist_checks_its_type_only():
    assert kvr.Log_Regist(None) is None


def test_the_base_operations_write_their_names(capfd):
    notify = kvr.Notify()
    for operation in ("OnMarketData", "OnPlaybackPayload", "OnPlaybackStatus", "OnPlaybackResponse",
                      "OnPlaybackControlResponse", "OnServiceMessage", "OnSubscribeResponse",
                      "OnQueryResponse", "OnGeneralError"):
        getattr(notify, operation)(None, 0)
        assert capfd.readouterr().out == "Notify " + operation
    notify.OnFinInfoQueryResponse(None, 0)
    assert capfd.readouterr().out == "Notify OnDerviteQueryResponse"
    notify.OnLoginFailed(-1, None)
    assert capfd.readouterr().out == "Notify OnLoginFailed"
    for operation in ("OnLoginSuccess", "OnNoConnections", "OnReconnect"):
        getattr(notify, operation)()
        assert capfd.readouterr().out == "Notify " + operation


def test_a_subclass_reaches_the_base_without_calling_itself_again(capfd):
    calls = []

    class Partial(kvr.Notify):
        def OnMarketData(self, data, length):
            calls.append(length)
            kvr.Notify.OnMarketData(self, data, length)

    notify = Partial()
    notify.OnMarketData(None, 3)
    notify.OnReconnect()  # not overridden: the base
    assert calls == [3]
    assert capfd.readouterr().out == "Notify OnMarketDataNotify OnReconnect"
