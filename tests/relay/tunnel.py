"""The HTTP tunnel front.

A tunnel is one multiplexer connection carried by HTTP requests to
"/cgi-bin/orx.cgi?id=ID&port=PORT": the bodies of GET responses carry the relay's bytes,
the bodies of POST requests the program's. Requests with the same (ID, PORT) belong to
one tunnel, in whatever order and on whatever connections they come; at most one GET
carries bytes at a time (a newer GET takes over from an older one). "/cgi-bin/ok.cgi"
answers 200. Requests may use the origin form or the absolute form (through a proxy).

Every request is logged ("http_request") with its head, whatever it asks for.
"""

import asyncio
import re
import urllib.parse

from .framing import HEAD_MAX, head_end, parse_head, ProtocolError

TUNNEL_PATH = "/cgi-bin/orx.cgi"
OK_PATH = "/cgi-bin/ok.cgi"
READ_PIECE = 256 * 1024
PIPE_HIGH_WATER = 1024 * 1024
CONTENT_LENGTH_MAX = 2 ** 31 - 1
QUERY_VALUE_MAX = 16
ENDED_KEYS_KEPT = 4096
LEGS = ("get", "post", "ok")
DIGITS = re.compile(rb"[0-9]{1,19}\Z")


class TunnelSettings:
    """What the tunnel front answers; changed by the "tunnel" control commands."""

    def __init__(self):
        self.get_length = 1024 * 1024  # Content-Length of GET responses; None: no header
        self.whole = False             # GET head and body in one write once the body is full
        self.pace = None               # (largest piece, seconds between pieces) of GET bodies
        self.server = None             # "Server" header value of every answer
        self.reply_delay = 0.0         # seconds before a complete POST is answered
        self.idle = 30.0               # a tunnel without any request that long ends
        self.legs = {leg: ("normal", None) for leg in LEGS}  # normal | refuse STATUS | stall


def settings_of(relay):
    if relay.settings.tunnel is None:
        relay.settings.tunnel = TunnelSettings()
    return relay.settings.tunnel


def registry_of(relay):
    if getattr(relay, "tunnels", None) is None:
        relay.tunnels = TunnelRegistry(relay)
    return relay.tunnels


async def open_front(front, relay, host, port, args):
    tls = None
    if front.needs_tls:
        from .fronts import server_tls_context
        tls = server_tls_context(relay, args)
    registry = registry_of(relay)
    settings_of(relay)

    async def handler(reader, writer):
        await HttpConnection(registry, front.name, reader, writer).run()
    return await relay.listen(host, port, handler=handler, tls=tls, front=front.name)


# -- the byte stream a tunnel hands to the multiplexer connection ---------------------------
def take_front(holder, limit):
    """Up to limit bytes from the front of holder.buffer: the whole buffer when it fits
    (handed over, not copied), else one copy of the front."""
    if len(holder.buffer) <= limit:
        data, holder.buffer = holder.buffer, bytearray()
        return data
    data = bytes(memoryview(holder.buffer)[:limit])
    del holder.buffer[:limit]
    return data


class Upstream:
    """The program's bytes (POST bodies), read by the multiplexer connection."""

    def __init__(self):
        self.buffer = bytearray()
        self.eof = False
        self.changed = asyncio.Event()

    def feed(self, data):
        self.buffer += data
        self.changed.set()

    def feed_eof(self):
        self.eof = True
        self.changed.set()

    async def read(self, limit):
        while not self.buffer and not self.eof:
            self.changed.clear()
            await self.changed.wait()
        data = take_front(self, limit)
        self.changed.set()
        return data

    async def room(self):
        """Waits while the reader lags far behind (a POST is then read no further)."""
        while len(self.buffer) > PIPE_HIGH_WATER and not self.eof:
            self.changed.clear()
            await self.changed.wait()


