import unittest

from tests.relay.codec import (Packet, PacketError, NumberTooBig, Incomplete, packetize,
                               depacketize, encode_int, INT32, UINT32, UINT16, INT64)


class WorkedExamples(unittest.TestCase):
    # Strings and counts carry full unsigned-int lengths ("ab" is 61 62 02 01).
    CASES = [
        ("int 0", lambda p: p.push_int(0), "00"),
        ("int 1", lambda p: p.push_int(1), "01 01"),
        ("int -1", lambda p: p.push_int(-1), "01 81"),
        ("int 300", lambda p: p.push_int(300), "2C 01 02"),
        ("int -300", lambda p: p.push_int(-300), "2C 01 82"),
        ("uint 70000", lambda p: p.push_uint(70000), "70 11 01 03"),
        ("ushort 256", lambda p: p.push_ushort(256), "00 01 02"),
        ("bool true", lambda p: p.push_bool(True), "54"),
        ("bool false", lambda p: p.push_bool(False), "46"),
        ("string ab", lambda p: p.push_string(b"ab"), "61 62 02 01"),
        ("empty string", lambda p: p.push_string(b""), "00"),
        ("map k->v", lambda p: p.push_string_map({b"k": b"v"}), "6B 01 01 76 01 01 01 01"),
        ("ab then 5", lambda p: p.push_string(b"ab").push_int(5), "61 62 02 01 05 01"),
        ("smallest int", lambda p: p.push_int(-2 ** 31), "80"),
        ("smallest int64", lambda p: p.push_int64(-2 ** 63), "80"),
    ]

    def test_pushes(self):
        for name, push, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(bytes(push(Packet())).hex(), expected.replace(" ", "").lower())

    def test_packetize(self):
        self.assertEqual(packetize(bytes.fromhex("616202")), bytes.fromhex("00000003616202"))

    def test_round_trips(self):
        packet = Packet().push_bool(True).push_string(b"\x00x").push_int64(-5).push_uint(7)
        self.assertEqual(packet.pop_uint(), 7)
        self.assertEqual(packet.pop_int64(), -5)
        self.assertEqual(packet.pop_string(), b"\x00x")
        self.assertTrue(packet.pop_bool())
        self.assertEqual(len(packet), 0)

    def test_containers(self):
        self.assertEqual(Packet().push_string_list([b"a", b"b"]).pop_string_list(), [b"b", b"a"])
        maps = [{b"n": b"1"}, {b"n": b"2", b"m": b""}]
        self.assertEqual(sorted(Packet().push_map_list(maps).pop_map_list(), key=len), maps)


class PopFailures(unittest.TestCase):
    def test_table(self):
        cases = [
            ("int 300", "2C 01 02", INT32, 300, None),
            ("count beyond packet", "02", INT32, None, PacketError),
            ("five value bytes", "01 02 03 04 05 05", UINT32, None, NumberTooBig),
            ("int above range", "00 00 00 80 04", INT32, None, NumberTooBig),
            ("same as unsigned", "00 00 00 80 04", UINT32, 0x80000000, None),
            ("smallest int reads 0", "80", INT32, 0, None),
            ("ushort of 3 bytes", "01 02 03 03", UINT16, None, NumberTooBig),
            ("empty", "", INT64, None, PacketError),
        ]
        for name, data, kind, value, error in cases:
            with self.subTest(name):
                packet = Packet(bytes.fromhex(data))
                if error:
                    with self.assertRaises(error):
                        packet.pop_int(kind)
                    self.assertEqual(bytes(packet), bytes.fromhex(data))
                else:
                    self.assertEqual(packet.pop_int(kind), value)
                    self.assertEqual(len(packet), 0)

    def test_bool_and_string(self):
        with self.assertRaises(PacketError):
            Packet(b"X").pop_bool()
        packet = Packet(bytes.fromhex("61 05 01".replace(" ", "")))
        with self.assertRaises(PacketError):
            packet.pop_string()
        self.assertEqual(bytes(packet), b"a")  # the length is gone, as in the original

    def test_encode_range(self):
        with self.assertRaises(ValueError):
            encode_int(2 ** 31, INT32)


class Framing(unittest.TestCase):
    def test_depacketize(self):
        buffer = bytearray.fromhex("0000000561 62".replace(" ", ""))
        with self.assertRaises(Incomplete):
            depacketize(buffer)
        self.assertEqual(buffer.hex(), "000000056162")
        buffer = bytearray.fromhex("00000001610000")
        self.assertEqual(depacketize(buffer), b"a")
        self.assertEqual(bytes(buffer), b"\x00\x00")
        with self.assertRaises(Incomplete):
            depacketize(buffer)


if __name__ == "__main__":
    unittest.main()
