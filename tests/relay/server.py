"""The test relay: multiplexer connections, control methods, session pairing,
named messages, downloads and keep-alives, with every event in a call log.
"""

import asyncio
import os
import random
import secrets
import hashlib
import time

from . import control
from .codec import Packet, PacketError
from .framing import (MUX_REQUEST, HEAD_MAX, SESSION_REQUEST_LINE, KEEPALIVE, MuxDecoder,
                      download_block, LengthLineDecoder, ProtocolError, mux_frame, length_line, call_text,
                      split_rpc_message, atoi, parse_named_message, head_end,
                      parse_head, header_value, response_head, url_decode, key_digest)

SUB_CONTROL, SUB_SESSION, SUB_MESSAGES, SUB_DOWNLOADS = 0, 1, 2, 3
STREAM_SUBCHANNELS = (SUB_CONTROL, SUB_SESSION)
PENDING_SESSION_LIMIT = 16 * 1024 * 1024
QUEUE_HIGH_WATER = 8 * 1024 * 1024


def jsonable(value):
    """Log values as JSON: bytes become latin-1 text (lossless for any byte)."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("latin-1")
    if isinstance(value, dict):
        return {jsonable(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    return value


class Settings:
    """What the relay answers; changed by the command line and the control interface."""

    def __init__(self, key_suffix=b"V", keepalive=5.0, download_dir=None, block_size=16384,
                 auto_sessions=True, seed=None):
        self.key_suffix = key_suffix
        self.keepalive = keepalive
        self.download_dir = download_dir
        self.block_size = block_size
        self.auto_sessions = auto_sessions
        self.handshake = ("ok", None)
        self.handshake_headers = []
        self.session_mode = ("accept", None)
        self.results = {}
        self.delays = {}
        self.login_required = False
        self.login_user = None
        self.login_password = None
        self.additional_servers = []
        self.server_plugins = []
        self.split = False
        self.split_max = 64
        self.split_frames = False
        self.split_frames_max = 64
        self.silent_new = False
        self.mid_drop_timeout = 2.0
        self.tunnel = None  # the tunnel front's settings, made when the front opens
        self.download_hold = None  # bytes of each download sent before it waits for a release
        self.download_pace = 0.0  # seconds between two blocks of a download
        self.rng = random.Random(seed)


class Side:
    def __init__(self, conn, role):
        self.conn = conn
        self.role = role
        self.peer = None
        self.pending = bytearray()


class Session:
    def __init__(self, session_id, session_key, first_port, last_port, digest=None):
        self.session_id = session_id
        self.session_key = session_key
        self.digest = digest
        self.first_port = first_port
        self.last_port = last_port
        self.sides = []

    def describe(self):
        return {"id": self.session_id, "first_port": self.first_port,
                "last_port": self.last_port,
                "sides": [{"conn": s.conn.id, "role": s.role, "paired": s.peer is not None}
                          for s in self.sides]}


class Connection:
    """One multiplexer connection from the program."""

    def __init__(self, relay, reader, writer, number):
        self.relay = relay
        self.reader = reader
        self.writer = writer
        self.id = "c%d" % number
        self.role = None
        self.challenge = None
        self.handshake_done = False
        self.closed = False
        self.silent = relay.settings.silent_new
        self.mid_drop = None
        self.mux = MuxDecoder()
        self.control_in = LengthLineDecoder()
        self.session_head = bytearray()
        self.side = None
        self.next_call_id = 1
        self.pending_calls = {}
        self.downloads = {}
        self.queue = asyncio.Queue()
        self.queued_bytes = 0
        self.drained = asyncio.Event()
        self.drained.set()
        self.tasks = []

    # -- output ------------------------------------------------------------------
    def send(self, subchannel, payload):
        settings = self.relay.settings
        if settings.split_frames and subchannel in STREAM_SUBCHANNELS and len(payload) > 1:
            # These two sub-channels are byte streams: frame boundaries carry no meaning.
            start = 0
            while start < len(payload):
                end = min(len(payload), start + settings.rng.randint(1, settings.split_frames_max))
                self.send_frame(subchannel, payload[start:end])
                start = end
        else:
            self.send_frame(subchannel, payload)

    def send_frame(self, subchannel, payload):
        if self.closed or self.silent:
            return
        frame = mux_frame(subchannel, payload)
        self.queued_bytes += len(frame)
        if self.queued_bytes > QUEUE_HIGH_WATER:
            self.drained.clear()
        self.queue.put_nowait((subchannel, frame))

    def send_control(self, text):
        self.send(SUB_CONTROL, length_line(text))

    def send_raw(self, data):
        if not self.closed and not self.silent:
            self.queued_bytes += len(data)
            self.queue.put_nowait((None, data))

    async def write_loop(self):
        try:
            await self.write_frames()
        except (ConnectionError, OSError):
            self.close("connection error")

    async def write_frames(self):
        settings = self.relay.settings
        while True:
            subchannel, data = await self.queue.get()
            self.queued_bytes -= len(data)
            if self.queued_bytes <= QUEUE_HIGH_WATER:
                self.drained.set()
            if self.silent:
                continue
            if self.mid_drop is not None and subchannel == self.mid_drop:
                cut = settings.rng.randint(1, len(data) - 1)
                self.writer.write(data[:cut])
                await self.writer.drain()
                self.relay.record("dropped_mid_frame", conn=self.id, subchannel=subchannel,
                                  frame_bytes=len(data), written=cut)
                self.close("dropped")
                return
            if settings.split and len(data) > 1:
                await self.write_split(data, settings)
            else:
                self.writer.write(data)
                await self.writer.drain()

    async def write_split(self, data, settings):
        start = 0
        while start < len(data):
            end = min(len(data), start + settings.rng.randint(1, settings.split_max))
            self.writer.write(data[start:end])
            await self.writer.drain()
            await asyncio.sleep(0)
            start = end

    async def keepalive_loop(self):
        while True:
            await asyncio.sleep(self.relay.settings.keepalive)
            if self.handshake_done:
                self.send_control(KEEPALIVE)

    def arm_mid_drop(self, subchannel=SUB_SESSION):
        self.mid_drop = subchannel
        self.tasks.append(asyncio.ensure_future(self.mid_drop_fallback()))

    async def mid_drop_fallback(self):
        # Idle stream: cut a frame of our own so the drop still lands mid-frame.
        await asyncio.sleep(self.relay.settings.mid_drop_timeout)
        if not self.closed:
            self.mid_drop = None
            self.writer.write(mux_frame(SUB_SESSION, b"\x00" * 100)[:9])
            self.relay.record("dropped_mid_frame", conn=self.id, subchannel=SUB_SESSION,
                              frame_bytes=106, written=9)
            self.close("dropped")

    # -- input -------------------------------------------------------------------
    async def read_loop(self):
        try:
            await self.read_handshake()
            while not self.closed:
                data = await self.reader.read(65536)
                if not data:
                    self.close("end of stream")
                    return
                await self.on_bytes(data)
        except (ProtocolError, PacketError) as error:
            self.relay.record("protocol_error", conn=self.id, text=str(error))
            self.close("protocol error")
        except (ConnectionError, OSError):
            self.close("connection error")
        except Exception as error:  # a fault of the relay itself: keep serving the others
            self.relay.record("internal_error", conn=self.id, text=repr(error))
            self.close("internal error")

    async def read_handshake(self):
        buffer = bytearray()
        while True:
            end = head_end(buffer)
            if end >= 0:
                break
            if len(buffer) > HEAD_MAX:
                raise ProtocolError("handshake head too long")
            data = await self.reader.read(65536)
            if not data:
                raise ConnectionError("closed before handshake")
            buffer += data
        head, rest = bytes(buffer[:end]), bytes(buffer[end:])
        self.relay.record("handshake", conn=self.id, request=head)
        if head.replace(b"\r\n", b"\n") != MUX_REQUEST.replace(b"\r\n", b"\n"):
            raise ProtocolError("not a multiplexer request")
        reply = self.relay.handshake_reply()
        if reply is None:
            self.silent = True  # a relay that never answers says nothing else either
        else:
            self.send_raw(reply)
        self.handshake_done = True
        if rest:
            await self.on_bytes(rest)

    async def on_bytes(self, data):
        for subchannel, payload in self.mux.feed(data):
            await self.on_frame(subchannel, payload)

    async def on_frame(self, subchannel, payload):
        if subchannel == SUB_CONTROL:
            for message in self.control_in.feed(payload):
                self.on_control_message(message)
        elif subchannel == SUB_SESSION:
            await self.on_session_bytes(payload)
        elif subchannel == SUB_MESSAGES:
            self.on_named_message(payload)
        elif subchannel == SUB_DOWNLOADS:
            self.on_download_packet(payload)
        else:
            self.relay.record("frame_skipped", conn=self.id, subchannel=subchannel,
                              length=len(payload))

    # -- sub-channel 0 -------------------------------------------------------------
    def on_control_message(self, message):
        word, rest, body = split_rpc_message(message)
        if word == b"result":
            call_id = atoi(rest)
            if call_id == 0:
                self.relay.record("keepalive", conn=self.id)
            elif call_id in self.pending_calls:
                sent = self.pending_calls.pop(call_id)
                self.relay.record("call_result", conn=self.id, id=call_id, call=sent, reply=body)
            else:
                self.relay.record("unmatched_result", conn=self.id, id=call_id, reply=body)
            return
        try:
            method, name, args = control.parse_request(body)
        except PacketError:
            self.relay.record("call", conn=self.id, id=word, method=None, name=None,
                              args=[], raw=body)
            self.send_control(b"result " + word + b"\n" + control.reply_failed(1))
            return
        self.relay.record("call", conn=self.id, id=word, method=method, name=name,
                          args=args)
        reply = self.relay.answer(self, method, args)
        if reply is None:
            return
        text = b"result " + word + b"\n" + reply
        delay = self.relay.settings.delays.get(method)
        if delay:
            # Later calls overtake this one: replies go out of order, matched by id.
            self.tasks.append(asyncio.ensure_future(self.send_control_later(text, delay)))
        else:
            self.send_control(text)

    async def send_control_later(self, text, delay):
        await asyncio.sleep(delay)
        self.send_control(text)

    def call(self, text):
        call_id = self.next_call_id
        self.next_call_id += 1
        self.pending_calls[call_id] = text
        self.send_control(call_text(call_id, text))
        return call_id

    # -- sub-channel 1 -------------------------------------------------------------
    async def on_session_bytes(self, payload):
        if self.side is not None:
            await self.forward(payload)
            return
        if self.session_head is None:
            return  # answered without accepting: later bytes go nowhere
        self.session_head += payload
        end = head_end(self.session_head)
        if end < 0:
            if len(self.session_head) > HEAD_MAX:
                raise ProtocolError("session request too long")
            return
        head, rest = bytes(self.session_head[:end]), bytes(self.session_head[end:])
        self.session_head = None
        if self.relay.open_session(self, head) and rest:
            await self.forward(rest)

    async def forward(self, data):
        side = self.side
        if side.peer is None:
            side.pending += data
            if len(side.pending) > PENDING_SESSION_LIMIT:
                raise ProtocolError("too much session data before the peer came")
            return
        partner = side.peer.conn
        partner.send(SUB_SESSION, data)
        while not partner.drained.is_set() and not partner.closed and not self.closed:
            await partner.drained.wait()

    # -- sub-channel 2 -------------------------------------------------------------
    def on_named_message(self, payload):
        name, data = parse_named_message(payload)
        self.relay.messages.append({"conn": self.id, "name": name, "data": data})
        self.relay.record("message", conn=self.id, name=name, data=data)
        if name == b"software_type":
            try:
                self.role = Packet(data).pop_string().decode("latin-1")
            except PacketError:
                pass

    # -- sub-channel 3 -------------------------------------------------------------
    def on_download_packet(self, payload):
        packet = Packet(payload)
        word = packet.pop_string()
        name = packet.pop_string()
        self.relay.record("download_" + word.decode("latin-1"), conn=self.id, file=name)
        if word == b"download":
            self.stop_download(name)
            task = asyncio.ensure_future(self.serve_download(name))
            self.downloads[name] = task
        elif word == b"cancel":
            self.stop_download(name)

    def stop_download(self, name):
        task = self.downloads.pop(name, None)
        if task is not None:
            task.cancel()

    async def serve_download(self, name):
        content = self.relay.download_content(name)
        if content is None:
            self.send(SUB_DOWNLOADS, Packet().push_string(b"File not found").push_string(name)
                      .push_string(b"error").data)
            self.downloads.pop(name, None)
            self.relay.record("download_served", conn=self.id, file=name, bytes=0, outcome="not found")
            return
        settings = self.relay.settings
        served = 0
        outcome = "cancelled"
        try:
            block = max(1, settings.block_size)
            while served < len(content):
                end = min(len(content), served + block)
                hold = settings.download_hold
                if hold is not None and served >= hold:
                    self.relay.record("download_held", conn=self.id, file=name, bytes=served)
                    await self.relay.download_release.wait()
                    continue
                if hold is not None:
                    end = min(end, hold)
                self.send(SUB_DOWNLOADS, download_block(name, content[served:end]))
                served = end
                await asyncio.sleep(settings.download_pace)
            self.send(SUB_DOWNLOADS, Packet().push_string(name).push_string(b"complete").data)
            outcome = "complete"
            self.downloads.pop(name, None)
        finally:
            if outcome != "complete" and self.closed:
                outcome = "closed"
            self.relay.record("download_served", conn=self.id, file=name, bytes=served, outcome=outcome)

    # -- end ---------------------------------------------------------------------
    def reset(self, reason):
        """Ends the connection with a TCP reset instead of an orderly end."""
        if not self.closed:
            self.writer.transport.abort()
            self.close(reason)

    def close(self, reason):
        if self.closed:
            return
        self.closed = True
        self.drained.set()  # wakes a sender that waits for this side to drain
        self.relay.record("closed", conn=self.id, reason=reason)
        for task in self.tasks:
            if task is not asyncio.current_task():
                task.cancel()
        for task in self.downloads.values():
            task.cancel()
        self.downloads.clear()
        self.writer.close()
        self.relay.forget(self)


class Relay:
    def __init__(self, settings=None):
        self.settings = settings or Settings()
        self.connections = {}
        self.sessions = []
        self.log = []
        self.messages = []
        self.changed = asyncio.Condition()
        self.download_release = asyncio.Event()  # set: no download waits on a hold
        self.next_conn = 1
        self.next_session = 1
        self.servers = []
        self.handlers = set()

    # -- log ---------------------------------------------------------------------
    def record(self, kind, **fields):
        entry = {"seq": len(self.log) + 1, "time": time.monotonic(), "kind": kind}
        entry.update(jsonable(fields))
        self.log.append(entry)
        asyncio.ensure_future(self.notify())

    async def notify(self):
        async with self.changed:
            self.changed.notify_all()

    async def wait_for(self, kind, count, timeout):
        def matches():
            return [e for e in self.log if e["kind"] == kind]
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(lambda: len(matches()) >= count),
                                   timeout)
        return matches()[count - 1]

    # -- listening ---------------------------------------------------------------
    async def listen(self, host, port, handler=None, tls=None, front="mux"):
        """Listens for multiplexer connections (or for the handler's); returns the port."""
        if handler is None:
            async def handler(reader, writer):
                peer = writer.get_extra_info("peername")
                await self.serve(self.new_connection(reader, writer,
                                                     "%s:%d" % tuple(peer[:2]), front))
        server = await asyncio.start_server(handler, host, port, ssl=tls)
        self.servers.append(server)
        return server.sockets[0].getsockname()[1]

    def new_connection(self, reader, writer, peer, front="mux"):
        """A multiplexer connection over any byte stream (a socket, TLS, a tunnel)."""
        conn = Connection(self, reader, writer, self.next_conn)
        self.next_conn += 1
        self.connections[conn.id] = conn
        self.record("connected", conn=conn.id, peer=peer, front=front)
        return conn

    async def serve(self, conn):
        if conn.closed:
            return  # its stream ended before it ran
        conn.tasks = [asyncio.ensure_future(conn.write_loop()),
                      asyncio.ensure_future(conn.keepalive_loop())]
        self.handlers.add(asyncio.current_task())
        try:
            await conn.read_loop()
        except asyncio.CancelledError:
            pass  # the relay is shutting down
        finally:
            self.handlers.discard(asyncio.current_task())
            conn.close("end of stream")

    def forget(self, conn):
        self.connections.pop(conn.id, None)
        side = conn.side
        conn.side = None
        if side is None:
            return
        for session in self.sessions:
            if side in session.sides:
                session.sides.remove(side)
        if side.peer is not None:
            partner = side.peer
            side.peer = None
            partner.peer = None
            partner.conn.close("peer gone")

    def close(self):
        for conn in list(self.connections.values()):
            conn.close("relay stopped")
        for server in self.servers:
            server.close()

    async def shutdown(self):
        self.close()
        handlers = list(self.handlers)
        for task in handlers:
            task.cancel()
        await asyncio.gather(*handlers, return_exceptions=True)
        for server in self.servers:
            await server.wait_closed()

    # -- handshake ---------------------------------------------------------------
    def handshake_reply(self):
        mode, arg = self.settings.handshake
        extra = self.settings.handshake_headers
        if mode == "silent":
            return None
        if mode == "ok":
            return response_head(200, "OK", [("Protocol", "ORXMUX")] + extra)
        if mode == "lowercase":
            return response_head(200, "OK", [("protocol", "ORXMUX")] + extra)
        if mode == "noprotocol":
            return response_head(200, "OK", extra)
        if mode == "protocol":
            return response_head(200, "OK", [("Protocol", arg)] + extra)
        if mode == "status":
            return response_head(int(arg), "Refused", [("Protocol", "ORXMUX")] + extra)
        raise ValueError(mode)

    # -- control methods -----------------------------------------------------------
    def answer(self, conn, method, args):
        """The reply packet to a control call, or None for no reply."""
        behaviour = self.settings.results.get(method)
        if behaviour is not None:
            kind, arg = behaviour
            if kind == "noreply":
                return None
            if kind == "fail":
                return control.reply_failed(arg)
            if kind == "kind":
                return control.reply_kind_only(arg)
            if kind == "values":
                return control.reply_values(method, arg)
            if kind == "raw":
                return arg
        if method not in control.METHODS:
            return control.reply_failed(control.UNKNOWN_METHOD_CODE)
        handler = getattr(self, "method_%d" % method, None)
        return handler(conn, *args) if handler else control.reply_done()

    def method_8(self, conn):
        conn.challenge = secrets.token_hex(8).encode("ascii")
        return control.reply_values(8, [conn.challenge])

    def method_9(self, conn, user, digest):
        settings = self.settings
        if settings.login_user is None:
            return control.reply_done()
        expected = None
        if conn.challenge is not None:
            expected = hashlib.md5(settings.login_password + conn.challenge).digest()
        conn.challenge = None
        if user == settings.login_user and digest == expected:
            return control.reply_done()
        return control.reply_failed(8)

    def method_10(self, conn):
        return control.reply_values(10, [self.settings.login_required])

    def method_11(self, conn):
        number = self.next_session
        self.next_session += 1
        first_port = 20000 + 2 * number
        session = Session(b"%d:%d" % (number, first_port), secrets.token_hex(8).encode(),
                          first_port, first_port + 1)
        self.sessions.append(session)
        conn.role = "desk"
        return control.reply_values(11, [{
            "first_port": session.first_port, "last_port": session.last_port,
            "session_id": session.session_id, "session_key": session.session_key}])

    def method_21(self, conn, session_id):
        conn.role = "desk"
        return control.reply_done()

    def method_27(self, conn):
        return control.reply_values(27, [self.settings.additional_servers])

    def method_29(self, conn):
        return control.reply_values(29, [self.settings.server_plugins])

    def method_30(self, conn, number, session_id, session_key):
        if conn.role is None:
            conn.role = "client"
        return control.reply_done()

    # -- sessions ------------------------------------------------------------------
    def add_session(self, first_port, last_port, session_id, session_key):
        session = Session(session_id, session_key, first_port, last_port)
        self.sessions.append(session)
        return session

    def find_session(self, session_id, port):
        for session in self.sessions:
            if session_id is not None and session.session_id == session_id:
                return session
            if session_id is None and port is not None and \
                    session.first_port <= port <= session.last_port:
                return session
        return None

    def open_session(self, conn, head):
        """Answers a session request; True when the stream was accepted."""
        first_line, headers = parse_head(head)
        session_id = header_value(headers, "ID")
        key = header_value(headers, "Key")
        port_text = header_value(headers, "Port")
        entry = {"conn": conn.id, "request": head, "role": conn.role}
        mode, arg = self.settings.session_mode
        if first_line.encode("latin-1") != SESSION_REQUEST_LINE:
            return self.refuse_session(conn, entry, 400, "Bad Request")
        if mode == "noreply":
            self.record("session_request", outcome="noreply", **entry)
            return False
        if mode == "refuse":
            return self.refuse_session(conn, entry, arg[0], arg[1])
        if mode == "redirect":
            self.record("session_request", outcome="redirect", location=arg, **entry)
            conn.send(SUB_SESSION, response_head(302, "Found", [("Location", arg)]))
            return False
        sid = url_decode(session_id) if session_id and key else None
        port = atoi(port_text.encode("latin-1")) if port_text is not None else None
        session = self.find_session(sid, port)
        digest = url_decode(key) if sid is not None else None
        if session is None:
            if not self.settings.auto_sessions or (sid is None and port is None):
                return self.refuse_session(conn, entry, 404, "Session not found")
            session = Session(sid, None, port or 0, port or 0, digest)
            self.sessions.append(session)
        if sid is not None and not self.key_matches(session, digest):
            return self.refuse_session(conn, entry, 403, "Wrong key")
        return self.attach(conn, session, entry)

    def key_matches(self, session, digest):
        if session.session_key is not None:
            return digest == key_digest(session.session_key, self.settings.key_suffix)
        if session.digest is None:
            session.digest = digest
        return digest == session.digest

    def refuse_session(self, conn, entry, status, reason):
        self.record("session_request", outcome="refused", status=status, reason=reason, **entry)
        conn.send(SUB_SESSION, response_head(status, reason))
        return False

    def attach(self, conn, session, entry):
        role = conn.role
        if len(session.sides) >= 2:
            stale = [s for s in session.sides if role is not None and s.role == role]
            if not stale:
                return self.refuse_session(conn, entry, 409, "Session full")
            stale[0].conn.close("replaced")
        side = Side(conn, role)
        conn.side = side
        session.sides.append(side)
        self.record("session_request", outcome="accepted", session=session.session_id, **entry)
        conn.send(SUB_SESSION, response_head(200, "OK"))
        waiting = [s for s in session.sides if s is not side and s.peer is None]
        if waiting:
            other = waiting[0]
            side.peer, other.peer = other, side
            self.record("paired", session=session.session_id, conns=[other.conn.id, conn.id])
            if other.pending:
                conn.send(SUB_SESSION, bytes(other.pending))
                other.pending.clear()
        return True

    # -- downloads -----------------------------------------------------------------
    def download_content(self, name):
        folder = self.settings.download_dir
        if folder is None or not safe_file_name(name):
            return None
        root = os.path.realpath(folder)
        path = os.path.realpath(os.path.join(root, name.decode("latin-1")))
        if os.path.dirname(path) != root or not os.path.isfile(path):
            return None  # links that lead out of the folder are not served either
        with open(path, "rb") as handle:
            return handle.read()

    # -- choosing connections ------------------------------------------------------
    def select(self, who):
        live = [c for c in self.connections.values() if not c.closed]
        if who == "all":
            return live
        if who in ("desk", "client"):
            matching = [c for c in live if c.role == who]
            return matching[-1:]
        if who == "random":
            paired = [c for c in live if c.side is not None and c.side.peer is not None]
            pool = paired or live
            return [self.settings.rng.choice(pool)] if pool else []
        return [c for c in live if c.id == who]


def safe_file_name(name):
    """Only plain names inside the download folder: no separators, no dot names."""
    return bool(name) and b"/" not in name and b"\\" not in name and b"\x00" not in name \
        and name not in (b".", b"..")
