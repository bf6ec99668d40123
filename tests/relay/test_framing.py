import random
import unittest

from tests.relay import control
from tests.relay.codec import Packet
from tests.relay.framing import (MuxDecoder, LengthLineDecoder, ChannelDecoder, ProtocolError,
                                 mux_frame, length_line, channel_frame, named_message,
                                 parse_named_message, session_request, url_encode, url_decode,
                                 key_digest, parse_head, split_rpc_message, MUX_MAX_PAYLOAD)


def feed_in_pieces(decoder, stream, cuts):
    out = []
    start = 0
    for cut in sorted(cuts) + [len(stream)]:
        out += decoder.feed(stream[start:cut])
        start = cut
    return out


class SplitDelivery(unittest.TestCase):
    """Every 1-byte split and random splits deliver what one piece delivers."""

    STREAMS = [
        ("mux", MuxDecoder,
         mux_frame(0, b"abc") + mux_frame(1, b"") + mux_frame(3, bytes(300)) + mux_frame(7, b"x")),
        ("length lines", LengthLineDecoder,
         b"OK\n" + length_line(b"hello") + length_line(b"") + b"OK\n" + length_line(b"\n\n1")),
        ("channel frames", ChannelDecoder,
         channel_frame(-1, b"version 3.0.4") + channel_frame(2, b"") +
         channel_frame(-2 ** 31, b"z") + channel_frame(70000, bytes(1025))),
    ]

    def test_single_byte_splits(self):
        for name, decoder, stream in self.STREAMS:
            whole = decoder().feed(stream)
            with self.subTest(name):
                for cut in range(1, len(stream)):
                    self.assertEqual(feed_in_pieces(decoder(), stream, [cut]), whole)
                self.assertEqual(feed_in_pieces(decoder(), stream, range(1, len(stream))), whole)

    def test_random_splits(self):
        rng = random.Random(1)
        for name, decoder, stream in self.STREAMS:
            whole = decoder().feed(stream)
            with self.subTest(name):
                for _ in range(50):
                    cuts = rng.sample(range(1, len(stream)), rng.randint(1, 8))
                    self.assertEqual(feed_in_pieces(decoder(), stream, cuts), whole)

    def test_decoded_values(self):
        self.assertEqual(MuxDecoder().feed(mux_frame(0, b"abc") + mux_frame(7, b"x")),
                         [(0, b"abc"), (7, b"x")])
        self.assertEqual(LengthLineDecoder().feed(b"OK\n5\nhello0\n"), [b"hello", b""])
        self.assertEqual(ChannelDecoder().feed(channel_frame(-1, b"v")), [(-1, b"v")])


class Limits(unittest.TestCase):
    def test_mux_length(self):
        header = MUX_MAX_PAYLOAD.to_bytes(4, "big")
        self.assertEqual(MuxDecoder().feed(b"\x00\x01" + header), [])
        with self.assertRaises(ProtocolError):
            MuxDecoder().feed(b"\x00\x01" + (MUX_MAX_PAYLOAD + 1).to_bytes(4, "big"))

    def test_length_lines(self):
        cases = [(b"-1\n", ProtocolError), (b"1" * 21, ProtocolError),
                 (b"1" * 21 + b"\n", ProtocolError), (b"00000000000000000003\nabc", None)]
        for data, error in cases:
            with self.subTest(data):
                if error:
                    with self.assertRaises(error):
                        LengthLineDecoder().feed(data)
                else:
                    self.assertEqual(LengthLineDecoder().feed(data), [b"abc"])

    def test_channel_frame_bound(self):
        with self.assertRaises(ProtocolError):
            ChannelDecoder().feed((64 * 1024 * 1024 + 1).to_bytes(4, "big"))
        with self.assertRaises(ProtocolError):
            ChannelDecoder().feed(b"\x00\x00\x00\x01\x05")  # channel count beyond the frame


class NamedMessages(unittest.TestCase):
    def test_round_trip_and_damage(self):
        data = bytes(Packet().push_string(b"client").data)
        self.assertEqual(parse_named_message(named_message(b"software_type", data)),
                         (b"software_type", data))
        self.assertEqual(named_message(b"x", b"\x01", framed=True),
                         b"\x00\x00\x00\x05" + named_message(b"x", b"\x01"))
        self.assertEqual(parse_named_message(b"abc\x05"), (b"", b"abc\x05"))


