"""Stream framings on the relay road: multiplexer frames, length lines, channel
frames, named messages, request/response texts, HTTP-like heads and the session
request. Encoders return bytes; decoders are incremental (feed bytes, get items).
"""

import hashlib
import struct
import urllib.parse

from .codec import Packet, PacketError, Incomplete, packetize, depacketize, as_bytes

MUX_HEADER = struct.Struct(">HI")
MUX_MAX_PAYLOAD = 20000000
LENGTH_LINE_MAX = 20
CHANNEL_FRAME_MAX = 64 * 1024 * 1024
HEAD_MAX = 64 * 1024

MUX_REQUEST = b"ORXMUX / HTTP/1.0\r\n\r\n"
SESSION_REQUEST_LINE = b"ORXB / HTTP/1.0"


class ProtocolError(Exception):
    """Bytes that break the framing; the stream is to be closed."""


# -- multiplexer frames -----------------------------------------------------------
def mux_frame(subchannel, payload):
    payload = as_bytes(payload)
    return MUX_HEADER.pack(subchannel, len(payload)) + payload


class MuxDecoder:
    """Yields (sub-channel, payload) for every complete frame."""

    def __init__(self, limit=MUX_MAX_PAYLOAD):
        self.buffer = bytearray()
        self.limit = limit

    def feed(self, data):
        self.buffer += data
        frames = []
        start = 0
        try:
            while len(self.buffer) - start >= MUX_HEADER.size:
                subchannel, length = MUX_HEADER.unpack_from(self.buffer, start)
                if length > self.limit:
                    raise ProtocolError("multiplexer frame of %d bytes" % length)
                end = start + MUX_HEADER.size + length
                if len(self.buffer) < end:
                    break
                frames.append((subchannel, bytes(self.buffer[start + MUX_HEADER.size:end])))
                start = end
        finally:
            del self.buffer[:start]  # once per feed, not once per frame
        return frames


# -- length lines (control sub-channel) ---------------------------------------------
def length_line(payload):
    payload = as_bytes(payload)
    return b"%d\n" % len(payload) + payload


class LengthLineDecoder:
    """Yields payloads; "OK" lines between frames carry nothing."""

    def __init__(self, max_line=LENGTH_LINE_MAX):
        self.buffer = bytearray()
        self.max_line = max_line

    def feed(self, data):
        self.buffer += data
        payloads = []
        while True:
            newline = self.buffer.find(b"\n")
            if newline < 0:
                if len(self.buffer) > self.max_line:
                    raise ProtocolError("length line too long")
                break
            if newline > self.max_line:
                raise ProtocolError("length line too long")
            line = bytes(self.buffer[:newline])
            if line == b"OK":
                del self.buffer[:newline + 1]
                continue
            length = parse_decimal_prefix(line)
            if length < 0:
                raise ProtocolError("negative length line")
            end = newline + 1 + length
            if len(self.buffer) < end:
                break
            payloads.append(bytes(self.buffer[newline + 1:end]))
            del self.buffer[:end]
        return payloads


def parse_decimal_prefix(text):
    """Reads an int the way a text stream does: blanks skipped, stops at a non-digit."""
    text = text.lstrip(b" \t\r\v\f")
    sign = 1
    if text[:1] in (b"-", b"+"):
        sign = -1 if text[:1] == b"-" else 1
        text = text[1:]
    digits = b""
    for byte in text:
        if not 0x30 <= byte <= 0x39:
            break
        digits += bytes([byte])
    return sign * int(digits) if digits else 0


# -- request/response texts ----------------------------------------------------------
def call_text(call_id, text):
    return b"%d\n" % call_id + as_bytes(text)


def result_text(call_id, text):
    return b"result %d\n" % call_id + as_bytes(text)


KEEPALIVE = b"result 0\n"


def split_rpc_message(message):
    """Returns (first word, rest of first line, body) of a call or result text."""
    message = bytes(message).lstrip(b"\n")
    line, _, body = message.partition(b"\n")
    word, _, rest = line.lstrip(b" ").partition(b" ")
    if not word:
        raise ProtocolError("empty request/response text")
    return word, rest, body


