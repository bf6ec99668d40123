"""The reliable-UDP front: the program's own reliable, ordered stream on top of UDP, written
from the datagram layouts alone. Each connection's bytes feed a multiplexer connection of
the relay, as a TCP connection's would.

A datagram is a packet (values appended at the end, read back from the end):
  control: [address: uint32 address, ushort port (SYN and SYN+ACK only)], int64 id,
           int32 flags, int32 kind 0
  data:    payload bytes, NACK list, ACK list, int64 seq, int64 id, int32 flags 0, kind 0
  a range list: its ranges from the highest to the lowest, each int64 first then int64
  last, then their count (uint32).
flags: SYN 1, ACK 2, RST 4. A seq below 0 carries acknowledgements only.

As the receiver: a SYN with a new id is answered SYN+ACK (carrying the address it came
from) and opens a connection; a SYN with an id in use gets SYN+RST; RST from the peer
ends the connection; data for no connection gets RST. Data: ACK ranges remove what they
name from what we wait to have acknowledged, NACK ranges are resent (each at most once per
datagram, at most 64), data at the expected number is delivered with whatever waited
behind it, data ahead is held (at most 65,536 ahead) and the gap from the expected number
(at most 20 numbers) is reported missing.

As the sender (so the program's receiver is tested too): the relay's bytes go out in
datagrams of at most UDP_PAYLOAD bytes, at most WINDOW unacknowledged; our reports say
everything below the expected number and the held runs; a report goes on its own after
ACK_DELAY seconds (again every ACK_DELAY while a gap stays open, naming it missing again),
every ACK_EVERY arrivals, or at once when an arrival shows a number missing that no arrival
showed before; the oldest unacknowledged datagrams are
resent after FIRST_RESEND seconds, with back-off; a connection silent for GIVE_UP seconds
ends.

Control commands ("udp ..." in controlport.py) make it refuse (SYN+RST) or ignore the next
SYNs, or send a SYN of its own. Every control datagram in or out goes to the call log
("udp_in", "udp_out": flags, id, peer).
"""

import asyncio
import random

from . import datagrams
from .codec import Packet, PacketError
from .tunnel import Upstream  # the program's bytes, as the multiplexer connection reads them

SYN, ACK, RST = 1, 2, 4
SYN_ACK, SYN_RST = SYN | ACK, SYN | RST
CONTROL_NAMES = {SYN: "SYN", SYN_ACK: "SYN+ACK", SYN_RST: "SYN+RST", RST: "RST"}

UDP_PAYLOAD = 1000
WINDOW = 256
MAX_RANGES = 4
ACK_DELAY = 0.2
ACK_EVERY = 16
FIRST_RESEND = 1.0
MAX_RESEND_WAIT = 8.0
RESENT_PER_TIMER = 16
RESENT_PER_DATAGRAM = 64
GIVE_UP = 30.0
TICK = 0.05
MAX_AHEAD = 65536
GAP_MARKED = 20
SEND_HIGH_WATER = 1024 * 1024


class UdpSettings:
    """What the front answers; changed by the "udp" control commands."""

    def __init__(self):
        self.refuse = 0   # the next N SYNs get SYN+RST
        self.ignore = 0   # the next N SYNs get nothing


def settings_of(relay):
    if getattr(relay, "udp_settings", None) is None:
        relay.udp_settings = UdpSettings()
    return relay.udp_settings


async def open_front(front, relay, host, port, args):
    # Every waiting datagram is read per pass: one per pass made this front the bound.
    transport, endpoint = await datagrams.open_endpoint(
        lambda: Endpoint(relay, front.name), local_addr=(host, port))
    relay.udp_front = endpoint
    return transport.get_extra_info("sockname")[1]


# -- the datagram layouts ---------------------------------------------------------------
def address_of(host, port):
    a, b, c, d = (int(part) for part in host.split("."))
    return (a << 24 | b << 16 | c << 8 | d), port


def control(id_, flags, address=None):
    packet = Packet()
    if address is not None:
        packet.push_uint(address[0]).push_ushort(address[1])
    return bytes(packet.push_int64(id_).push_int(flags).push_int(0))


def push_ranges(packet, ranges):
    for first, last in reversed(ranges):
        packet.push_int64(first).push_int64(last)
    packet.push_uint(len(ranges))


def pop_ranges(packet):
    count = packet.pop_uint()
    if count > len(packet) // 2:
        raise PacketError("range count larger than the datagram")
    ranges = []
    for _ in range(count):
        last = packet.pop_int64()
        first = packet.pop_int64()
        if first > last:
            raise PacketError("inverted range")
        ranges.append((first, last))
    return ranges


def data_datagram(id_, seq, payload, acks, nacks):
    packet = Packet(payload)
    push_ranges(packet, nacks)
    push_ranges(packet, acks)
    return bytes(packet.push_int64(seq).push_int64(id_).push_int(0).push_int(0))


def runs_of(numbers):
    """Sorted numbers as inclusive runs."""
    runs = []
    for number in numbers:
        if runs and runs[-1][1] + 1 == number:
            runs[-1][1] = number
        else:
            runs.append([number, number])
    return [tuple(run) for run in runs]


