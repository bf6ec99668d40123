"""The multiplexer over TLS: the same connections as the plain ports, inside TLS."""

from .fronts import server_tls_context


async def open_front(front, relay, host, port, args):
    return await relay.listen(host, port, tls=server_tls_context(relay, args), front=front.name)