class Downstream:
    """The relay's bytes, written by the multiplexer connection and taken by GETs."""

    class Transport:
        def __init__(self, stream):
            self.stream = stream

        def abort(self):
            self.stream.tunnel.end("reset", reset=True)

    def __init__(self, tunnel):
        self.tunnel = tunnel
        self.buffer = bytearray()
        self.closed = False
        self.changed = asyncio.Event()
        self.transport = Downstream.Transport(self)

    def write(self, data):
        if not self.closed:
            self.buffer += data
            self.changed.set()

    async def drain(self):
        while len(self.buffer) > PIPE_HIGH_WATER and not self.closed:
            self.changed.clear()
            await self.changed.wait()

    async def wait_for(self, count):
        """Waits until count bytes are there (or the tunnel ended); False when it ended."""
        while len(self.buffer) < count and not self.closed:
            self.changed.clear()
            await self.changed.wait()
        return len(self.buffer) >= count

    def take(self, limit):
        data = take_front(self, limit)
        self.changed.set()
        return data

    def close(self):
        self.tunnel.end("closed by the relay")

    def get_extra_info(self, name, default=None):
        return self.tunnel.peer if name == "peername" else default


class Tunnel:
    def __init__(self, registry, key, front, peer):
        self.registry = registry
        self.key = key
        self.front = front
        self.peer = peer
        self.upstream = Upstream()
        self.downstream = Downstream(self)
        self.get_leg = None   # the HttpConnection whose GET carries bytes now
        self.legs = set()     # HttpConnections serving this tunnel now
        self.ended = False
        self.ended_event = asyncio.Event()
        self.idle_task = None
        relay = registry.relay
        conn = relay.new_connection(self.upstream, self.downstream, peer, front)
        self.conn_id = conn.id
        self.task = asyncio.ensure_future(relay.serve(conn))

    def name(self):
        return "%s:%s" % self.key

    def leg_started(self, leg):
        self.legs.add(leg)
        if self.idle_task is not None:
            self.idle_task.cancel()
            self.idle_task = None

    def leg_ended(self, leg):
        self.legs.discard(leg)
        if self.get_leg is leg:
            self.get_leg = None
        if not self.legs and not self.ended:
            self.idle_task = asyncio.ensure_future(self.idle_end())

    async def idle_end(self):
        await asyncio.sleep(settings_of(self.registry.relay).idle)
        if not self.legs:
            self.upstream.feed_eof()  # the multiplexer connection ends as at a stream's end

    def end(self, reason, reset=False):
        """The multiplexer connection went: every leg of the tunnel goes with it."""
        if self.ended:
            return
        self.ended = True
        self.ended_event.set()
        self.downstream.closed = True
        self.downstream.changed.set()
        self.upstream.feed_eof()
        if self.idle_task is not None:
            self.idle_task.cancel()
        for leg in list(self.legs):
            leg.close(reset)
        self.registry.forget(self, reason)

    def describe(self):
        return {"tunnel": self.name(), "conn": self.conn_id, "front": self.front,
                "legs": sorted(leg.id for leg in self.legs),
                "get": self.get_leg.id if self.get_leg else None,
                "pending_down": len(self.downstream.buffer)}


class TunnelRegistry:
    def __init__(self, relay):
        self.relay = relay
        self.tunnels = {}
        self.ended = []
        self.next_http = 1

    def new_http_id(self):
        number = self.next_http
        self.next_http += 1
        return "h%d" % number

    def find_or_open(self, key, front, peer):
        """The live tunnel of the key, a new one, or None for a tunnel that has ended."""
        tunnel = self.tunnels.get(key)
        if tunnel is not None:
            return tunnel
        if key in self.ended:
            return None
        tunnel = Tunnel(self, key, front, peer)
        self.tunnels[key] = tunnel
        self.relay.record("tunnel_opened", tunnel=tunnel.name(), conn=tunnel.conn_id,
                          front=front)
        return tunnel

    def forget(self, tunnel, reason):
        self.tunnels.pop(tunnel.key, None)
        self.ended.append(tunnel.key)
        del self.ended[:-ENDED_KEYS_KEPT]
        self.relay.record("tunnel_ended", tunnel=tunnel.name(), conn=tunnel.conn_id,
                          reason=reason)