# -- one connection ---------------------------------------------------------------------
class UdpStream:
    """The relay's side of the stream (what a multiplexer connection writes to)."""

    class Transport:
        def __init__(self, conn):
            self.conn = conn

        def abort(self):
            self.conn.end("reset by the relay", send_rst=True)

    def __init__(self, conn):
        self.conn = conn
        self.transport = UdpStream.Transport(conn)
        self.room = asyncio.Event()
        self.room.set()

    def write(self, data):
        self.conn.queue_bytes(data)

    async def drain(self):
        while self.conn.queued_bytes > SEND_HIGH_WATER and not self.conn.ended:
            self.room.clear()
            await self.room.wait()

    def close(self):
        self.conn.end("closed by the relay", send_rst=True)

    def get_extra_info(self, name, default=None):
        return "%s:%d" % self.conn.peer if name == "peername" else default


class Connection:
    def __init__(self, endpoint, id_, peer):
        self.endpoint = endpoint
        self.id = id_
        self.peer = peer
        self.ended = False
        # sending
        self.next_seq = 0
        self.unacked = {}          # seq -> payload
        self.pending = bytearray()  # relay bytes not yet in a datagram
        self.queued_bytes = 0
        self.unanswered_since = None
        self.resend_at = 0.0
        self.resend_wait = FIRST_RESEND
        # receiving
        self.expected = 0
        self.held = {}             # seq -> payload, ahead of expected
        self.nacks = set()
        self.highest_seen_missing = -1
        self.report_owed = False
        self.report_owed_since = None
        self.arrivals = 0
        self.upstream = Upstream()
        self.stream = UdpStream(self)
        relay = endpoint.relay
        self.mux = relay.new_connection(self.upstream, self.stream, "%s:%d" % peer, endpoint.front)
        self.task = asyncio.ensure_future(relay.serve(self.mux))

    # -- out --------------------------------------------------------------------------
    def queue_bytes(self, data):
        if self.ended:
            return
        self.pending += data
        self.queued_bytes += len(data)
        self.pump()

    def pump(self):
        while self.pending and len(self.unacked) < WINDOW and not self.ended:
            piece = bytes(self.pending[:UDP_PAYLOAD])
            del self.pending[:len(piece)]
            self.queued_bytes -= len(piece)
            seq = self.next_seq
            self.next_seq += 1
            self.unacked[seq] = piece
            self.send_data(seq, piece)
        if self.queued_bytes <= SEND_HIGH_WATER:
            self.stream.room.set()

    def report_lists(self):
        acks = []
        if self.expected > 0:
            acks.append((0, self.expected - 1))
        acks += runs_of(sorted(self.held))[:MAX_RANGES - len(acks)]
        nack_runs = runs_of(sorted(self.nacks))
        for first, last in nack_runs[:MAX_RANGES]:
            self.nacks.difference_update(range(first, last + 1))
        self.report_owed = False
        self.report_owed_since = None
        self.arrivals = 0
        return acks, nack_runs[:MAX_RANGES]

    def send_data(self, seq, payload):
        acks, nacks = self.report_lists()
        self.endpoint.send(data_datagram(self.id, seq, payload, acks, nacks), self.peer)

    def send_report(self):
        self.send_data(-1, b"")

    # -- in ---------------------------------------------------------------------------
    def on_data(self, packet):
        seq = packet.pop_int64()
        acks = pop_ranges(packet)
        nacks = pop_ranges(packet)
        payload = bytes(packet.data)
        freed = False
        for first, last in acks:
            for number in [n for n in self.unacked if first <= n <= last]:
                del self.unacked[number]
                freed = True
        if freed:
            self.unanswered_since = None
            self.resend_wait = FIRST_RESEND
        resent = set()
        for first, last in nacks:
            for number in sorted(n for n in self.unacked if first <= n <= last):
                if number in resent or len(resent) >= RESENT_PER_DATAGRAM:
                    continue
                resent.add(number)
                self.send_data(number, self.unacked[number])
        news = False  # this arrival shows a number missing that none showed before
        if seq >= 0:
            self.report_owed = True
            self.arrivals += 1
            if seq == self.expected:
                self.deliver(payload)
            elif seq > self.expected and seq not in self.held and seq - self.expected <= MAX_AHEAD:
                self.held[seq] = payload
                self.nacks.discard(seq)
                self.nacks.update(range(self.expected, min(seq - 1, self.expected + GAP_MARKED - 1) + 1))
                if seq - 1 > self.highest_seen_missing and seq - 1 not in self.held:
                    self.highest_seen_missing = seq - 1
                    news = True
            if (self.arrivals >= ACK_EVERY or news) and not self.ended:
                self.send_report()
        if freed:
            self.pump()

    def deliver(self, payload):
        self.nacks.discard(self.expected)
        while True:
            self.expected += 1
            if payload:
                self.upstream.feed(payload)
            if self.expected not in self.held:
                return
            payload = self.held.pop(self.expected)
            self.nacks.discard(self.expected)

    # -- time -------------------------------------------------------------------------
    def on_tick(self, now):
        # While a gap stays open the report repeats, naming the gap missing again.
        if self.report_owed or self.held:
            if self.report_owed_since is None:
                self.report_owed_since = now
            elif now - self.report_owed_since >= ACK_DELAY:
                if self.held:
                    gap_end = min(min(self.held) - 1, self.expected + GAP_MARKED - 1)
                    self.nacks.update(range(self.expected, gap_end + 1))
                self.send_report()
        if not self.unacked:
            self.unanswered_since = None
            self.resend_wait = FIRST_RESEND
            return
        if self.unanswered_since is None:
            self.unanswered_since = now
            self.resend_at = now + self.resend_wait
            return
        if now - self.unanswered_since >= GIVE_UP:
            self.end("nothing acknowledged for %d s" % GIVE_UP, send_rst=True)
            return
        if now >= self.resend_at:
            for seq in sorted(self.unacked)[:RESENT_PER_TIMER]:
                self.send_data(seq, self.unacked[seq])
            self.resend_wait = min(self.resend_wait * 2, MAX_RESEND_WAIT)
            self.resend_at = now + self.resend_wait

    def end(self, reason, send_rst=False):
        if self.ended:
            return
        self.ended = True
        if send_rst:
            self.endpoint.send_control(self.id, RST, self.peer)
        self.endpoint.forget(self, reason)
        self.upstream.feed_eof()
        self.stream.room.set()


