"""Runs the test relay on loopback.

  python3 -m tests.relay [--port N]... [--control-port N] [--control-socket PATH]
                         [--downloads DIR] [--keepalive S] [--key-suffix C] [--seed N]
                         [--strict-sessions] [--lifetime S] [--watch-stdin]
                         [--tunnel-port N] [--tls-port N] [--tunnel-tls-port N]
                         [--cert PEM --key PEM]

Port 0 picks a free port. Once listening it prints one line on stdout:
  ORXRELAY mux=PORT[,PORT...] control=PORT [tunnel=PORT] [tls=PORT] [tunnel_tls=PORT]
(a front's field only when it was asked for; see fronts.py).
With --control-stdin every later stdout line is the reply to one stdin command line.
"""

import argparse
import asyncio
import ipaddress
import signal
import sys
import threading

from . import fronts
from .server import Relay, Settings
from .controlport import ControlPort


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python3 -m tests.relay")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, action="append",
                        help="multiplexer port (repeatable; 0 picks one)")
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--control-socket", help="also answer commands on this Unix socket")
    parser.add_argument("--downloads", help="folder whose files sub-channel 3 serves")
    parser.add_argument("--keepalive", type=float, default=5.0,
                        help="seconds between 'result 0' keep-alives (at most 10)")
    parser.add_argument("--key-suffix", default="V",
                        help="the one character appended to the session key before MD5")
    parser.add_argument("--seed", type=int, help="seed of the random split and drop choices")
    parser.add_argument("--strict-sessions", action="store_true",
                        help="refuse session requests for sessions the relay did not create")
    parser.add_argument("--lifetime", type=float, default=900.0,
                        help="end by itself after this many seconds (0: never)")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="end when stdin reaches its end (the test went away)")
    parser.add_argument("--control-stdin", action="store_true",
                        help="take control commands from stdin, reply on stdout; "
                             "end at the end of stdin")
    fronts.add_arguments(parser)
    args = parser.parse_args(argv)
    fronts.check_arguments(parser, args)
    if not ipaddress.ip_address(args.host).is_loopback:
        parser.error("the test relay listens on loopback addresses only")
    if len(args.key_suffix.encode("latin-1")) != 1:
        parser.error("--key-suffix is one character")
    if not 0 < args.keepalive <= 10:
        parser.error("--keepalive must be above 0 and at most 10 seconds")
    return args


def watch_stdin(loop, stopped, control=None):
    """Ends the relay at the end of stdin; with a control port, runs its lines as commands
    and writes each reply line to stdout."""
    # A daemon thread: a blocked read must not keep the process alive at exit.
    def read_to_end():
        for line in sys.stdin.buffer:
            if control is None:
                continue
            text = line.decode("utf-8", "replace").strip()
            future = asyncio.run_coroutine_threadsafe(control.execute(text), loop)
            print(future.result(), flush=True)
        loop.call_soon_threadsafe(stopped.set)
    threading.Thread(target=read_to_end, daemon=True).start()


async def run(args):
    settings = Settings(key_suffix=args.key_suffix.encode("latin-1"), keepalive=args.keepalive,
                        download_dir=args.downloads, auto_sessions=not args.strict_sessions,
                        seed=args.seed)
    relay = Relay(settings)
    stopped = asyncio.Event()
    ports = [await relay.listen(args.host, port) for port in (args.port or [0])]
    control = ControlPort(relay, stopped)
    control_server = await asyncio.start_server(control.serve, args.host, args.control_port)
    servers = [control_server]
    if args.control_socket:
        servers.append(await asyncio.start_unix_server(control.serve, args.control_socket))
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stopped.set)
    control_port = control_server.sockets[0].getsockname()[1]
    fields = await fronts.open_all(relay, args.host, args)
    print(" ".join(["ORXRELAY mux=%s control=%d" % (",".join(map(str, ports)), control_port)]
                   + fields), flush=True)
    if args.watch_stdin or args.control_stdin:
        watch_stdin(loop, stopped, control if args.control_stdin else None)
    try:
        await asyncio.wait_for(stopped.wait(), args.lifetime or None)
    except asyncio.TimeoutError:
        print("test relay: lifetime over", file=sys.stderr)
    for server in servers:
        server.close()
    await relay.shutdown()


def main(argv=None):
    asyncio.run(run(parse_args(argv if argv is not None else sys.argv[1:])))


if __name__ == "__main__":
    main()
