"""The JSON form of a message written from its rules, independently of the library: set fields
in field-number order keyed by their declared names, ", " and ": " separators, jansson's
escapes and its "%.17g" reals, base64 bytes, strings cut at NUL. None when a field element has
no JSON value (a NaN or infinite real)."""
import base64
import math

from google.protobuf.descriptor import FieldDescriptor as FD

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
            "\t": "\\t"}


class _NoValue(Exception):
    pass


def to_json(message):
    try:
        return _message(message)
    except _NoValue:
        return None


def string(text):
    out = []
    for ch in text:
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04X" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def real(value):
    if not math.isfinite(value):
        raise _NoValue()
    text = "%.17g" % value
    if "." not in text and "e" not in text:
        text += ".0"
    if "e" in text:
        mantissa, exponent = text.split("e")
        sign = "-" if exponent.startswith("-") else ""
        text = mantissa + "e" + sign + exponent.lstrip("+-").lstrip("0")
    return text


def _message(message):
    members = []
    for field, value in message.ListFields():
        key = field.full_name if field.is_extension else field.name
        if field.label == FD.LABEL_REPEATED:
            if field.message_type is not None and field.message_type.GetOptions().map_entry:
                raise NotImplementedError("map fields")
            text = "[" + ", ".join(_element(field, v) for v in value) + "]"
        else:
            text = _element(field, value)
        members.append(string(key) + ": " + text)
    return "{" + ", ".join(members) + "}"


def _element(field, value):
    kind = field.type
    if kind in (FD.TYPE_MESSAGE, FD.TYPE_GROUP):
        return _message(value)
    if kind in (FD.TYPE_DOUBLE, FD.TYPE_FLOAT):
        return real(float(value))
    if kind == FD.TYPE_BOOL:
        return "true" if value else "false"
    if kind == FD.TYPE_STRING:
        return string(value.split("\0", 1)[0])
    if kind == FD.TYPE_BYTES:
        return '"' + base64.b64encode(value).decode("ascii") + '"'
    return str(int(value))
