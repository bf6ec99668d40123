"""Packet value encoding and the 4-byte stream frame, written from the wire format.

A packet is a stack of bytes: a push appends at the end, a pop takes from the end.
Integers are their magnitude bytes, least significant first, then a count byte
(bit 7 = negative for signed types). Strings and containers carry their length or
count after their bytes, pushed as a full unsigned int.
"""

import struct

INT32 = ("int", 4, True)
UINT32 = ("uint", 4, False)
UINT16 = ("ushort", 2, False)
INT64 = ("int64", 8, True)
UINT64 = ("uint64", 8, False)


class PacketError(Exception):
    """A pop that cannot be done; nothing is removed (but see pop_string)."""


class NumberTooBig(PacketError):
    pass


class Incomplete(Exception):
    """A stream frame that has not fully arrived yet."""


def encode_int(value, kind=INT32):
    _, size, signed = kind
    if signed:
        low = -(1 << (size * 8 - 1))
        high = (1 << (size * 8 - 1)) - 1
    else:
        low, high = 0, (1 << (size * 8)) - 1
    if not low <= value <= high:
        raise ValueError("%d does not fit %s" % (value, kind[0]))
    negative = value < 0
    if signed and value == low:
        # The smallest value's magnitude does not fit: no bytes, sign only.
        return b"\x80"
    magnitude = -value if negative else value
    out = bytearray()
    while magnitude:
        out.append(magnitude & 0xFF)
        magnitude >>= 8
    out.append(len(out) | (0x80 if negative else 0))
    return bytes(out)


def encode_bool(value):
    return b"T" if value else b"F"


def encode_string(data):
    data = as_bytes(data)
    return data + encode_int(len(data), UINT32)


def as_bytes(data):
    if isinstance(data, str):
        return data.encode("latin-1")
    return bytes(data)


class Packet:
    """A packet under construction or being read; `data` is the current bytes."""

    def __init__(self, data=b""):
        self.data = bytearray(data)

    def __bytes__(self):
        return bytes(self.data)

    def __len__(self):
        return len(self.data)

    # -- push -----------------------------------------------------------------
    def push_int(self, value, kind=INT32):
        self.data += encode_int(value, kind)
        return self

    def push_uint(self, value):
        return self.push_int(value, UINT32)

    def push_ushort(self, value):
        return self.push_int(value, UINT16)

    def push_int64(self, value):
        return self.push_int(value, INT64)

    def push_uint64(self, value):
        return self.push_int(value, UINT64)

    def push_bool(self, value):
        self.data += encode_bool(value)
        return self

    def push_string(self, value):
        self.data += encode_string(value)
        return self

    def push_list(self, items, push_item):
        for item in items:
            push_item(self, item)
        return self.push_uint(len(items))

    def push_string_list(self, items):
        return self.push_list(list(items), Packet.push_string)

    def push_string_map(self, mapping):
        keys = sorted(as_bytes(k) for k in mapping)
        values = {as_bytes(k): v for k, v in mapping.items()}
        for key in keys:
            self.push_string(key)
            self.push_string(values[key])
        return self.push_uint(len(keys))

    def push_map_list(self, maps):
        return self.push_list(list(maps), Packet.push_string_map)

    # -- pop ------------------------------------------------------------------
    def pop_int(self, kind=INT32):
        _, size, signed = kind
        if not self.data:
            raise PacketError("error parsing packet")
        count = self.data[-1]
        negative = False
        if signed:
            negative = bool(count & 0x80)
            count &= 0x7F
        if len(self.data) < count + 1:
            raise PacketError("error parsing packet")
        if count > size:
            raise NumberTooBig("number too big to be stored in native variable")
        end = len(self.data) - 1
        # The magnitude's bytes sit least significant first just below the count.
        value = int.from_bytes(self.data[end - count:end], "little")
        if signed:
            if value > (1 << (size * 8 - 1)) - 1:
                raise NumberTooBig("number too big to be stored in native variable")
            if negative:
                value = -value
        del self.data[len(self.data) - count - 1:]
        return value

    def pop_uint(self):
        return self.pop_int(UINT32)

    def pop_ushort(self):
        return self.pop_int(UINT16)

    def pop_int64(self):
        return self.pop_int(INT64)

    def pop_uint64(self):
        return self.pop_int(UINT64)

    def pop_bool(self):
        if not self.data or self.data[-1] not in (0x54, 0x46):
            raise PacketError("error parsing packet")
        return self.data.pop() == 0x54

    def pop_string(self):
        length = self.pop_uint()
        if len(self.data) < length:
            raise PacketError("error parsing packet")
        value = bytes(self.data[len(self.data) - length:])
        del self.data[len(self.data) - length:]
        return value

    def pop_list(self, pop_item):
        count = self.pop_uint()
        if count > len(self.data):
            raise PacketError("error parsing packet")
        return [pop_item(self) for _ in range(count)]

    def pop_string_list(self):
        return self.pop_list(Packet.pop_string)

    def pop_string_map(self):
        count = self.pop_uint()
        if count > len(self.data):
            raise PacketError("error parsing packet")
        result = {}
        for _ in range(count):
            value = self.pop_string()
            key = self.pop_string()
            result[key] = value
        return result

    def pop_map_list(self):
        return self.pop_list(Packet.pop_string_map)


def packetize(payload):
    payload = as_bytes(payload)
    return struct.pack(">I", len(payload)) + payload


def depacketize(buffer):
    """Takes the first complete frame off a bytearray; raises Incomplete otherwise."""
    if len(buffer) < 4:
        raise Incomplete()
    (length,) = struct.unpack(">I", bytes(buffer[:4]))
    if len(buffer) < 4 + length:
        raise Incomplete()
    payload = bytes(buffer[4:4 + length])
    del buffer[:4 + length]
    return payload
