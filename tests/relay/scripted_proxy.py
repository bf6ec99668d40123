"""A scripted HTTP proxy for the exchange shapes a real proxy cannot be made to give:
canned 407 sequences, odd bodies, extra bytes after a CONNECT's head. Loopback only.

  python3 -m tests.relay.scripted_proxy CASE [--lifetime S]
  python3 -m tests.relay.scripted_proxy --script FILE.json [--lifetime S]

Once listening it prints "ORXPROXY port=N" and then one JSON line per request it reads:
{"seq": K, "conn": N, "head": "..."} (the head as latin-1 text; conn counts the
connections in the order they came). It ends at the end of stdin, on SIGTERM or after
--lifetime seconds.

A script is a list of steps; the k-th request (over all connections) gets the k-th step,
and requests after the last get {"then": "forward"}. A step's keys:
  reply     the bytes to answer with (text, one character per byte)
  pace      [MAXPIECE, SECONDS]: the reply in pieces that far apart
  truncate  N: only the first N bytes of the reply, then the connection ends
  close     true: the connection ends after the reply
  then      "forward": after the reply (or at once, without one), carry the connection
            on to the request's target: a CONNECT's HOST:PORT, or a GET's or POST's
            absolute URI (the head goes on unchanged); loopback targets only
A request's own Content-Length body is read before a reply that does not forward.

CASES below builds the named scripts; each has a self-test in test_scripted_proxy.py.
"""

import argparse
import asyncio
import base64
import ipaddress
import json
import signal
import struct
import sys
import threading
import urllib.parse

from .framing import HEAD_MAX, head_end, parse_head, header_value

READ_PIECE = 65536
CONNECT_EXTRA = "bytes after the head\n"
NTLM_CHALLENGE = bytes(range(1, 9))


def ntlm_challenge_message():
    """A type 2 message: no target name, no target information, this challenge."""
    flags = 0x00000001 | 0x00000200 | 0x00008000  # unicode, NTLM, always sign
    return (b"NTLMSSP\x00" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
            + struct.pack("<I", flags) + NTLM_CHALLENGE + b"\x00" * 8
            + struct.pack("<HHI", 0, 0, 48))


def response(status, reason, headers=(), body=""):
    lines = ["HTTP/1.1 %d %s" % (status, reason)] + ["%s: %s" % pair for pair in headers]
    return "\r\n".join(lines) + "\r\n\r\n" + body


def challenge(headers, body="proxy authentication required\n", extra=()):
    return response(407, "Proxy Authentication Required",
                    [("Proxy-Authenticate", h) for h in headers] + list(extra)
                    + [("Content-Length", str(len(body)))], body)


def chunked(text, piece=7):
    out = ""
    for start in range(0, len(text), piece):
        chunk = text[start:start + piece]
        out += "%x\r\n%s\r\n" % (len(chunk), chunk)
    return out + "0\r\n\r\n"


def ok_body(length):
    return "".join(chr(ord("a") + i % 26) for i in range(length))


CASES = {
    # Three schemes, each on its own Proxy-Authenticate line, in this order.
    "407-several": [{"reply": challenge(['NTLM', 'Basic realm="orx"',
                                         'Digest realm="orx", nonce="abc", qop="auth"'])}],
    "407-chunked": [{"reply": response(407, "Proxy Authentication Required",
                                       [("Proxy-Authenticate", 'Basic realm="orx"'),
                                        ("Transfer-Encoding", "chunked")],
                                       chunked("a chunked body of a proxy's refusal\n"))}],
    "407-large": [{"reply": challenge(['Basic realm="orx"'], body="x" * 40960)}],
    # NTLM: the first 407 offers the scheme; the negotiate message gets the challenge on a
    # connection kept open, where the authenticate message must follow.
    "ntlm": [{"reply": challenge(["NTLM"])},
             {"reply": challenge(["NTLM " + base64.b64encode(ntlm_challenge_message())
                                  .decode("ascii")])}],
    "close-after-407": [{"reply": challenge(['Basic realm="orx"'],
                                            extra=[("Connection", "close")]),
                         "close": True}],
    "connect-extra": [{"reply": response(200, "Connection established") + CONNECT_EXTRA,
                       "then": "forward"}],
    "slow-body": [{"reply": response(200, "OK", [("Content-Length", "1000")], ok_body(1000)),
                   "pace": [100, 0.02]}],
    "truncated-body": [{"reply": response(200, "OK", [("Content-Length", "1000")], ok_body(1000)),
                        "truncate": len(response(200, "OK", [("Content-Length", "1000")])) + 500}],
}


class ScriptError(Exception):
    pass


def loopback_target(host_port):
    host, _, port = host_port.rpartition(":")
    host = host.strip("[]")
    if not ipaddress.ip_address(host if host != "localhost" else "127.0.0.1").is_loopback:
        raise ScriptError("only loopback targets: " + host_port)
    return host, int(port)