# -- one HTTP connection to the front ------------------------------------------------------
class RequestError(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


def content_length(headers):
    """The request's body length: None when absent; RequestError when unusable."""
    values = [value for name, value in headers if name.lower() == "content-length"]
    if not values:
        return None
    if len(set(values)) != 1 or not DIGITS.match(values[0].encode("latin-1")):
        raise RequestError(400, "Bad Content-Length")
    length = int(values[0])
    if length > CONTENT_LENGTH_MAX:
        raise RequestError(413, "Content-Length too large")
    return length


def split_target(target):
    """(path, query) of an origin-form or absolute-form request target."""
    parts = urllib.parse.urlsplit(target)
    if parts.scheme and parts.scheme.lower() not in ("http", "https"):
        raise RequestError(400, "Bad request target")
    return parts.path, parts.query


def tunnel_key(query):
    fields = urllib.parse.parse_qs(query, keep_blank_values=True, max_num_fields=8)
    values = []
    for name in ("id", "port"):
        found = fields.get(name, [])
        if len(found) != 1 or not DIGITS.match(found[0].encode("latin-1")) \
                or len(found[0]) > QUERY_VALUE_MAX:
            raise RequestError(400, "Bad tunnel query")
        values.append(str(int(found[0])))
    return tuple(values)


class EndWatch:
    """Notices the program ending a connection on which it sends nothing (a GET's)."""

    def __init__(self, conn):
        self.conn = conn
        self.task = asyncio.ensure_future(conn.reader.read(1))

    def ended(self):
        """True once the read saw the end. A byte it read instead (a next request sent
        early) goes back to the connection's buffer, and watching stops."""
        task = self.task
        if task is None or not task.done():
            return False
        self.task = None
        if task.cancelled() or task.exception() is not None or not task.result():
            return True
        self.conn.buffer[:0] = task.result()
        return False

    async def stop(self):
        """Ends the watch; the connection's reader is free again once this returns."""
        if self.task is None:
            return
        self.task.cancel()
        await asyncio.wait([self.task])
        self.ended()


class HttpConnection:
    def __init__(self, registry, front, reader, writer):
        self.registry = registry
        self.relay = registry.relay
        self.front = front
        self.reader = reader
        self.writer = writer
        self.id = registry.new_http_id()
        self.buffer = bytearray()
        self.closed = False
        peer = writer.get_extra_info("peername")
        self.peer = "%s:%d" % tuple(peer[:2])

    async def run(self):
        self.relay.handlers.add(asyncio.current_task())
        try:
            while not self.closed and await self.serve_one():
                pass
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            pass
        except asyncio.CancelledError:
            pass  # the relay is shutting down
        finally:
            self.relay.handlers.discard(asyncio.current_task())
            self.close()

    def close(self, reset=False):
        if self.closed:
            return
        self.closed = True
        if reset:
            self.writer.transport.abort()
        else:
            self.writer.close()

    # -- reading -----------------------------------------------------------------------
    async def read_head(self):
        """The next request head, or None when the connection ends between requests."""
        while head_end(self.buffer) < 0:
            if len(self.buffer) > HEAD_MAX:
                raise RequestError(431, "Request Header Fields Too Large")
            data = await self.reader.read(READ_PIECE)
            if not data:
                if self.buffer:
                    raise ConnectionError("end of stream inside a head")
                return None
            self.buffer += data
        end = head_end(self.buffer)
        head = bytes(self.buffer[:end])
        del self.buffer[:end]
        return head

    async def body_pieces(self, length):
        """Yields the request body as it arrives; ConnectionError when it ends early."""
        remaining = length
        while remaining > 0:
            if not self.buffer:
                data = await self.reader.read(READ_PIECE)
                if not data:
                    raise ConnectionError("end of stream")
                self.buffer += data
            piece = take_front(self, remaining)
            remaining -= len(piece)
            yield piece

    async def skip_body(self, length):
        async for _ in self.body_pieces(length or 0):
            pass

    # -- answering -----------------------------------------------------------------------
    def response(self, status, reason, length=0, extra=()):
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        server = settings_of(self.relay).server
        if server is not None:
            lines.append("Server: " + server)
        lines += ["%s: %s" % pair for pair in extra]
        if length is not None:
            lines.append("Content-Length: %d" % length)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    async def answer(self, status, reason, body=b""):
        self.writer.write(self.response(status, reason, len(body)) + body)
        await self.writer.drain()

    async def refuse(self, status, reason):
        body = ("%d %s\n" % (status, reason)).encode("latin-1")
        self.writer.write(self.response(status, reason, len(body), [("Connection", "close")])
                          + body)
        await self.writer.drain()
        self.close()

    async def stall(self, tunnel=None):
        """Says nothing and reads nothing more until the program or the tunnel goes."""
        waits = [asyncio.ensure_future(self.reader.read(1))]
        if tunnel is not None:
            waits.append(asyncio.ensure_future(tunnel.ended_event.wait()))
        try:
            await asyncio.wait(waits, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for wait in waits:
                wait.cancel()
        self.close()

    # -- one request -------------------------------------------------------------------------
    async def serve_one(self):
        """Serves one request; False when the connection is to end."""
        try:
            head = await self.read_head()
            if head is None:
                return False
            return await self.dispatch(head)
        except RequestError as error:
            await self.refuse(error.status, error.reason)
            return False

    async def dispatch(self, head):
        try:
            first, headers = parse_head(head)
        except ProtocolError:
            first, headers = head.split(b"\n", 1)[0].decode("latin-1").strip(), None
        words = first.split()
        entry = {"conn": self.id, "front": self.front, "peer": self.peer, "request": head,
                 "method": words[0] if words else "", "target": words[1] if len(words) > 1 else ""}
        if headers is None or len(words) != 3 or not words[2].startswith("HTTP/1."):
            self.relay.record("http_request", outcome="bad request", **entry)
            raise RequestError(400, "Bad Request")
        method, target = words[0], words[1]
        try:
            length = content_length(headers)
            path, query = split_target(target)
            key = tunnel_key(query) if path == TUNNEL_PATH else None
        except RequestError as error:
            self.relay.record("http_request", outcome=error.reason, **entry)
            raise
        if path == OK_PATH:
            self.relay.record("http_request", outcome="ok", **entry)
            return await self.serve_ok(length)
        if path != TUNNEL_PATH:
            self.relay.record("http_request", outcome="not found", **entry)
            await self.skip_body(length)
            await self.answer(404, "Not Found", b"not found\n")
            return True
        entry["tunnel"] = "%s:%s" % key
        if method == "GET":
            return await self.serve_get(key, entry)
        if method == "POST":
            if length is None:
                self.relay.record("http_request", outcome="no length", **entry)
                raise RequestError(411, "Length Required")
            return await self.serve_post(key, length, entry)
        self.relay.record("http_request", outcome="bad method", **entry)
        raise RequestError(405, "Method Not Allowed")

    def leg_mode(self, leg):
        return settings_of(self.relay).legs[leg]

    async def serve_ok(self, length):
        mode, status = self.leg_mode("ok")
        await self.skip_body(length)
        if mode == "refuse":
            raise RequestError(status, "Refused")
        if mode == "stall":
            await self.stall()
            return False
        await self.answer(200, "OK", b"OK\n")
        return True

    def open_tunnel(self, key, entry, outcome):
        tunnel = self.registry.find_or_open(key, self.front, self.peer)
        if tunnel is None:
            self.relay.record("http_request", outcome="tunnel ended", **entry)
            raise RequestError(410, "Tunnel ended")
        entry["mux"] = tunnel.conn_id
        self.relay.record("http_request", outcome=outcome, **entry)
        return tunnel

    async def serve_get(self, key, entry):
        mode, status = self.leg_mode("get")
        if mode == "refuse":
            self.relay.record("http_request", outcome="refused", **entry)
            raise RequestError(status, "Refused")
        tunnel = self.open_tunnel(key, entry, "stalled" if mode == "stall" else "get")
        tunnel.leg_started(self)
        try:
            if mode == "stall":
                await self.stall(tunnel)
                return False
            if tunnel.get_leg is not None:
                tunnel.get_leg.close()  # a newer GET takes over the stream
            tunnel.get_leg = self
            return await self.send_body(tunnel)
        finally:
            tunnel.leg_ended(self)

    async def send_body(self, tunnel):
        settings = settings_of(self.relay)
        length = settings.get_length
        down = tunnel.downstream
        head = self.response(200, "OK", length, [("Content-Type", "application/octet-stream"),
                                                 ("Cache-Control", "no-cache"),
                                                 ("Connection", "keep-alive")])
        watch = EndWatch(self)
        try:
            if settings.whole and length:
                if not await self.wait_or_end(down.wait_for(length), watch):
                    return False
                self.writer.write(head + down.take(length))
                await self.writer.drain()
                return True
            self.writer.write(head)
            await self.writer.drain()
            remaining = length
            while remaining is None or remaining > 0:
                if not await self.wait_or_end(down.wait_for(1), watch) \
                        or tunnel.get_leg is not self:
                    return False
                piece = remaining if remaining is not None else len(down.buffer)
                if settings.pace is not None:
                    piece = min(piece, settings.pace[0])
                data = down.take(piece)
                self.writer.write(data)
                await self.writer.drain()
                if remaining is not None:
                    remaining -= len(data)
                if settings.pace is not None:
                    await asyncio.sleep(settings.pace[1])
            return True
        finally:
            await watch.stop()

    async def wait_or_end(self, condition, watch):
        """Awaits the condition (a coroutine giving True or False) unless the program ends
        the connection first; False when it did, when the condition gave False, or when
        the connection was closed meanwhile."""
        waiting = asyncio.ensure_future(condition)
        while True:
            watched = [waiting] if watch.task is None else [waiting, watch.task]
            done, _ = await asyncio.wait(watched, return_when=asyncio.FIRST_COMPLETED)
            if waiting in done:
                return waiting.result() and not self.closed
            if watch.ended():
                waiting.cancel()
                return False

    async def serve_post(self, key, length, entry):
        mode, status = self.leg_mode("post")
        if mode == "refuse":
            self.relay.record("http_request", outcome="refused", **entry)
            raise RequestError(status, "Refused")
        if length == 0 and mode == "normal":
            self.relay.record("http_request", outcome="empty post", **entry)
            await self.answer(200, "OK")
            return True
        tunnel = self.open_tunnel(key, entry, "stalled" if mode == "stall" else "post")
        tunnel.leg_started(self)
        try:
            if mode == "stall":
                await self.stall(tunnel)
                return False
            received = 0
            try:
                async for piece in self.body_pieces(length):
                    if tunnel.ended:
                        return False
                    tunnel.upstream.feed(piece)
                    received += len(piece)
                    await tunnel.upstream.room()
            except ConnectionError:
                self.relay.record("post_cut", conn=self.id, tunnel=tunnel.name(),
                                  length=length, received=received)
                return False
            delay = settings_of(self.relay).reply_delay
            if delay:
                await asyncio.sleep(delay)
            if tunnel.ended:
                return False
            await self.answer(200, "OK")
            return True
        finally:
            tunnel.leg_ended(self)
