"""Records for the tests, built with the Python schema classes."""
import MarketData_pb2

from google.protobuf.descriptor import FieldDescriptor as FD


def record_fields():
    """The record fields of MarketData: every message field, one per record type."""
    return [f for f in MarketData_pb2.MarketData.DESCRIPTOR.fields if f.message_type is not None]


def _scalar(field, seed):
    kind = field.type
    if kind == FD.TYPE_STRING:
        return "s%d \u4e2d\u6587 \"q\"" % seed
    if kind == FD.TYPE_BYTES:
        return bytes(range(seed % 5 + 1))
    if kind in (FD.TYPE_DOUBLE, FD.TYPE_FLOAT):
        return seed + 0.1
    if kind == FD.TYPE_BOOL:
        return True
    if kind == FD.TYPE_ENUM:
        return seed % 7 + 1
    if kind in (FD.TYPE_INT64, FD.TYPE_SINT64, FD.TYPE_SFIXED64):
        return -seed * 1000000007 if seed % 3 == 0 else seed * 1000000007
    if kind in (FD.TYPE_UINT64, FD.TYPE_FIXED64, FD.TYPE_UINT32, FD.TYPE_FIXED32):
        return seed * 1009
    return -seed if seed % 3 == 0 else seed * 1009


def fill(message, seed=1, depth=0):
    """Sets every field of message to a value other than its default (repeated fields get two
    elements; nested records are filled too, down to a few levels)."""
    for field in message.DESCRIPTOR.fields:
        seed += 1
        repeated = field.label == FD.LABEL_REPEATED
        if field.message_type is not None:
            if depth >= 3 or field.message_type.GetOptions().map_entry:
                continue
            if repeated:
                for i in range(2):
                    fill(getattr(message, field.name).add(), seed * 10 + i, depth + 1)
            else:
                fill(getattr(message, field.name), seed * 10, depth + 1)
        elif repeated:
            getattr(message, field.name).extend([_scalar(field, seed), _scalar(field, seed + 1)])
        else:
            setattr(message, field.name, _scalar(field, seed))
    return message


def full_record(field):
    """A MarketData carrying the record of `field` with every field set."""
    data = MarketData_pb2.MarketData(marketDataType=1)
    fill(getattr(data, field.name), seed=field.number)
    return data