def request_target(first_line):
    """(method, HOST:PORT) of a CONNECT or an absolute-form request."""
    words = first_line.split()
    if len(words) != 3:
        raise ScriptError("bad request line")
    method, target = words[0], words[1]
    if method == "CONNECT":
        return method, target
    parts = urllib.parse.urlsplit(target)
    if parts.scheme != "http" or not parts.hostname:
        raise ScriptError("not an absolute http URI: " + target)
    return method, "%s:%d" % (parts.hostname, parts.port or 80)


class ScriptedProxy:
    def __init__(self, script, report=None):
        self.script = list(script)
        self.report = report or (lambda entry: None)
        self.requests = []
        self.next_conn = 1
        self.server = None
        self.tasks = set()

    async def start(self, host="127.0.0.1", port=0):
        self.server = await asyncio.start_server(self.serve, host, port)
        return self.server.sockets[0].getsockname()[1]

    async def stop(self):
        self.server.close()
        for task in list(self.tasks):
            task.cancel()
        await asyncio.gather(*self.tasks, return_exceptions=True)
        await self.server.wait_closed()

    def step_for(self, entry):
        index = len(self.requests)
        self.requests.append(entry)
        self.report(entry)
        return self.script[index] if index < len(self.script) else {"then": "forward"}

    async def serve(self, reader, writer):
        self.tasks.add(asyncio.current_task())
        conn = self.next_conn
        self.next_conn += 1
        buffer = bytearray()
        try:
            while True:
                while head_end(buffer) < 0:
                    if len(buffer) > HEAD_MAX:
                        return
                    data = await reader.read(READ_PIECE)
                    if not data:
                        return
                    buffer += data
                end = head_end(buffer)
                head = bytes(buffer[:end])
                del buffer[:end]
                entry = {"seq": len(self.requests) + 1, "conn": conn,
                         "head": head.decode("latin-1")}
                step = self.step_for(entry)
                first, headers = parse_head(head)
                if step.get("then") == "forward" and "reply" not in step:
                    await self.forward(first, head, bytes(buffer), reader, writer)
                    return
                length = header_value(headers, "Content-Length")
                if length and step.get("then") != "forward":
                    # Read and dropped as it comes: a body is never held whole.
                    remaining = int(length)
                    while remaining > 0:
                        if not buffer:
                            data = await reader.read(READ_PIECE)
                            if not data:
                                return
                            buffer += data
                        taken = min(remaining, len(buffer))
                        del buffer[:taken]
                        remaining -= taken
                if not await self.write_reply(step, writer):
                    return
                if step.get("then") == "forward":
                    await self.forward(first, None, bytes(buffer), reader, writer)
                    return
                if step.get("close"):
                    return
        except (ConnectionError, OSError, ScriptError, asyncio.CancelledError):
            pass
        finally:
            writer.close()
            self.tasks.discard(asyncio.current_task())

    async def write_reply(self, step, writer):
        """Writes the step's reply; False when the connection is to end after it."""
        data = step.get("reply", "").encode("latin-1")
        truncate = step.get("truncate")
        if truncate is not None:
            data = data[:truncate]
        piece, pause = step.get("pace", (len(data) or 1, 0))
        for start in range(0, len(data), piece):
            writer.write(data[start:start + piece])
            await writer.drain()
            if pause:
                await asyncio.sleep(pause)
        return truncate is None

    async def forward(self, first_line, head, early, reader, writer):
        """Carries the connection on to the request's target, both ways, until either
        side ends. head: the request head to pass on (none after a CONNECT)."""
        method, target = request_target(first_line)
        host, port = loopback_target(target)
        up_reader, up_writer = await asyncio.open_connection(host, port)
        if method == "CONNECT" and head is not None:
            writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            head = None
        if head is not None:
            up_writer.write(head)
        if early:
            up_writer.write(early)

        async def pump(source, sink):
            try:
                while True:
                    data = await source.read(READ_PIECE)
                    if not data:
                        break
                    sink.write(data)
                    await sink.drain()
            except (ConnectionError, OSError):
                pass
            finally:
                sink.close()
        try:
            await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))
        finally:
            up_writer.close()


def load_script(args):
    if args.script:
        with open(args.script) as handle:
            return json.load(handle)
    if args.case not in CASES:
        raise SystemExit("unknown case %s; cases: %s" % (args.case, " ".join(sorted(CASES))))
    return CASES[args.case]


async def run(args):
    def report(entry):
        print(json.dumps(entry, separators=(",", ":")), flush=True)
    proxy = ScriptedProxy(load_script(args), report)
    port = await proxy.start()
    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stopped.set)

    def watch_stdin():
        for _ in sys.stdin.buffer:
            pass
        loop.call_soon_threadsafe(stopped.set)
    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ORXPROXY port=%d" % port, flush=True)
    try:
        await asyncio.wait_for(stopped.wait(), args.lifetime or None)
    except asyncio.TimeoutError:
        print("scripted proxy: lifetime over", file=sys.stderr)
    await proxy.stop()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tests.relay.scripted_proxy")
    parser.add_argument("case", nargs="?", help="one of: " + " ".join(sorted(CASES)))
    parser.add_argument("--script", help="a JSON list of steps instead of a named case")
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args(argv)
    if not args.case and not args.script:
        parser.error("give a case or --script")
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
