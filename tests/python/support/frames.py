"""Frames of the gateway protocol written from its layout: "KVR:", the total length (32 bits),
the version 20 and the header length (16 bits each), the header, the body and a check code of
0, integers big-endian. The test gateway sends them as raw bytes."""
import struct

import MessageBody_pb2
import MessageHeader_pb2

PUSH_MARKET_DATA = 17
PLAYBACK_STATUS = 25
PLAYBACK_PAYLOAD = 26
GENERAL_ERROR_MESSAGE = 10
MD_QUERY_RESPONSE = 19


def frame(body):
    header = MessageHeader_pb2.MessageHeader(appType=201, messageClassification=1001,
                                             senderId="pytest")
    h = header.SerializeToString()
    b = body.SerializeToString()
    return b"KVR:" + struct.pack(">IHH", 16 + len(h) + len(b), 20, len(h)) + h + b + bytes(4)


def carrying(kind, field, message):
    """A frame whose body of type kind carries message in its field."""
    body = MessageBody_pb2.MessageBody(type=kind)
    getattr(body, field).CopyFrom(message)
    return frame(body)


def push(market_data):
    return carrying(PUSH_MARKET_DATA, "pushMarketData", market_data)


def playback_payload(payload):
    return carrying(PLAYBACK_PAYLOAD, "playbackPayload", payload)


def general_error(error):
    return carrying(GENERAL_ERROR_MESSAGE, "generalErrorMessage", error)


def query_response(response):
    return carrying(MD_QUERY_RESPONSE, "mdQueryResponse", response)


def send_steps(frames):
    """The gateway steps that send the frames in order."""
    return ",".join("send-hex=" + f.hex() for f in frames)


def body_of(event):
    """The MessageBody of the frame an event quotes ("... frame=HEX")."""
    raw = bytes.fromhex(event.split(" frame=")[1].split()[0])
    total, _, header_length = struct.unpack(">IHH", raw[4:12])
    return MessageBody_pb2.MessageBody.FromString(raw[12 + header_length:total - 4])


def field(event, key):
    """The value of key=VALUE in an event line."""
    for part in event.split():
        if part.startswith(key + "="):
            return part[len(key) + 1:]
    return None