def atoi(text):
    return parse_decimal_prefix(text)


# -- channel frames (session stream) --------------------------------------------------
def channel_frame(channel, data):
    body = as_bytes(data) + bytes(Packet().push_int(channel).data)
    return packetize(body)


class ChannelDecoder:
    """Yields (channel, data) of every complete channel frame."""

    def __init__(self, limit=CHANNEL_FRAME_MAX):
        self.buffer = bytearray()
        self.limit = limit

    def feed(self, data):
        self.buffer += data
        frames = []
        while True:
            if len(self.buffer) >= 4 and struct.unpack(">I", bytes(self.buffer[:4]))[0] > self.limit:
                raise ProtocolError("channel frame too long")
            try:
                body = depacketize(self.buffer)
            except Incomplete:
                break
            packet = Packet(body)
            try:
                channel = packet.pop_int()
            except PacketError as error:
                raise ProtocolError("channel number unreadable") from error
            frames.append((channel, bytes(packet.data)))
        return frames


# -- named messages -------------------------------------------------------------------
def named_message(name, data=b"", framed=False):
    packet = Packet(as_bytes(data)).push_string(name).push_int(0)
    return packetize(bytes(packet)) if framed else bytes(packet)


def parse_named_message(message):
    """Returns (name, data); a damaged tail gives the name as far as it was read."""
    packet = Packet(message)
    name = b""
    try:
        packet.pop_int()
        name = packet.pop_string()
    except PacketError:
        pass
    return name, bytes(packet.data)


# -- download blocks (sub-channel 3) --------------------------------------------------
def download_block(name, data):
    """One "pkt" block: the data is a byte-string value like the packet's other values."""
    return bytes(Packet().push_string(data).push_string(name).push_string(b"pkt").data)


# -- HTTP-like heads -------------------------------------------------------------------
def head_end(buffer):
    """Index just past the empty line that ends a head, or -1."""
    for marker in (b"\r\n\r\n", b"\n\n"):
        index = buffer.find(marker)
        if index >= 0:
            return index + len(marker)
    return -1


def parse_head(head):
    """Returns (first line, list of (name, value)) of a request or response head."""
    lines = bytes(head).replace(b"\r\n", b"\n").split(b"\n")
    first = lines[0]
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(b":")
        if not sep:
            raise ProtocolError("header line without colon")
        headers.append((name.strip().decode("latin-1"), value.strip().decode("latin-1")))
    return first.decode("latin-1"), headers


def header_value(headers, name):
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


def response_head(status, reason, headers=()):
    out = b"HTTP/1.0 %d %s\r\n" % (status, as_bytes(reason))
    for name, value in headers:
        out += as_bytes(name) + b": " + as_bytes(value) + b"\r\n"
    return out + b"\r\n"


# -- session request ------------------------------------------------------------------
def url_encode(data):
    out = []
    for byte in as_bytes(data):
        char = chr(byte)
        if char.isascii() and (char.isalnum() or char == "_"):
            out.append(char)
        elif char == " ":
            out.append("+")
        else:
            out.append("%%%02x" % byte)
    return "".join(out).encode("ascii")


def url_decode(text):
    return urllib.parse.unquote_to_bytes(as_bytes(text).replace(b"+", b" "))


def key_digest(session_key, suffix):
    return hashlib.md5(as_bytes(session_key) + as_bytes(suffix)).digest()


def session_request(port, session_id, session_key, suffix, always_send_port=False):
    out = SESSION_REQUEST_LINE + b"\r\n"
    has_credentials = bool(session_id) and bool(session_key)
    if has_credentials:
        out += b"ID: " + url_encode(session_id) + b"\r\n"
        out += b"Key: " + url_encode(key_digest(session_key, suffix)) + b"\r\n"
    if always_send_port or not has_credentials:
        out += b"Port: %d\r\n" % port
    return out + b"Orx-Compliant: yes\r\n\r\n"
