import contextlib
import io
import unittest

from tests.relay import control, vectors
from tests.relay.framing import ChannelDecoder, MuxDecoder, LengthLineDecoder, parse_head


class Catalogue(unittest.TestCase):
    def setUp(self):
        self.cases = vectors.catalogue()

    def test_hand_written_rows(self):
        rows = {"packetize.ab": "0000000461620201",
                "packet.map.k_v": "6b01017601010101",
                "packet.string_ab_int_5": "616202010501",
                "channel_frame.5.hello": "0000000768656c6c6f0501",
                "length_line.keepalive": "390a" + b"result 0\n".hex(),
                "mux_frame.1.empty": "000100000000",
                "call.1.hello": "310a68656c6c6f",
                "init.7": "540701696e69740401",
                "piece.marker2": "61626302010201",
                "reply.failed.3": "03010101"}
        for name, expected in rows.items():
            with self.subTest(name):
                self.assertEqual(self.cases[name].hex(), expected)

    def test_cases_decode_back(self):
        for name, data in self.cases.items():
            with self.subTest(name):
                family = name.split(".")[0]
                if family == "channel_frame":
                    self.assertEqual(len(ChannelDecoder().feed(data)), 1)
                elif family == "mux_frame":
                    self.assertEqual(len(MuxDecoder().feed(data)), 1)
                elif family == "length_line":
                    self.assertEqual(len(LengthLineDecoder().feed(data)), 1)
                elif family == "request":
                    method = int(name.split(".")[1])
                    self.assertEqual(control.parse_request(data)[0], method)
                elif family == "reply" and name.split(".")[1].isdigit():
                    self.assertEqual(control.parse_reply(int(name.split(".")[1]), data)[0],
                                     "done")
                elif family in ("session_request", "mux_reply", "session_reply"):
                    self.assertTrue(data.endswith(b"\r\n\r\n"))
                    parse_head(data)

    def test_command_line(self):
        cases = [(["channel_frame", "-1", "-"], 0, "000000020181"),
                 (["length_line", "-"], 0, "300a"),
                 (["request", "30", '["", "1:2", "k"]'], 0,
                  control.request(30, [b"", b"1:2", b"k"]).hex()),
                 (["session_request", "7", "", ""], 0, self.cases["session_request.port"]
                  .replace(b"20003", b"7").hex()),
                 (["no_such_vector"], 2, ""),
                 (["channel_frame", "x", "-"], 2, "")]
        for argv, status, output in cases:
            with self.subTest(argv):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(vectors.main(argv), status)
                self.assertEqual(out.getvalue().strip(), output)


if __name__ == "__main__":
    unittest.main()
