"""Byte-exact wire vectors from the relay's own codec, for the C++ tests to compare with.

  python3 -m tests.relay.vectors                 every catalogue case: "NAME HEX" lines
  python3 -m tests.relay.vectors NAME            the hex of one catalogue case
  python3 -m tests.relay.vectors KIND ARGS...    a case built from arguments:
    channel_frame CHANNEL HEX        length_line HEX          mux_frame SUB HEX
    named_message NAME HEX [framed]  call ID HEX              result ID HEX
    request METHOD JSON-ARGS         reply METHOD JSON-VALUES reply_failed CODE
    reply_done                       session_request PORT ID KEY [SUFFIX [always]]
    init COUNT                       rcount COUNT             piece HEX MARKER
    download NAME | cancel NAME | complete NAME | pkt NAME HEX | error NAME TEXT
JSON texts stand for byte strings (each character one latin-1 byte). Empty hex is "-".
Also runs as a plain script: python3 tests/relay/vectors.py ...
"""

import json
import os
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
        __file__)))))
    __package__ = "tests.relay"  # noqa: A001 - lets the relative imports below resolve

from . import control  # noqa: E402
from .codec import Packet, packetize, encode_int, INT64, UINT16, UINT64  # noqa: E402
from .framing import (download_block, channel_frame, length_line, mux_frame, named_message,  # noqa: E402
                      call_text, result_text, session_request, response_head, KEEPALIVE,
                      MUX_REQUEST)


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def init_packet(count, fragmenter=True):
    return bytes(Packet().push_bool(fragmenter).push_uint64(count).push_string(b"init").data)


def rcount_packet(count):
    return bytes(Packet().push_uint64(count).push_string(b"rcount").data)


def piece(data, marker):
    return bytes(Packet(data).push_string(bytes(Packet().push_int(marker).data)).data)


def downloader_packet(*values):
    packet = Packet()
    for value in values:
        packet.push_string(value)
    return bytes(packet.data)


BUILDERS = {
    "channel_frame": lambda ch, data: channel_frame(int(ch), unhex(data)),
    "length_line": lambda data: length_line(unhex(data)),
    "mux_frame": lambda sub, data: mux_frame(int(sub), unhex(data)),
    "named_message": lambda name, data, *framed: named_message(
        unhex(name), unhex(data), framed=bool(framed and framed[0] == "framed")),
    "call": lambda call_id, text: call_text(int(call_id), unhex(text)),
    "result": lambda call_id, text: result_text(int(call_id), unhex(text)),
    "request": lambda method, args="[]": control.request(int(method), control.values_from_json(json.loads(args))),
    "reply": lambda method, values: control.reply_values(int(method),
                                                         control.values_from_json(json.loads(values))),
    "reply_failed": lambda code: control.reply_failed(int(code)),
    "reply_done": lambda: control.reply_done(),
    "session_request": lambda port, sid, key, suffix="V", *always: session_request(
        int(port), sid.encode("latin-1"), key.encode("latin-1"), suffix.encode("latin-1"),
        always_send_port=bool(always and always[0] == "always")),
    "init": lambda count: init_packet(int(count)),
    "rcount": lambda count: rcount_packet(int(count)),
    "piece": lambda data, marker: piece(unhex(data), int(marker)),
    "download": lambda name: downloader_packet(name.encode("latin-1"), b"download"),
    "cancel": lambda name: downloader_packet(name.encode("latin-1"), b"cancel"),
    "complete": lambda name: downloader_packet(name.encode("latin-1"), b"complete"),
    "pkt": lambda name, data: download_block(name.encode("latin-1"), unhex(data)),
    "error": lambda name, text: downloader_packet(text.encode("latin-1"),
                                                  name.encode("latin-1"), b"error"),
}


