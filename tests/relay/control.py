"""The relay's numbered control methods: their arguments, results and reply kinds.

A request is a packet of the arguments, pushed in table order, then the method
number as a signed int. A reply ends with the reply kind: 1 failed (an int error
code before it), 2 done without values, 3 done with values pushed before it.
"""

from .codec import Packet, PacketError

FAILED, DONE, DONE_WITH_VALUES = 1, 2, 3

# Value types that travel in requests and replies.
STRING, BOOL, USHORT, INT, STRINGS, MAPS, SESSION = (
    "string", "bool", "ushort", "int", "strings", "maps", "session")

# number: (name, argument types in push order, result types in pop order or None)
METHODS = {
    8: ("get_login_challenge", [], [STRING]),
    9: ("login", [STRING, STRING], None),
    10: ("is_login_required", [], [BOOL]),
    11: ("create_session", [], [SESSION]),
    13: ("send_proxy_log", [STRING], None),
    16: ("report_peer_version", [STRING], None),
    18: ("set_language", [STRING], None),
    21: ("rejoin_session", [STRING], None),
    22: ("end_session", [], None),
    23: ("start_session", [], None),
    24: ("send_proxy_notification", [STRING], None),
    25: ("announce_http_tunnel", [USHORT, USHORT, BOOL, BOOL], None),
    27: ("get_additional_servers", [], [STRINGS]),
    29: ("get_server_plugins", [], [MAPS]),
    30: ("client_join", [STRING, STRING, STRING], None),
    31: ("set_session_code", [STRING], None),
}

# Error code the relay gives for a method number it does not know.
UNKNOWN_METHOD_CODE = 1


def push_value(packet, kind, value):
    if kind == STRING:
        packet.push_string(value)
    elif kind == BOOL:
        packet.push_bool(value)
    elif kind == USHORT:
        packet.push_ushort(value)
    elif kind == INT:
        packet.push_int(value)
    # Lists are pushed last element first, so that a pop refills them in the given order.
    elif kind == STRINGS:
        packet.push_string_list(list(reversed(value)))
    elif kind == MAPS:
        packet.push_map_list(list(reversed(value)))
    elif kind == SESSION:
        packet.push_string(session_packet(**value))
    else:
        raise ValueError(kind)


def pop_value(packet, kind):
    if kind == STRING:
        return packet.pop_string()
    if kind == BOOL:
        return packet.pop_bool()
    if kind == USHORT:
        return packet.pop_ushort()
    if kind == INT:
        return packet.pop_int()
    if kind == STRINGS:
        return packet.pop_string_list()
    if kind == MAPS:
        return packet.pop_map_list()
    if kind == SESSION:
        return parse_session_packet(packet.pop_string())
    raise ValueError(kind)


def session_packet(first_port, last_port, session_id, session_key):
    """The nested packet of create_session: key, id, first port, last port pushed."""
    return bytes(Packet().push_string(session_key).push_string(session_id)
                 .push_ushort(first_port).push_ushort(last_port).data)


def parse_session_packet(data):
    packet = Packet(data)
    last_port = packet.pop_ushort()
    first_port = packet.pop_ushort()
    session_id = packet.pop_string()
    session_key = packet.pop_string()
    return {"first_port": first_port, "last_port": last_port,
            "session_id": session_id, "session_key": session_key}


def values_from_json(value):
    """JSON texts become byte strings (one latin-1 byte a character), as packets carry
    them; the session record of create_session keeps its field names."""
    if isinstance(value, str):
        return value.encode("latin-1")
    if isinstance(value, list):
        return [values_from_json(v) for v in value]
    if isinstance(value, dict):
        if "first_port" in value:
            return {k: values_from_json(v) for k, v in value.items()}
        return {values_from_json(k): values_from_json(v) for k, v in value.items()}
    return value


def request(method, args=()):
    """The request packet of a method, as the program builds it."""
    packet = Packet()
    _, arg_types, _ = METHODS[method]
    if len(args) != len(arg_types):
        raise ValueError("method %d takes %d arguments" % (method, len(arg_types)))
    for kind, value in zip(arg_types, args):
        push_value(packet, kind, value)
    return bytes(packet.push_int(method).data)


def parse_request(data):
    """Returns (method, name or None, args in push order); raises PacketError."""
    packet = Packet(data)
    method = packet.pop_int()
    entry = METHODS.get(method)
    if entry is None:
        return method, None, []
    name, arg_types, _ = entry
    args = [pop_value(packet, kind) for kind in reversed(arg_types)]
    args.reverse()
    return method, name, args


def reply_failed(code):
    return bytes(Packet().push_int(code).push_int(FAILED).data)


def reply_done():
    return bytes(Packet().push_int(DONE).data)


def reply_values(method, values):
    """A kind-3 reply whose values pop in the table's order."""
    _, _, result_types = METHODS[method]
    if result_types is None or len(values) != len(result_types):
        raise ValueError("method %d has results %r" % (method, result_types))
    packet = Packet()
    for kind, value in reversed(list(zip(result_types, values))):
        push_value(packet, kind, value)
    return bytes(packet.push_int(DONE_WITH_VALUES).data)


def reply_kind_only(kind):
    return bytes(Packet().push_int(kind).data)


def parse_reply(method, data):
    """Reads a reply as the program does: ('failed', code) or ('done', values)."""
    packet = Packet(data)
    kind = packet.pop_int()
    if kind == FAILED:
        return "failed", packet.pop_int()
    _, _, result_types = METHODS[method]
    expected = DONE if result_types is None else DONE_WITH_VALUES
    if kind != expected:
        return "failed", 1
    if result_types is None:
        return "done", []
    return "done", [pop_value(packet, kind) for kind in result_types]


__all__ = ["METHODS", "request", "parse_request", "reply_failed", "reply_done",
           "reply_values", "reply_kind_only", "parse_reply", "session_packet",
           "parse_session_packet", "PacketError"]
