"""A lossy UDP forwarder for loss tests: datagrams to its port go on to the target port on
loopback and the answers come back, each way with seeded loss, duplication and reordering.

  python3 -m tests.relay.lossy_udp --target PORT [--loss P] [--duplicate P]
                                   [--reorder P] [--delay SECONDS] [--seed N]

P are probabilities (0 to 1) per datagram. A reordered datagram is held back a random
time up to --delay (default 0.02 s), so later ones overtake it. Each sender gets an
upstream socket of its own, so the target tells the senders apart as it would behind a
NAT. Once listening it prints "ORXLOSSY port=N" on stdout; it ends at the end of stdin
and then prints "ORXLOSSY passed=N dropped=N duplicated=N reordered=N".
"""

import argparse
import asyncio
import random
import sys

from tests.relay import datagrams


class Faults:
    def __init__(self, args):
        self.loss = args.loss
        self.duplicate = args.duplicate
        self.reorder = args.reorder
        self.delay = args.delay
        self.rng = random.Random(args.seed)
        self.counts = {"passed": 0, "dropped": 0, "duplicated": 0, "reordered": 0}

    def forward(self, send):
        """Sends (through the callable) zero, one or two copies, now or a little later."""
        if self.rng.random() < self.loss:
            self.counts["dropped"] += 1
            return
        copies = 1
        if self.rng.random() < self.duplicate:
            self.counts["duplicated"] += 1
            copies = 2
        loop = asyncio.get_running_loop()
        for _ in range(copies):
            if self.rng.random() < self.reorder:
                self.counts["reordered"] += 1
                loop.call_later(self.rng.uniform(0.001, self.delay), send)
            else:
                send()
        self.counts["passed"] += 1


class Upstream(asyncio.DatagramProtocol):
    """The socket towards the target for one sender."""

    def __init__(self, front, sender):
        self.front = front
        self.sender = sender
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.front.faults.forward(lambda: self.front.reply(data, self.sender))

    def error_received(self, exc):
        pass  # a target that is not there yet: the datagram is lost, as on a network


class Front(asyncio.DatagramProtocol):
    def __init__(self, target, faults):
        self.target = target
        self.faults = faults
        self.transport = None
        self.upstreams = {}
        self.opening = {}

    def connection_made(self, transport):
        self.transport = transport

    def error_received(self, exc):
        pass

    def reply(self, data, sender):
        if not self.transport.is_closing():
            self.transport.sendto(data, sender)

    def datagram_received(self, data, addr):
        upstream = self.upstreams.get(addr)
        if upstream is not None:
            self.faults.forward(lambda: upstream.transport.sendto(data))
            return
        self.opening.setdefault(addr, []).append(data)
        if len(self.opening[addr]) == 1:
            asyncio.ensure_future(self.open_upstream(addr))

    async def open_upstream(self, addr):
        _, upstream = await datagrams.open_endpoint(
            lambda: Upstream(self, addr), remote_addr=("127.0.0.1", self.target))
        self.upstreams[addr] = upstream
        for data in self.opening.pop(addr, []):
            self.faults.forward(lambda data=data: upstream.transport.sendto(data))


async def main(args):
    loop = asyncio.get_running_loop()
    faults = Faults(args)
    # Drained per pass, so the forwarder does not bound the stream it carries.
    transport, _ = await datagrams.open_endpoint(
        lambda: Front(args.target, faults), local_addr=("127.0.0.1", args.port))
    print("ORXLOSSY port=%d" % transport.get_extra_info("sockname")[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    transport.close()
    print("ORXLOSSY " + " ".join("%s=%d" % item for item in faults.counts.items()), flush=True)


def probability(text):
    value = float(text)
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError("a probability is between 0 and 1")
    return value


if __name__ == "__main__":
    parser = argparse.ArgumentParser(prog="python3 -m tests.relay.lossy_udp")
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--loss", type=probability, default=0.0)
    parser.add_argument("--duplicate", type=probability, default=0.0)
    parser.add_argument("--reorder", type=probability, default=0.0)
    parser.add_argument("--delay", type=float, default=0.02)
    parser.add_argument("--seed", type=int, default=1)
    asyncio.run(main(parser.parse_args()))
