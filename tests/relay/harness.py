"""Helpers for the relay's own tests: an in-process relay and a scripted program side."""

import asyncio
import json
from types import SimpleNamespace

from tests.relay.controlport import ControlPort
from tests.relay.fronts import FRONTS
from tests.relay.framing import (MUX_REQUEST, MuxDecoder, LengthLineDecoder, head_end,
                                 mux_frame, length_line, call_text)
from tests.relay.server import Relay, Settings

STEP = 5.0  # generous bound for any single expected event


class InProcessRelay:
    def __init__(self, **settings):
        self.relay = Relay(Settings(**settings))
        self.stopped = asyncio.Event()
        self.servers = []

    async def start(self):
        self.mux_port = await self.relay.listen("127.0.0.1", 0)
        control = ControlPort(self.relay, self.stopped)
        server = await asyncio.start_server(control.serve, "127.0.0.1", 0)
        self.servers.append(server)
        self.control_port = server.sockets[0].getsockname()[1]
        self.control = await ControlClient.connect(self.control_port)
        return self

    async def open_front(self, name, cert=None, key=None):
        """Opens one of the optional fronts (fronts.FRONTS) on a free port; returns it."""
        front = next(f for f in FRONTS if f.name == name)
        port = await front.open(self.relay, "127.0.0.1", 0, SimpleNamespace(cert=cert, key=key))
        setattr(self, name + "_port", port)
        return port

    async def stop(self):
        await self.control.close()
        for server in self.servers:
            server.close()
        await self.relay.shutdown()
        for server in self.servers:
            await server.wait_closed()


class ControlClient:
    @classmethod
    async def connect(cls, port):
        client = cls()
        client.reader, client.writer = await asyncio.open_connection("127.0.0.1", port)
        return client

    async def command(self, line):
        """Returns the JSON value of an "ok" reply; raises on "error"."""
        self.writer.write(line.encode("utf-8") + b"\n")
        reply = (await asyncio.wait_for(self.reader.readline(), 3 * STEP)).decode().strip()
        word, _, value = reply.partition(" ")
        if word != "ok":
            raise AssertionError("relay refused %r: %s" % (line, reply))
        return json.loads(value) if value else None

    async def close(self):
        self.writer.close()


class ProgramSide:
    """Speaks the program's half of the multiplexer, byte by byte."""

    def __init__(self):
        self.mux = MuxDecoder()
        self.control_in = LengthLineDecoder()
        self.frames = []
        self.pending_control = []
        self.next_id = 1

    @classmethod
    async def connect(cls, port, handshake=True):
        side = cls()
        side.reader, side.writer = await asyncio.open_connection("127.0.0.1", port)
        if handshake:
            side.writer.write(MUX_REQUEST)
            side.reply_head = await side.read_head()
        return side

    async def read_head(self):
        buffer = bytearray()
        while head_end(buffer) < 0:
            data = await asyncio.wait_for(self.reader.read(4096), STEP)
            if not data:
                raise ConnectionError("closed during the head")
            buffer += data
        end = head_end(buffer)
        self.frames += self.mux.feed(bytes(buffer[end:]))
        return bytes(buffer[:end])

    def send(self, subchannel, payload):
        self.writer.write(mux_frame(subchannel, payload))

    def call(self, text):
        call_id = self.next_id
        self.next_id += 1
        self.send(0, length_line(call_text(call_id, text)))
        return call_id

    async def next_frame(self, subchannel):
        while True:
            for index, (sub, payload) in enumerate(self.frames):
                if sub == subchannel:
                    del self.frames[index]
                    return payload
            data = await asyncio.wait_for(self.reader.read(65536), STEP)
            if not data:
                raise ConnectionError("closed")
            self.frames += self.mux.feed(data)

    async def next_control(self, skip_keepalives=True):
        while True:
            while not self.pending_control:
                self.pending_control += self.control_in.feed(await self.next_frame(0))
            while self.pending_control:
                message = self.pending_control.pop(0)
                if not (skip_keepalives and message == b"result 0\n"):
                    return message

    async def session_bytes(self, count):
        data = b""
        while len(data) < count:
            data += await self.next_frame(1)
        return data

    async def closed_by_relay(self):
        """True when the relay ends the connection within the bound."""
        try:
            while True:
                data = await asyncio.wait_for(self.reader.read(65536), STEP)
                if not data:
                    return True
                self.frames += self.mux.feed(data)
        except asyncio.TimeoutError:
            return False
        except ConnectionError:
            return True

    def close(self):
        self.writer.close()