class RpcTexts(unittest.TestCase):
    def test_split(self):
        self.assertEqual(split_rpc_message(b"\nresult 7\nok\nmore"), (b"result", b"7", b"ok\nmore"))
        self.assertEqual(split_rpc_message(b"12\n"), (b"12", b"", b""))
        with self.assertRaises(ProtocolError):
            split_rpc_message(b"\n\n")


class SessionRequests(unittest.TestCase):
    def test_lines(self):
        cases = [
            ("id and key", (5, b"1:2", b"k", False), ["ID: 1%3a2", "Key: "], ["Port:"]),
            ("no key", (5, b"1:2", b"", False), ["Port: 5"], ["ID:", "Key:"]),
            ("no id", (-3, b"", b"k", False), ["Port: -3"], ["ID:"]),
            ("always port", (5, b"1:2", b"k", True), ["ID: ", "Key: ", "Port: 5"], []),
        ]
        for name, (port, sid, key, always), present, absent in cases:
            with self.subTest(name):
                text = session_request(port, sid, key, b"V", always).decode("latin-1")
                self.assertTrue(text.startswith("ORXB / HTTP/1.0\r\n"))
                self.assertTrue(text.endswith("Orx-Compliant: yes\r\n\r\n"))
                for line in present:
                    self.assertIn("\r\n" + line, text)
                for line in absent:
                    self.assertNotIn(line, text)

    def test_key_line_decodes_to_digest(self):
        first, headers = parse_head(session_request(1, b"a b", b"secret", b"V"))
        self.assertEqual(first, "ORXB / HTTP/1.0")
        values = dict(headers)
        self.assertEqual(values["ID"], "a+b")
        self.assertEqual(url_decode(values["Key"]), key_digest(b"secret", b"V"))

    def test_url_encode(self):
        self.assertEqual(url_encode(b"aZ9_ -\xff"), b"aZ9_+%2d%ff")
        self.assertEqual(url_decode(b"aZ9_+%2D%ff"), b"aZ9_ -\xff")


class ControlTable(unittest.TestCase):
    def test_every_method_round_trips(self):
        samples = {"string": b"s\x00", "bool": True, "ushort": 65535, "int": -7,
                   "strings": [b"a", b"b"], "maps": [{b"k": b"v"}],
                   "session": {"first_port": 1, "last_port": 2, "session_id": b"1:1",
                               "session_key": b"key"}}
        for method, (name, arg_types, result_types) in control.METHODS.items():
            with self.subTest(name):
                args = [samples[t] for t in arg_types]
                self.assertEqual(control.parse_request(control.request(method, args)),
                                 (method, name, args))
                if result_types is None:
                    self.assertEqual(control.parse_reply(method, control.reply_done()),
                                     ("done", []))
                    self.assertEqual(control.parse_reply(method, control.reply_kind_only(3)),
                                     ("failed", 1))
                else:
                    values = [samples[t] for t in result_types]
                    self.assertEqual(control.parse_reply(
                        method, control.reply_values(method, values)), ("done", values))
                    self.assertEqual(control.parse_reply(method, control.reply_done()),
                                     ("failed", 1))
                self.assertEqual(control.parse_reply(method, control.reply_failed(16)),
                                 ("failed", 16))

    def test_request_layout(self):
        # Arguments in table order, then the method number: 30 with "", id, key.
        expected = Packet().push_string(b"").push_string(b"1:2").push_string(b"k").push_int(30)
        self.assertEqual(control.request(30, [b"", b"1:2", b"k"]), bytes(expected))

    def test_session_packet_order(self):
        nested = Packet(control.session_packet(10, 11, b"1:10", b"key"))
        self.assertEqual([nested.pop_ushort(), nested.pop_ushort(), nested.pop_string(),
                          nested.pop_string()], [11, 10, b"1:10", b"key"])


if __name__ == "__main__":
    unittest.main()
