"""The drained datagram endpoint: a burst larger than one pass arrives whole and in order."""

import asyncio
import socket
import unittest

from tests.relay import datagrams
from tests.relay.harness import STEP


class Collect(asyncio.DatagramProtocol):
    def __init__(self, expected):
        self.expected = expected
        self.received = []
        self.done = asyncio.Event()
        self.lost = asyncio.Event()

    def datagram_received(self, data, addr):
        self.received.append(data)
        if len(self.received) == self.expected:
            self.done.set()

    def connection_lost(self, exc):
        self.lost.set()


class DrainedEndpoint(unittest.IsolatedAsyncioTestCase):
    async def test_a_burst_larger_than_one_pass_arrives_in_order(self):
        count = 3 * datagrams.MAX_PER_PASS + 5
        transport, collect = await datagrams.open_endpoint(
            lambda: Collect(count), local_addr=("127.0.0.1", 0))
        port = transport.get_extra_info("sockname")[1]
        # Everything is waiting before the loop gets to look.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            for number in range(count):
                sender.sendto(number.to_bytes(4, "big"), ("127.0.0.1", port))
        await asyncio.wait_for(collect.done.wait(), STEP)
        self.assertEqual([int.from_bytes(data, "big") for data in collect.received], list(range(count)))
        transport.close()
        await asyncio.wait_for(collect.lost.wait(), STEP)

    async def test_a_connected_endpoint_sends_and_hears_its_peer(self):
        server, echo = await datagrams.open_endpoint(lambda: Collect(2), local_addr=("127.0.0.1", 0))
        client, heard = await datagrams.open_endpoint(
            lambda: Collect(1), remote_addr=server.get_extra_info("sockname"))
        client.sendto(b"one")
        client.sendto(b"two")
        await asyncio.wait_for(echo.done.wait(), STEP)
        self.assertEqual(echo.received, [b"one", b"two"])
        server.sendto(b"back", client.get_extra_info("sockname"))
        await asyncio.wait_for(heard.done.wait(), STEP)
        self.assertEqual(heard.received, [b"back"])
        client.close()
        server.close()


if __name__ == "__main__":
    unittest.main()
