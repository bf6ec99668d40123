"""A datagram endpoint that reads every datagram waiting at each readable, for the UDP
fronts of the test relay.

asyncio's own datagram transport reads one datagram per event-loop pass, which bounds a
peer to a few thousand datagrams a second, well below what the program sends over
loopback. This one takes the same protocol (connection_made, datagram_received,
error_received, connection_lost) and drains the socket until it would block, so the
protocol sees a burst in arrival order within one pass. Sends that would block wait in
order until the socket is writable again.
"""

import asyncio
import collections
import socket

BUFFER = 4 * 1024 * 1024
MAX_DATAGRAM = 65536
# Datagrams read per readable at most, so one busy socket cannot starve the loop.
MAX_PER_PASS = 1024


class DrainingTransport(asyncio.DatagramTransport):
    def __init__(self, loop, sock, protocol, remote):
        super().__init__()
        self._loop = loop
        self._sock = sock
        self._protocol = protocol
        self._remote = remote
        self._waiting = collections.deque()   # (data, address) that would have blocked
        self._closing = False
        self._extra = {"socket": sock, "sockname": sock.getsockname(), "peername": remote}
        loop.add_reader(sock.fileno(), self._read_ready)

    def get_extra_info(self, name, default=None):
        return self._extra.get(name, default)

    def is_closing(self):
        return self._closing

    def close(self):
        if self._closing:
            return
        self._closing = True
        self._loop.remove_reader(self._sock.fileno())
        self._loop.remove_writer(self._sock.fileno())
        self._waiting.clear()
        self._loop.call_soon(self._finish)

    def abort(self):
        self.close()

    def _finish(self):
        try:
            self._protocol.connection_lost(None)
        finally:
            self._sock.close()

    def sendto(self, data, addr=None):
        if self._closing:
            return
        if addr is None:
            addr = self._remote
        if self._waiting:
            self._waiting.append((bytes(data), addr))
            return
        if not self._send_one(data, addr):
            self._waiting.append((bytes(data), addr))
            self._loop.add_writer(self._sock.fileno(), self._write_ready)

    def get_write_buffer_size(self):
        return sum(len(data) for data, _ in self._waiting)

    def _send_one(self, data, addr):
        """False when the socket would block; errors go to the protocol, as asyncio does."""
        try:
            if self._remote is not None:
                self._sock.send(data)
            else:
                self._sock.sendto(data, addr)
        except (BlockingIOError, InterruptedError):
            return False
        except OSError as exc:
            self._protocol.error_received(exc)
        return True

    def _write_ready(self):
        while self._waiting and not self._closing:
            data, addr = self._waiting[0]
            if not self._send_one(data, addr):
                return
            self._waiting.popleft()
        self._loop.remove_writer(self._sock.fileno())

    def _read_ready(self):
        for _ in range(MAX_PER_PASS):
            if self._closing:
                return
            try:
                data, addr = self._sock.recvfrom(MAX_DATAGRAM)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as exc:
                self._protocol.error_received(exc)
                continue
            self._protocol.datagram_received(data, addr)


async def open_endpoint(protocol_factory, local_addr=None, remote_addr=None):
    """Like loop.create_datagram_endpoint (IPv4), with reads drained per readable and
    the socket's buffers widened; returns (transport, protocol)."""
    loop = asyncio.get_running_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.setblocking(False)
        for option in (socket.SO_RCVBUF, socket.SO_SNDBUF):
            try:
                sock.setsockopt(socket.SOL_SOCKET, option, BUFFER)
            except OSError:
                pass  # a smaller buffer only means more loss under bursts
        if local_addr is not None:
            sock.bind(local_addr)
        if remote_addr is not None:
            sock.connect(remote_addr)
        protocol = protocol_factory()
        transport = DrainingTransport(loop, sock, protocol, remote_addr)
    except BaseException:
        sock.close()
        raise
    protocol.connection_made(transport)
    return transport, protocol
