"""The relay's optional fronts: further ways in besides the plain multiplexer ports.

Each front is one row of FRONTS. A row gives its name (the ready-line field and, with
"_" as "-", the option "--NAME-port"), what it needs, and the coroutine that opens it.
A front is opened only when its option is given, and its module is imported only then,
so a relay without fronts starts as fast as one that has none.

Adding a front (e.g. "udp"): write its module with an async open(relay, host, port,
args) that returns the bound port, and add a row here. The ready line, the command
line and tests/relay/relay_process.h pick it up by its name.
"""

import importlib


class Front:
    def __init__(self, name, help_text, module, needs_tls=False):
        self.name = name
        self.help_text = help_text
        self.module = module
        self.needs_tls = needs_tls

    @property
    def option(self):
        return "--%s-port" % self.name.replace("_", "-")

    @property
    def dest(self):
        return "%s_port" % self.name

    async def open(self, relay, host, port, args):
        module = importlib.import_module(self.module, __package__)
        return await module.open_front(self, relay, host, port, args)


# The order of the ready line's fields after "mux=" and "control=".
FRONTS = [
    Front("tunnel", "HTTP tunnel front (GET/POST on /cgi-bin/orx.cgi)", ".tunnel"),
    Front("tls", "multiplexer over TLS", ".tlsfront", needs_tls=True),
    Front("tunnel_tls", "HTTP tunnel front over TLS", ".tunnel", needs_tls=True),
    Front("udp", "reliable-UDP front", ".udpfront"),
]


def add_arguments(parser):
    for front in FRONTS:
        parser.add_argument(front.option, dest=front.dest, type=int,
                            help="%s on this port (0 picks one)" % front.help_text)
    parser.add_argument("--cert", help="PEM certificate (chain) of the TLS fronts")
    parser.add_argument("--key", help="PEM private key of the TLS fronts")


def check_arguments(parser, args):
    for front in asked(args):
        if front.needs_tls and not (args.cert and args.key):
            parser.error("%s needs --cert and --key" % front.option)


def asked(args):
    return [front for front in FRONTS if getattr(args, front.dest, None) is not None]


async def open_all(relay, host, args):
    """Opens the fronts asked for; returns the ready line's further fields, in order."""
    fields = []
    for front in asked(args):
        port = await front.open(relay, host, getattr(args, front.dest), args)
        fields.append("%s=%d" % (front.name, port))
    return fields


def server_tls_context(relay, args):
    """The TLS fronts' context. Handshakes that fail (a test's client that refuses the
    certificate, say) go to the call log as "tls_failed" instead of stderr."""
    import asyncio
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()
    fallback = loop.get_exception_handler()

    def on_error(loop, details):
        error = details.get("exception")
        if isinstance(error, (ssl.SSLError, ConnectionError)) and "transport" in details:
            relay.record("tls_failed", text=repr(error))
        elif fallback is not None:
            fallback(loop, details)
        else:
            loop.default_exception_handler(details)
    loop.set_exception_handler(on_error)
    return context
