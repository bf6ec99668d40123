"""The relay's optional fronts: the HTTP tunnel (plain and TLS) and the multiplexer over
TLS, against hand-made HTTP exchanges, Python's ssl module and the curl tool."""

import asyncio
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

from tests.relay import control
from tests.relay.framing import (MUX_REQUEST, MuxDecoder, LengthLineDecoder, head_end,
                                 parse_head, header_value, mux_frame, length_line, call_text)
from tests.relay.harness import InProcessRelay, ProgramSide, STEP

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HANDSHAKE_REPLY = b"HTTP/1.0 200 OK\r\nProtocol: ORXMUX\r\n\r\n"
PKI = {}


def setUpModule():
    """A test CA and a certificate for localhost and 127.0.0.1 signed by it."""
    folder = tempfile.mkdtemp(prefix="orx-relay-pki-")
    PKI["dir"] = folder

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       capture_output=True, timeout=60)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=relay test CA")
    openssl("req", "-new", *curve, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    with open(os.path.join(folder, "san.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    for name in ("ca", "server"):
        PKI[name] = os.path.join(folder, name + ".pem")
    PKI["key"] = os.path.join(folder, "server.key")


def tearDownModule():
    shutil.rmtree(PKI.pop("dir"), ignore_errors=True)


def client_context():
    context = ssl.create_default_context(cafile=PKI["ca"])
    return context


def target(tunnel_id, port=7000):
    return "/cgi-bin/orx.cgi?id=%d&port=%d" % (tunnel_id, port)


def request_head(method, path, headers=()):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1",
             "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)"]
    lines += ["%s: %s" % pair for pair in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Http:
    """One client connection to a tunnel front, byte by byte."""

    @classmethod
    async def connect(cls, port, tls=None):
        http = cls()
        http.reader, http.writer = await asyncio.open_connection(
            "127.0.0.1", port, ssl=tls, server_hostname="127.0.0.1" if tls else None)
        http.buffer = bytearray()
        return http

    async def send(self, data):
        self.writer.write(data)
        await self.writer.drain()

    async def post(self, path, body, length=None):
        await self.send(request_head("POST", path, [
            ("Content-Length", str(len(body) if length is None else length)),
            ("Content-Type", "application/octet-stream")]) + body)

    async def read_head(self):
        while head_end(self.buffer) < 0:
            data = await asyncio.wait_for(self.reader.read(65536), STEP)
            if not data:
                raise ConnectionError("closed during the head")
            self.buffer += data
        end = head_end(self.buffer)
        head = bytes(self.buffer[:end])
        del self.buffer[:end]
        first, headers = parse_head(head)
        return int(first.split()[1]), headers

    async def read(self, count):
        while len(self.buffer) < count:
            data = await asyncio.wait_for(self.reader.read(65536), STEP)
            if not data:
                raise ConnectionError("closed after %d of %d bytes" % (len(self.buffer), count))
            self.buffer += data
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    async def ends(self):
        """True when the front ends the connection (nothing more comes) within the bound."""
        try:
            while True:
                data = await asyncio.wait_for(self.reader.read(65536), STEP)
                if not data:
                    return True
                self.buffer += data
        except asyncio.TimeoutError:
            return False
        except ConnectionError:
            return True

    async def quiet_for(self, seconds):
        """True when nothing arrives for that long."""
        try:
            data = await asyncio.wait_for(self.reader.read(1), seconds)
            self.buffer += data
            return False
        except asyncio.TimeoutError:
            return True

    async def response(self):
        """Status, headers and body of a response with a Content-Length."""
        status, headers = await self.read_head()
        body = await self.read(int(header_value(headers, "Content-Length")))
        return status, headers, body

    def close(self):
        self.writer.close()


class TunnelSide:
    """The program's side of one tunnel: a GET reader and a POST writer."""

    def __init__(self, case, tunnel_id):
        self.case = case
        self.path = target(tunnel_id)
        self.mux = MuxDecoder()
        self.control_in = LengthLineDecoder()
        self.frames = []
        self.get = None
        self.get_left = 0

    async def open_get(self):
        self.get = await self.case.http()
        await self.get.send(request_head("GET", self.path))
        status, headers = await self.get.read_head()
        self.case.assertEqual(status, 200)
        self.get_left = int(header_value(headers, "Content-Length"))

    async def post(self, data):
        http = await self.case.http()
        await http.post(self.path, data)
        status, _, _ = await http.response()
        self.case.assertEqual(status, 200)
        http.close()

    async def stream_bytes(self, count):
        """Reads count stream bytes, opening a new GET whenever a body is used up."""
        data = b""
        while len(data) < count:
            if self.get is None or self.get_left == 0:
                await self.open_get()
            piece = await self.get.read(min(count - len(data), self.get_left))
            self.get_left -= len(piece)
            data += piece
        return data

    async def control_message(self):
        while True:
            for index, (sub, payload) in enumerate(self.frames):
                if sub == 0:
                    del self.frames[index]
                    for message in self.control_in.feed(payload):
                        if message != b"result 0\n":
                            return message
                    break
            else:
                self.frames += self.mux.feed(await self.stream_bytes(1))

    async def handshake(self):
        await self.post(MUX_REQUEST)
        self.case.assertEqual(await self.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)

    async def call(self, call_id, method, args=()):
        await self.post(mux_frame(0, length_line(call_text(call_id, control.request(method,
                                                                                     list(args))))))
        return await self.control_message()


class FrontCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.relay = await InProcessRelay(seed=3, keepalive=10).start()
        self.control = self.relay.control
        self.port = await self.relay.open_front("tunnel")
        self.connections = []

    async def asyncTearDown(self):
        for http in self.connections:
            http.close()
        await self.relay.stop()

    async def http(self, port=None, tls=None):
        http = await Http.connect(port or self.port, tls)
        self.connections.append(http)
        return http

    async def log_of(self, kind):
        return [e for e in await self.control.command("log") if e["kind"] == kind]


class TunnelPairing(FrontCase):
    async def test_get_and_post_carry_one_multiplexer_connection(self):
        await self.control.command("tunnel length 5")  # GETs of five bytes each
        side = TunnelSide(self, 11)
        await side.handshake()
        self.assertEqual(await side.call(1, 10), b"result 1\n" + control.reply_values(10, [False]))
        await self.control.command("login u p")
        self.assertEqual(await side.call(2, 10), b"result 2\n" + control.reply_values(10, [True]))
        tunnels = await self.control.command("tunnels")
        self.assertEqual([t["tunnel"] for t in tunnels], ["11:7000"])
        gets = [e for e in await self.log_of("http_request") if e["method"] == "GET"]
        self.assertGreater(len(gets), 3)  # the replies came over many short GETs
        self.assertEqual({e["mux"] for e in gets}, {tunnels[0]["conn"]})

    async def test_get_before_post_and_post_before_get(self):
        early_get = TunnelSide(self, 21)
        await early_get.open_get()            # waits for bytes that are not there yet
        await early_get.post(MUX_REQUEST)
        self.assertEqual(await early_get.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)
        early_post = TunnelSide(self, 22)
        await early_post.post(MUX_REQUEST)   # the reply waits for a GET
        self.assertEqual(await early_post.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)

    async def test_concurrent_tunnels_stay_apart(self):
        sides = [TunnelSide(self, n) for n in (31, 32, 33)]
        await asyncio.gather(*(side.handshake() for side in sides))
        replies = await asyncio.gather(*(side.call(100 + n, 10) for n, side in enumerate(sides)))
        for n, reply in enumerate(replies):
            self.assertTrue(reply.startswith(b"result %d\n" % (100 + n)), reply)
        tunnels = await self.control.command("tunnels")
        self.assertEqual(len({t["conn"] for t in tunnels}), 3)
        # The same id with another relay port is another tunnel.
        other = TunnelSide(self, 31)
        other.path = target(31, 7001)
        await other.handshake()
        self.assertEqual(len(await self.control.command("tunnels")), 4)

    async def test_post_split_across_segments(self):
        http = await self.http()
        http.writer.transport.get_extra_info("socket").setsockopt(
            socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        body = MUX_REQUEST + mux_frame(0, length_line(call_text(7, control.request(10, []))))
        data = request_head("POST", target(41), [("Content-Length", str(len(body)))]) + body
        for start in range(0, len(data), 3):
            await http.send(data[start:start + 3])
            await asyncio.sleep(0.002)
        self.assertEqual((await http.response())[0], 200)
        side = TunnelSide(self, 41)
        self.assertEqual(await side.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)
        self.assertEqual(await side.control_message(), b"result 7\n" + control.reply_values(10, [False]))

    async def test_long_post_is_read_as_it_comes_and_answered_at_its_end(self):
        side = TunnelSide(self, 42)
        http = await self.http()
        await http.send(request_head("POST", side.path, [("Content-Length", "500000")]))
        await http.send(MUX_REQUEST)
        # The handshake is answered while the POST is still open.
        self.assertEqual(await side.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)
        self.assertTrue(await http.quiet_for(0.2))
        frame = mux_frame(5, b"x" * (500000 - len(MUX_REQUEST) - 6))  # a skipped sub-channel
        await http.send(frame)
        self.assertEqual((await http.response())[0], 200)
        await self.relay.relay.wait_for("frame_skipped", 1, STEP)
        # The connection stays open for the next POST.
        await http.post(side.path, mux_frame(5, b"y"))
        self.assertEqual((await http.response())[0], 200)

    async def test_drop_ends_the_get_before_its_length(self):
        side = TunnelSide(self, 51)
        await side.handshake()
        tunnel = (await self.control.command("tunnels"))[0]
        await self.control.command("drop " + tunnel["conn"])
        self.assertTrue(await side.get.ends())
        self.assertLess(len(side.get.buffer), side.get_left)
        # A tunnel that ended is not opened again under its key.
        http = await self.http()
        await http.send(request_head("GET", side.path))
        self.assertEqual((await http.response())[0], 410)

    async def test_idle_tunnel_ends(self):
        await self.control.command("tunnel idle 0.1")
        side = TunnelSide(self, 52)
        await side.post(MUX_REQUEST)
        entry = await self.relay.relay.wait_for("tunnel_ended", 1, STEP)
        self.assertEqual(entry["tunnel"], "52:7000")
        closed = await self.relay.relay.wait_for("closed", 1, STEP)
        self.assertEqual(closed["reason"], "end of stream")


class TunnelAnswers(FrontCase):
    async def test_get_content_length_forms(self):
        side = TunnelSide(self, 61)
        await side.post(MUX_REQUEST)
        for setting, header, body in [("0", "0", b""), ("10", "10", HANDSHAKE_REPLY[:10]),
                                      ("none", None, HANDSHAKE_REPLY[10:])]:
            with self.subTest(setting):
                await self.control.command("tunnel length " + setting)
                http = await self.http()
                await http.send(request_head("GET", side.path))
                status, headers = await http.read_head()
                self.assertEqual(status, 200)
                self.assertEqual(header_value(headers, "Content-Length"), header)
                self.assertEqual(await http.read(len(body)), body)
        # Without a length the body runs until the tunnel ends.
        await self.control.command("drop all")
        self.assertTrue(await http.ends())

    async def test_whole_body_comes_with_its_head(self):
        await self.control.command("tunnel length %d" % len(HANDSHAKE_REPLY))
        await self.control.command("tunnel body whole")
        http = await self.http()
        await http.send(request_head("GET", target(62)))
        self.assertTrue(await http.quiet_for(0.2))  # nothing until the body is full
        poster = await self.http()
        await poster.post(target(62), MUX_REQUEST)
        first = await asyncio.wait_for(http.reader.read(65536), STEP)
        self.assertTrue(first.endswith(b"\r\n\r\n" + HANDSHAKE_REPLY), first)

    async def test_paced_body_comes_in_small_pieces(self):
        await self.control.command("tunnel pace 4 0.01")
        side = TunnelSide(self, 63)
        await side.handshake()
        pieces = []
        side.get.buffer.clear()
        await side.post(mux_frame(0, length_line(call_text(3, control.request(10, [])))))
        while sum(map(len, pieces)) < 6:
            pieces.append(await asyncio.wait_for(side.get.reader.read(65536), STEP))
        self.assertLessEqual(max(map(len, pieces)), 4)

    async def test_post_lengths(self):
        cases = [([("Content-Length", "0")], 200),           # the probe: answered, ignored
                 ([], 411),
                 ([("Content-Length", "abc")], 400),
                 ([("Content-Length", "-1")], 400),
                 ([("Content-Length", "+5")], 400),
                 ([("Content-Length", "5"), ("Content-Length", "6")], 400),
                 ([("Content-Length", "21"), ("content-length", "21")], 200),
                 ([("Content-Length", "99999999999")], 413)]
        for headers, status in cases:
            with self.subTest(headers):
                http = await self.http()
                body = MUX_REQUEST if status == 200 and headers[0][1] != "0" else b""
                await http.send(request_head("POST", target(64), headers) + body[:5])
                if status == 200 and body:
                    await http.send(body[5:])
                    await self.relay.relay.wait_for("handshake", 1, STEP)
                reply_status, _, _ = await http.response()
                self.assertEqual(reply_status, status)
        outcomes = [e["outcome"] for e in await self.log_of("http_request")]
        self.assertEqual(outcomes[:2], ["empty post", "no length"])
        self.assertEqual(len(await self.control.command("tunnels")), 1)  # only the real POST

    async def test_short_post_body_is_logged_and_the_tunnel_lives_on(self):
        http = await self.http()
        await http.send(request_head("POST", target(65), [("Content-Length", "1000")]) + MUX_REQUEST)
        await self.relay.relay.wait_for("handshake", 1, STEP)
        http.close()
        cut = await self.relay.relay.wait_for("post_cut", 1, STEP)
        self.assertEqual((cut["length"], cut["received"]), (1000, len(MUX_REQUEST)))
        side = TunnelSide(self, 65)
        self.assertEqual(await side.stream_bytes(len(HANDSHAKE_REPLY)), HANDSHAKE_REPLY)

    async def test_ok_cgi_other_paths_and_bad_requests(self):
        http = await self.http()
        for path in ("/cgi-bin/ok.cgi", "http://relay.example:8080/cgi-bin/ok.cgi?x=1"):
            await http.send(request_head("GET", path))
            self.assertEqual(await http.response(), (200, [("Content-Length", "3")], b"OK\n"))
        await http.send(request_head("GET", "/index.html"))
        self.assertEqual((await http.response())[0], 404)
        for path in (target(1).replace("&port=7000", ""), "/cgi-bin/orx.cgi?id=x&port=1",
                     "/cgi-bin/orx.cgi?id=1&id=2&port=1"):
            with self.subTest(path):
                bad = await self.http()
                await bad.send(request_head("GET", path))
                self.assertEqual((await bad.response())[0], 400)
                self.assertTrue(await bad.ends())
        garbage = await self.http()
        await garbage.send(b"NONSENSE\r\n\r\n")
        self.assertEqual((await garbage.response())[0], 400)
        huge = await self.http()
        await huge.send(b"GET / HTTP/1.1\r\nX: " + b"a" * 70000)
        self.assertEqual((await huge.response())[0], 431)
        logged = await self.log_of("http_request")
        self.assertEqual(logged[0]["request"], request_head("GET", "/cgi-bin/ok.cgi").decode())
        self.assertEqual(logged[0]["outcome"], "ok")

    async def test_server_header_refused_and_stalled_legs(self):
        await self.control.command("tunnel server vantelo 127.0.0.2")
        http = await self.http()
        await http.send(request_head("GET", "/cgi-bin/ok.cgi"))
        self.assertEqual(header_value((await http.response())[1], "Server"), "vantelo 127.0.0.2")
        await self.control.command("tunnel get refuse 503")
        await http.send(request_head("GET", target(71)))
        status, headers, _ = await http.response()
        self.assertEqual((status, header_value(headers, "Connection")), (503, "close"))
        self.assertTrue(await http.ends())
        await self.control.command("tunnel get normal")
        await self.control.command("tunnel post stall")
        stalled = await self.http()
        await stalled.post(target(71), MUX_REQUEST)
        self.assertTrue(await stalled.quiet_for(0.3))
        self.assertEqual([], await self.log_of("handshake"))  # its body was not read
        await self.control.command("tunnel ok stall")
        ok = await self.http()
        await ok.send(request_head("GET", "/cgi-bin/ok.cgi"))
        self.assertTrue(await ok.quiet_for(0.2))

    async def test_newer_get_takes_over(self):
        side = TunnelSide(self, 72)
        await side.handshake()
        old = side.get
        side.get = None
        await side.open_get()
        self.assertTrue(await old.ends())
        await side.post(mux_frame(0, length_line(call_text(9, control.request(10, [])))))
        self.assertTrue((await side.control_message()).startswith(b"result 9\n"))


class TlsFronts(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.relay = await InProcessRelay(seed=3).start()
        self.tls_port = await self.relay.open_front("tls", PKI["server"], PKI["key"])
        self.tunnel_port = await self.relay.open_front("tunnel_tls", PKI["server"], PKI["key"])

    async def asyncTearDown(self):
        await self.relay.stop()

    async def test_multiplexer_over_tls(self):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.tls_port,
                                                       ssl=client_context())
        try:
            writer.write(MUX_REQUEST)
            self.assertEqual(await asyncio.wait_for(reader.readexactly(len(HANDSHAKE_REPLY)), STEP),
                             HANDSHAKE_REPLY)
            entry = await self.relay.relay.wait_for("connected", 1, STEP)
            self.assertEqual(entry["front"], "tls")
        finally:
            writer.close()

    async def test_tunnel_over_tls(self):
        http = await Http.connect(self.tunnel_port, client_context())
        try:
            await http.post(target(81), MUX_REQUEST)
            self.assertEqual((await http.response())[0], 200)
            await self.relay.control.command("tunnel length %d" % len(HANDSHAKE_REPLY))
            await http.send(request_head("GET", target(81)))
            self.assertEqual((await http.response())[2], HANDSHAKE_REPLY)
        finally:
            http.close()

    async def test_client_without_the_ca_refuses_the_certificate(self):
        for port in (self.tls_port, self.tunnel_port):
            with self.subTest(port):
                with self.assertRaises(ssl.SSLCertVerificationError):
                    await asyncio.open_connection("127.0.0.1", port,
                                                  ssl=ssl.create_default_context())


def relay_command_line(*extra):
    return subprocess.Popen([sys.executable, "-m", "tests.relay", "--control-stdin",
                             "--lifetime", "60"] + list(extra), cwd=ROOT, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class WithCurl(unittest.TestCase):
    """The tunnel front against an HTTP client that is none of ours."""

    def curl(self, *args, data=None):
        result = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "10",
                                 "--noproxy", "*"] + list(args),
                                input=data, capture_output=True, timeout=STEP * 3)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_post_then_get_and_ok_cgi(self):
        process = relay_command_line("--tunnel-port", "0", "--tunnel-tls-port", "0",
                                     "--cert", PKI["server"], "--key", PKI["key"])
        try:
            fields = dict(w.split("=") for w in process.stdout.readline().split()[1:])
            process.stdin.write("tunnel length %d\n" % len(HANDSHAKE_REPLY))
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), "ok\n")
            plain = "http://127.0.0.1:%s" % fields["tunnel"]
            self.assertEqual(self.curl(plain + "/cgi-bin/ok.cgi"), b"OK\n")
            self.assertEqual(self.curl("--data-binary", "@-", "-H",
                                       "Content-Type: application/octet-stream",
                                       plain + target(91), data=MUX_REQUEST), b"")
            self.assertEqual(self.curl(plain + target(91)), HANDSHAKE_REPLY)
            secure = "https://127.0.0.1:%s" % fields["tunnel_tls"]
            self.assertEqual(self.curl("--cacert", PKI["ca"], secure + "/cgi-bin/ok.cgi"), b"OK\n")
        finally:
            process.stdin.close()
            process.wait(STEP * 2)
            process.stdout.close()
            process.stderr.close()


class ReadyLine(unittest.TestCase):
    def ready_fields(self, *extra):
        process = relay_command_line(*extra)
        try:
            return process.stdout.readline().split()
        finally:
            process.stdin.close()
            process.wait(STEP * 2)
            process.stdout.close()
            process.stderr.close()

    def test_fields_name_the_fronts_asked_for(self):
        plain = self.ready_fields()
        self.assertEqual([w.split("=")[0] for w in plain], ["ORXRELAY", "mux", "control"])
        every = self.ready_fields("--tunnel-port", "0", "--tls-port", "0", "--tunnel-tls-port",
                                  "0", "--cert", PKI["server"], "--key", PKI["key"])
        self.assertEqual([w.split("=")[0] for w in every],
                         ["ORXRELAY", "mux", "control", "tunnel", "tls", "tunnel_tls"])

    def test_tls_front_needs_a_certificate(self):
        result = subprocess.run([sys.executable, "-m", "tests.relay", "--tunnel-tls-port", "0"],
                                cwd=ROOT, capture_output=True, text=True, timeout=STEP * 2)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--cert", result.stderr)


if __name__ == "__main__":
    unittest.main()