# -- the socket -------------------------------------------------------------------------
class Endpoint(asyncio.DatagramProtocol):
    def __init__(self, relay, front):
        self.relay = relay
        self.front = front
        self.transport = None
        self.connections = {}   # id -> Connection
        self.probes = set()     # ids of our own SYNs ("udp syn")
        self.ticker = None

    def connection_made(self, transport):
        self.transport = transport
        self.ticker = asyncio.ensure_future(self.tick_loop())

    def connection_lost(self, exc):
        if self.ticker is not None:
            self.ticker.cancel()

    async def tick_loop(self):
        loop = asyncio.get_running_loop()
        while True:
            await asyncio.sleep(TICK)
            now = loop.time()
            for conn in list(self.connections.values()):
                conn.on_tick(now)

    def send(self, datagram, peer):
        if self.transport is not None and not self.transport.is_closing():
            self.transport.sendto(datagram, peer)

    def send_control(self, id_, flags, peer, address=None):
        self.relay.record("udp_out", flags=CONTROL_NAMES.get(flags, flags), id=id_,
                          peer="%s:%d" % peer)
        self.send(control(id_, flags, address), peer)

    def forget(self, conn, reason):
        if self.connections.get(conn.id) is conn:
            del self.connections[conn.id]
        self.relay.record("udp_closed", id=conn.id, peer="%s:%d" % conn.peer, reason=reason)
        conn.mux.close(reason)

    def syn(self, port, id_=None):
        """Sends a SYN of our own to the port on loopback (a connection nobody asked for)."""
        if id_ is None:
            id_ = random.getrandbits(63)
        peer = ("127.0.0.1", port)
        self.probes.add(id_)
        self.send_control(id_, SYN, peer, address_of(*peer))
        return id_

    def datagram_received(self, data, addr):
        peer = (addr[0], addr[1])
        try:
            packet = Packet(data)
            if packet.pop_int() != 0:
                return
            flags = packet.pop_int()
            id_ = packet.pop_int64()
            if flags != 0:
                self.on_control(packet, flags, id_, peer)
                return
            conn = self.connections.get(id_)
            if conn is None or conn.peer != peer:
                self.send_control(id_, RST, peer)
                return
            conn.on_data(packet)
        except PacketError as error:
            self.relay.record("udp_malformed", peer="%s:%d" % peer, text=str(error))

    def on_control(self, packet, flags, id_, peer):
        self.relay.record("udp_in", flags=CONTROL_NAMES.get(flags, flags), id=id_,
                          peer="%s:%d" % peer)
        settings = settings_of(self.relay)
        if flags == SYN:
            if settings.ignore > 0:
                settings.ignore -= 1
                return
            if settings.refuse > 0 or id_ in self.connections:
                settings.refuse = max(0, settings.refuse - 1)
                self.send_control(id_, SYN_RST, peer)
                return
            packet.pop_ushort()
            packet.pop_uint()  # our address as the peer sees it
            self.send_control(id_, SYN_ACK, peer, address_of(*peer))
            self.connections[id_] = Connection(self, id_, peer)
        elif flags == RST:
            conn = self.connections.get(id_)
            if conn is not None and conn.peer == peer:
                conn.end("reset by the peer")
        elif flags == SYN_ACK:
            # Our probes only look at the answer; anything else is no attempt of ours.
            if id_ not in self.probes:
                self.send_control(id_, RST, peer)
        elif flags & RST == 0 and flags != SYN_RST:
            self.send_control(id_, RST, peer)

    def describe(self):
        return [{"id": c.id, "peer": "%s:%d" % c.peer, "conn": c.mux.id, "expected": c.expected,
                 "next_seq": c.next_seq, "unacked": len(c.unacked)}
                for c in self.connections.values()]
