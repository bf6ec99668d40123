"""Self-tests of the scripted proxy: each named case gives the exchange it promises."""

import asyncio
import base64
import json
import os
import subprocess
import sys
import unittest

from tests.relay.framing import head_end, parse_head, header_value
from tests.relay.harness import STEP
from tests.relay.scripted_proxy import (CASES, CONNECT_EXTRA, NTLM_CHALLENGE, ScriptedProxy,
                                        ok_body)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Client:
    @classmethod
    async def connect(cls, port):
        client = cls()
        client.reader, client.writer = await asyncio.open_connection("127.0.0.1", port)
        client.buffer = bytearray()
        return client

    async def request(self, method, target, headers=(), body=b""):
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1"]
        lines += ["%s: %s" % pair for pair in headers]
        self.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        await self.writer.drain()

    async def fill(self, count=1):
        while len(self.buffer) < count:
            data = await asyncio.wait_for(self.reader.read(65536), STEP)
            if not data:
                raise ConnectionError("closed")
            self.buffer += data

    async def head(self):
        while head_end(self.buffer) < 0:
            await self.fill(len(self.buffer) + 1)
        end = head_end(self.buffer)
        first, headers = parse_head(bytes(self.buffer[:end]))
        del self.buffer[:end]
        return int(first.split()[1]), headers

    async def take(self, count):
        await self.fill(count)
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    async def rest(self):
        """Everything until the other side ends the connection."""
        while True:
            data = await asyncio.wait_for(self.reader.read(65536), STEP)
            if not data:
                return bytes(self.buffer)
            self.buffer += data

    def close(self):
        self.writer.close()


class ScriptedCase(unittest.IsolatedAsyncioTestCase):
    case = None

    async def asyncSetUp(self):
        self.proxy = ScriptedProxy(CASES[self.case])
        self.port = await self.proxy.start()
        self.target_server = await asyncio.start_server(self.echo, "127.0.0.1", 0)
        self.target = "127.0.0.1:%d" % self.target_server.sockets[0].getsockname()[1]
        self.clients = []

    async def asyncTearDown(self):
        for client in self.clients:
            client.close()
        await self.proxy.stop()
        self.target_server.close()

    async def echo(self, reader, writer):
        """The target: echoes a CONNECT's bytes; answers a forwarded request "hi"."""
        data = await reader.read(65536)
        if data.startswith(b"GET "):
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")
        else:
            while data:
                writer.write(data)
                data = await reader.read(65536)
        await writer.drain()
        writer.close()

    async def client(self):
        client = await Client.connect(self.port)
        self.clients.append(client)
        return client

    async def expect_forwarded_connect(self, client):
        await client.request("CONNECT", self.target)
        status, _ = await client.head()
        self.assertEqual(status, 200)
        client.writer.write(b"ping")
        self.assertEqual(await client.take(4), b"ping")

    def challenges(self, headers):
        return [v for n, v in headers if n.lower() == "proxy-authenticate"]


class Several(ScriptedCase):
    case = "407-several"

    async def test_three_challenge_lines_then_forwarding(self):
        client = await self.client()
        await client.request("GET", "http://%s/page" % self.target)
        status, headers = await client.head()
        self.assertEqual(status, 407)
        self.assertEqual([c.split()[0] for c in self.challenges(headers)], ["NTLM", "Basic", "Digest"])
        await client.take(int(header_value(headers, "Content-Length")))
        await client.request("GET", "http://%s/page" % self.target, [("Proxy-Authorization", "Basic eA==")])
        self.assertEqual(await client.head(), (200, [("Content-Length", "2")]))
        self.assertIn("Proxy-Authorization: Basic eA==", self.proxy.requests[1]["head"])


class Chunked(ScriptedCase):
    case = "407-chunked"

    async def test_chunked_refusal_body(self):
        client = await self.client()
        await client.request("CONNECT", self.target)
        status, headers = await client.head()
        self.assertEqual((status, header_value(headers, "Transfer-Encoding")), (407, "chunked"))
        self.assertEqual(header_value(headers, "Content-Length"), None)
        body = b""
        while True:
            await client.fill(1)
            size_line_end = client.buffer.find(b"\r\n")
            if size_line_end < 0:
                await client.fill(len(client.buffer) + 1)
                continue
            size = int(client.buffer[:size_line_end], 16)
            chunk = await client.take(size_line_end + 2 + size + 2)
            if size == 0:
                break
            body += chunk[size_line_end + 2:-2]
        self.assertEqual(body, b"a chunked body of a proxy's refusal\n")
        await self.expect_forwarded_connect(client)  # the connection stays usable