def catalogue():
    """Fixed named cases; the packet ones are the worked examples of the encoding."""
    cases = {
        "packet.int.0": encode_int(0),
        "packet.int.1": encode_int(1),
        "packet.int.-1": encode_int(-1),
        "packet.int.300": encode_int(300),
        "packet.int.-300": encode_int(-300),
        "packet.int.min": encode_int(-2 ** 31),
        "packet.int64.min": encode_int(-2 ** 63, INT64),
        "packet.uint.70000": bytes(Packet().push_uint(70000).data),
        "packet.ushort.256": encode_int(256, UINT16),
        "packet.uint64.max": encode_int(2 ** 64 - 1, UINT64),
        "packet.bool.true": b"T",
        "packet.bool.false": b"F",
        "packet.string.ab": bytes(Packet().push_string(b"ab").data),
        "packet.string.empty": bytes(Packet().push_string(b"").data),
        "packet.map.k_v": bytes(Packet().push_string_map({b"k": b"v"}).data),
        "packet.string_ab_int_5": bytes(Packet().push_string(b"ab").push_int(5).data),
        "packet.vector.a_b": bytes(Packet().push_string_list([b"a", b"b"]).data),
        "packetize.ab": packetize(bytes(Packet().push_string(b"ab").data)),
        "channel_frame.-1.version": channel_frame(-1, b"version 3.0.4"),
        "channel_frame.2.empty": channel_frame(2, b""),
        "channel_frame.5.hello": channel_frame(5, b"hello"),
        "channel_frame.-2.init_0": channel_frame(-2, init_packet(0)),
        "channel_frame.300.zero_bytes": channel_frame(300, b"\x00\x00"),
        "channel_frame.min": channel_frame(-2 ** 31, b"x"),
        "length_line.hello": length_line(b"hello"),
        "length_line.empty": length_line(b""),
        "length_line.keepalive": length_line(KEEPALIVE),
        "named_message.id.raw": named_message(b"id", bytes(
            Packet().push_string(b"1:20002").push_string(b"key").data)),
        "named_message.software_type.raw": named_message(
            b"software_type", bytes(Packet().push_string(b"client").data)),
        "named_message.x.framed": named_message(b"x", b"\x01", framed=True),
        "mux_request": MUX_REQUEST,
        "mux_reply.ok": response_head(200, "OK", [("Protocol", "ORXMUX")]),
        "mux_reply.lowercase": response_head(200, "OK", [("protocol", "ORXMUX")]),
        "session_reply.ok": response_head(200, "OK"),
        "session_reply.refused": response_head(403, "Wrong key"),
        "session_reply.redirect": response_head(302, "Found", [("Location", "127.0.0.1:9")]),
        "mux_frame.0.hello": mux_frame(0, length_line(call_text(1, b"hello"))),
        "mux_frame.1.empty": mux_frame(1, b""),
        "mux_frame.3.download": mux_frame(3, downloader_packet(b"a.pkg", b"download")),
        "mux_frame.65535.x": mux_frame(65535, b"x"),
        "call.1.hello": call_text(1, b"hello"),
        "result.1.ok": result_text(1, b"ok"),
        "result.0": KEEPALIVE,
        "init.7": init_packet(7),
        "init.0": init_packet(0),
        "rcount.50": rcount_packet(50),
        "piece.marker0": piece(b"abc", 0),
        "piece.marker1": piece(b"abc", 1),
        "piece.marker2": piece(b"abc", 2),
        "session_request.id_key": session_request(20003, b"1:20002", b"secret", b"V"),
        "session_request.port": session_request(20003, b"", b"", b"V"),
        "session_request.always": session_request(20003, b"1:20002", b"secret", b"V", True),
        "session_request.blank_id": session_request(7, b"a b", b"k", b"V"),
        "reply.failed.3": control.reply_failed(3),
        "reply.done": control.reply_done(),
        "reply.kind3_no_values": control.reply_kind_only(3),
        "download.a": downloader_packet(b"a.pkg", b"download"),
        "cancel.a": downloader_packet(b"a.pkg", b"cancel"),
        "pkt.a.abcd": download_block(b"a.pkg", b"abcd"),
        "complete.a": downloader_packet(b"a.pkg", b"complete"),
        "error.a": downloader_packet(b"File not found", b"a.pkg", b"error"),
    }
    examples = {
        8: [], 9: [b"user", bytes(range(16))], 10: [], 11: [], 13: [b"proxy line"],
        16: [b"3.0.4"], 18: [b"en"], 21: [b"1:20002"], 22: [], 23: [],
        24: [b"CODE=123&text"], 25: [0, 8080, True, False], 27: [], 29: [],
        30: [b"20003", b"", b""], 31: [b"123456"],
    }
    for method, args in examples.items():
        name = control.METHODS[method][0]
        cases["request.%d.%s" % (method, name)] = control.request(method, args)
    results = {
        8: [b"challenge"], 10: [True],
        11: [{"first_port": 20002, "last_port": 20003, "session_id": b"1:20002",
              "session_key": b"secret"}],
        27: [[b"relay2.example", b"relay3.example"]],
        29: [[{b"name": b"desktop", b"version": b"1.0"}]],
    }
    for method, values in results.items():
        name = control.METHODS[method][0]
        cases["reply.%d.%s" % (method, name)] = control.reply_values(method, values)
    return cases


def main(argv):
    if not argv or argv == ["--list"]:
        for name, data in catalogue().items():
            print(name, data.hex() or "-")
        return 0
    cases = catalogue()
    if len(argv) == 1 and argv[0] in cases:
        print(cases[argv[0]].hex())
        return 0
    builder = BUILDERS.get(argv[0])
    if builder is None:
        print("unknown vector " + argv[0], file=sys.stderr)
        return 2
    try:
        print(builder(*argv[1:]).hex())
    except (TypeError, ValueError) as error:
        print("bad arguments for %s: %s" % (argv[0], error), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
