"""The reliable-UDP front against datagrams made by hand."""

import asyncio
import unittest

from tests.relay.codec import Packet
from tests.relay.framing import MUX_REQUEST
from tests.relay.harness import InProcessRelay, STEP
from tests.relay.udpfront import (SYN, SYN_ACK, SYN_RST, RST, control, data_datagram, address_of,
                                  pop_ranges)

HANDSHAKE_REPLY = b"HTTP/1.0 200 OK\r\nProtocol: ORXMUX\r\n\r\n"


class Client(asyncio.DatagramProtocol):
    def __init__(self):
        self.received = asyncio.Queue()

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.received.put_nowait(data)

    async def next(self):
        """The next datagram as (flags, id, packet holding the rest)."""
        packet = Packet(await asyncio.wait_for(self.received.get(), STEP))
        if packet.pop_int() != 0:
            raise AssertionError("kind is not 0")
        flags = packet.pop_int()
        return flags, packet.pop_int64(), packet


class UdpFront(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.relay = await InProcessRelay(seed=3, keepalive=10).start()
        self.port = await self.relay.open_front("udp")
        loop = asyncio.get_running_loop()
        self.transport, self.client = await loop.create_datagram_endpoint(
            Client, remote_addr=("127.0.0.1", self.port))
        self.me = self.transport.get_extra_info("sockname")[:2]

    async def asyncTearDown(self):
        self.transport.close()
        await self.relay.stop()

    def send(self, datagram):
        self.transport.sendto(datagram)

    async def test_handshake_then_the_multiplexer_answers_in_order(self):
        self.send(control(77, SYN, address_of("127.0.0.1", self.port)))
        flags, id_, packet = await self.client.next()
        self.assertEqual((flags, id_), (SYN_ACK, 77))
        self.assertEqual(packet.pop_ushort(), self.me[1])
        self.assertEqual(packet.pop_uint(), address_of(*self.me)[0])
        self.send(data_datagram(77, 0, MUX_REQUEST, [], []))
        reply = b""
        acked = False
        while len(reply) < len(HANDSHAKE_REPLY):
            flags, id_, packet = await self.client.next()
            self.assertEqual((flags, id_), (0, 77))
            seq = packet.pop_int64()
            acked = acked or (0, 0) in pop_ranges(packet)
            pop_ranges(packet)
            if seq >= 0:
                reply += bytes(packet.data)
        self.assertEqual(reply, HANDSHAKE_REPLY)
        self.assertTrue(acked)
        entry = await self.relay.relay.wait_for("connected", 1, STEP)
        self.assertEqual(entry["front"], "udp")

        # The same id again is refused; an RST ends the connection.
        self.send(control(77, SYN, address_of("127.0.0.1", self.port)))
        while (await self.client.next())[0] != SYN_RST:
            pass
        self.send(control(77, RST))
        entry = await self.relay.relay.wait_for("udp_closed", 1, STEP)
        self.assertEqual(entry["reason"], "reset by the peer")

    async def test_refused_ignored_stray_and_malformed_datagrams(self):
        await self.relay.control.command("udp ignore 1")
        await self.relay.control.command("udp refuse 1")
        self.send(control(5, SYN, address_of("127.0.0.1", self.port)))  # ignored
        self.send(control(6, SYN, address_of("127.0.0.1", self.port)))  # refused
        self.assertEqual((await self.client.next())[:2], (SYN_RST, 6))
        self.send(data_datagram(9, 0, b"x", [], []))
        self.assertEqual((await self.client.next())[:2], (RST, 9))
        self.send(b"\x01")
        self.send(b"\x09")  # a count byte larger than an int
        entry = await self.relay.relay.wait_for("udp_malformed", 2, STEP)
        self.assertIn("text", entry)
        self.assertEqual(len([e for e in self.relay.relay.log if e["kind"] == "connected"]), 0)