class Large(ScriptedCase):
    case = "407-large"

    async def test_forty_kilobyte_refusal(self):
        client = await self.client()
        await client.request("CONNECT", self.target)
        status, headers = await client.head()
        self.assertEqual((status, header_value(headers, "Content-Length")), (407, "40960"))
        self.assertEqual(await client.take(40960), b"x" * 40960)


class Ntlm(ScriptedCase):
    case = "ntlm"

    async def test_challenge_on_a_kept_connection(self):
        first = await self.client()
        await first.request("CONNECT", self.target)
        status, headers = await first.head()
        self.assertEqual((status, self.challenges(headers)), (407, ["NTLM"]))
        second = await self.client()
        await second.request("CONNECT", self.target, [("Proxy-Authorization", "NTLM TlRMTVNTUAABAAAA")])
        status, headers = await second.head()
        self.assertEqual(status, 407)
        message = base64.b64decode(self.challenges(headers)[0].split()[1])
        self.assertEqual((message[:8], message[8], message[24:32]), (b"NTLMSSP\x00", 2, NTLM_CHALLENGE))
        await second.take(int(header_value(headers, "Content-Length")))
        await second.request("CONNECT", self.target, [("Proxy-Authorization", "NTLM TlRMTVNTUAADAAAA")])
        self.assertEqual((await second.head())[0], 200)
        second.writer.write(b"ping")
        self.assertEqual(await second.take(4), b"ping")
        self.assertEqual([r["conn"] for r in self.proxy.requests], [1, 2, 2])


class CloseAfter407(ScriptedCase):
    case = "close-after-407"

    async def test_refusal_then_the_end(self):
        client = await self.client()
        await client.request("GET", "http://%s/" % self.target)
        status, headers = await client.head()
        self.assertEqual((status, header_value(headers, "Connection")), (407, "close"))
        self.assertEqual(len(await client.rest()), int(header_value(headers, "Content-Length")))


class ConnectExtra(ScriptedCase):
    case = "connect-extra"

    async def test_bytes_after_the_connect_head(self):
        client = await self.client()
        await client.request("CONNECT", self.target)
        self.assertEqual((await client.head())[0], 200)
        self.assertEqual(await client.take(len(CONNECT_EXTRA)), CONNECT_EXTRA.encode())
        client.writer.write(b"ping")
        self.assertEqual(await client.take(4), b"ping")


class SlowBody(ScriptedCase):
    case = "slow-body"

    async def test_body_comes_in_pieces(self):
        client = await self.client()
        await client.request("GET", "http://%s/" % self.target)
        pieces = []
        while sum(map(len, pieces)) < 1000 + 38:
            pieces.append(await asyncio.wait_for(client.reader.read(65536), STEP))
        self.assertGreater(len(pieces), 5)
        client.buffer += b"".join(pieces)
        await client.head()
        self.assertEqual(await client.take(1000), ok_body(1000).encode())


class TruncatedBody(ScriptedCase):
    case = "truncated-body"

    async def test_body_ends_early(self):
        client = await self.client()
        await client.request("GET", "http://%s/" % self.target)
        status, headers = await client.head()
        self.assertEqual((status, header_value(headers, "Content-Length")), (200, "1000"))
        self.assertEqual(await client.rest(), ok_body(500).encode())


class CommandLine(unittest.TestCase):
    def test_ready_line_request_log_and_refused_targets(self):
        process = subprocess.Popen([sys.executable, "-m", "tests.relay.scripted_proxy", "ntlm",
                                    "--lifetime", "60"], cwd=ROOT, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        try:
            port = int(process.stdout.readline().split("=")[1])
            import socket
            with socket.create_connection(("127.0.0.1", port), STEP) as sock:
                sock.sendall(b"CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n")
                self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 407"))
            entry = json.loads(process.stdout.readline())
            self.assertEqual((entry["seq"], entry["conn"]), (1, 1))
            self.assertTrue(entry["head"].startswith("CONNECT 127.0.0.1:1 "))
            with socket.create_connection(("127.0.0.1", port), STEP) as sock:
                for _ in range(2):  # the script is used up: the third request is forwarded
                    sock.sendall(b"CONNECT 10.1.2.3:80 HTTP/1.1\r\n\r\n")
                    sock.settimeout(STEP)
                    if sock.recv(65536).startswith(b"HTTP/1.1 407"):
                        continue
                self.assertEqual(sock.recv(100), b"")  # no way out of loopback
        finally:
            process.stdin.close()
            self.assertEqual(process.wait(STEP * 2), 0)
            process.stdout.close()


if __name__ == "__main__":
    unittest.main()
