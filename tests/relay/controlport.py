"""Line protocol with which a test steers the relay. One command a line; one reply
line: "ok" with an optional JSON value, or "error" and a text.

  ping                              ok
  log [SINCE]                       ok [entries with seq > SINCE]
  wait KIND [COUNT [TIMEOUT]]       ok {the COUNT-th entry of KIND} | error timeout
  clear                             forget the log and the recorded messages
  messages                          ok [named messages received on sub-channel 2]
  connections | sessions            ok [...]
  drop WHO [reset | mid [SUB]]      close WHO's connection; reset: with a TCP reset;
                                    mid: inside the next frame
                                    on sub-channel SUB (default 1), or inside a frame of
                                    our own when none comes within 2 s
  inject WHO HEX                    write these raw bytes to WHO (after queued frames)
  okline WHO                        send an "OK" line on WHO's control sub-channel
  silent WHO|new on|off             send nothing more to WHO (new: later connections)
  handshake ok|lowercase|noprotocol|silent|protocol VALUE|status CODE
  header NAME VALUE... | header off  one more header line in later handshake replies
                                    (e.g. "header Server vantelo 127.0.0.1")
  session accept|noreply|redirect LOCATION|refuse STATUS REASON...
  addsession FIRST LAST ID KEY      a session known before any desk creates it
  split on [MAXPIECE] | split off   cut every write at random byte positions
  split frames on [MAXPIECE] | split frames off
                                    carry control and session bytes in frames cut at
                                    random positions (named messages and downloads stay
                                    one frame each)
  notice WHO JSON-OBJECT            call WHO with a relay notice (string map)
  call WHO TEXT... | call WHO hex HEX
                                    call WHO with any call text (latin-1, or these bytes);
                                    the reply is logged as call_result
  result METHOD default|noreply|fail CODE|kind N|values JSON-LIST|raw HEX
  delay METHOD SECONDS              answer METHOD that much later (0: at once), so that
                                    later calls overtake it
  login off | login USER PASSWORD   require the relay login (methods 10, 8, 9)
  servers JSON-LIST | plugins JSON-LIST
  keepalive SECONDS | downloads DIR | block BYTES | seed N
  download hold BYTES               later downloads send BYTES bytes, log download_held
                                    and wait for a release (running ones too, from here)
  download release | download hold off
                                    held downloads go on; later ones are not held
  download pace SECONDS             wait that long after each block (0: back to back)
  tunnel length N|none              Content-Length of later GET answers (none: no header,
                                    the body runs until the tunnel ends)
  tunnel body trickle|whole         GET bodies as the bytes come, or head and whole body
                                    in one write once the body is full
  tunnel pace MAXPIECE SECONDS | tunnel pace off
                                    GET bodies in pieces of at most MAXPIECE bytes, that
                                    many seconds apart
  tunnel server TEXT... | tunnel server off
                                    a "Server" header in every tunnel front answer
  tunnel replydelay SECONDS         answer a complete POST that much later
  tunnel idle SECONDS               a tunnel without requests that long ends (default 30)
  tunnel get|post|ok normal|stall|refuse STATUS
                                    how later requests of that kind are met: stall reads
                                    the head and then says nothing
  tunnels                           ok [the live tunnels and their legs]
  udp refuse N | udp ignore N       the reliable-UDP front answers the next N SYNs with
                                    SYN+RST, or drops them
  udp syn PORT                      ok ID: the front sends a SYN of its own to PORT
  udp connections                   ok [the front's live connections]
  quit

WHO is a connection id ("c3"), "desk" or "client" (the newest connection in that
role), "random" (a random paired connection) or "all".
"""

import asyncio
import json
import random

from .codec import Packet
from .control import values_from_json, reply_values
from .server import jsonable


class CommandError(Exception):
    pass


class ControlPort:
    def __init__(self, relay, stopped):
        self.relay = relay
        self.stopped = stopped

    async def serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                reply = await self.execute(line.decode("utf-8", "replace").strip())
                writer.write(reply.encode("utf-8") + b"\n")
                await writer.drain()
        except (ValueError, asyncio.LimitOverrunError):
            writer.write(b"error line too long\n")
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass  # the test went away, or the relay is shutting down
        finally:
            writer.close()

    async def execute(self, line):
        if not line:
            return "error empty command"
        word, _, rest = line.partition(" ")
        handler = getattr(self, "do_" + word, None)
        if handler is None:
            return "error unknown command " + word
        try:
            value = await handler(rest.strip())
        except CommandError as error:
            return "error " + str(error)
        except (ValueError, KeyError, IndexError, TypeError) as error:
            return "error bad arguments: %s" % error
        if value is None:
            return "ok"
        return "ok " + json.dumps(jsonable(value), separators=(",", ":"))

    def targets(self, who):
        conns = self.relay.select(who)
        if not conns:
            raise CommandError("no connection " + who)
        return conns

    async def do_ping(self, rest):
        return None

    async def do_log(self, rest):
        since = int(rest) if rest else 0
        return [e for e in self.relay.log if e["seq"] > since]

    async def do_wait(self, rest):
        args = rest.split()
        kind = args[0]
        count = int(args[1]) if len(args) > 1 else 1
        timeout = float(args[2]) if len(args) > 2 else 10.0
        try:
            return await self.relay.wait_for(kind, count, timeout)
        except asyncio.TimeoutError:
            raise CommandError("timeout") from None

    async def do_clear(self, rest):
        self.relay.log.clear()
        self.relay.messages.clear()

    async def do_messages(self, rest):
        return self.relay.messages

    async def do_connections(self, rest):
        return [{"id": c.id, "role": c.role, "handshake": c.handshake_done,
                 "session": c.side is not None,
                 "paired": c.side is not None and c.side.peer is not None}
                for c in self.relay.connections.values()]

    async def do_sessions(self, rest):
        return [s.describe() for s in self.relay.sessions]

    async def do_drop(self, rest):
        args = rest.split()
        conns = self.targets(args[0])
        mid = len(args) > 1 and args[1] == "mid"
        subchannel = int(args[2]) if len(args) > 2 else 1
        for conn in conns:
            if mid:
                conn.arm_mid_drop(subchannel)
            elif len(args) > 1 and args[1] == "reset":
                conn.reset("reset")
            else:
                conn.close("dropped")
        return [c.id for c in conns]

    async def do_inject(self, rest):
        who, data = rest.split()
        for conn in self.targets(who):
            conn.send_raw(bytes.fromhex(data))

    async def do_okline(self, rest):
        for conn in self.targets(rest):
            conn.send(0, b"OK\n")

    async def do_silent(self, rest):
        who, state = rest.split()
        on = state == "on"
        if who == "new":
            self.relay.settings.silent_new = on
            return None
        for conn in self.targets(who):
            conn.silent = on
        return None

    async def do_handshake(self, rest):
        mode, _, arg = rest.partition(" ")
        if mode not in ("ok", "lowercase", "noprotocol", "silent", "protocol", "status"):
            raise CommandError("unknown handshake mode " + mode)
        if mode == "status":
            int(arg)
        self.relay.settings.handshake = (mode, arg or None)

    async def do_header(self, rest):
        if rest == "off":
            self.relay.settings.handshake_headers = []
            return None
        name, value = rest.split(None, 1)
        self.relay.settings.handshake_headers.append((name, value))

    async def do_session(self, rest):
        mode, _, arg = rest.partition(" ")
        if mode in ("accept", "noreply"):
            self.relay.settings.session_mode = (mode, None)
        elif mode == "redirect":
            self.relay.settings.session_mode = (mode, arg)
        elif mode == "refuse":
            status, _, reason = arg.partition(" ")
            self.relay.settings.session_mode = (mode, (int(status), reason or "Refused"))
        else:
            raise CommandError("unknown session mode " + mode)

    async def do_addsession(self, rest):
        first, last, session_id, key = rest.split()
        self.relay.add_session(int(first), int(last), session_id.encode("latin-1"),
                               key.encode("latin-1"))

    async def do_split(self, rest):
        args = rest.split()
        what = "split_frames" if args[0] == "frames" else "split"
        args = args[1:] if what == "split_frames" else args
        if args[0] not in ("on", "off"):
            raise CommandError("split [frames] on|off [MAXPIECE]")
        setattr(self.relay.settings, what, args[0] == "on")
        if len(args) > 1:
            setattr(self.relay.settings, what + "_max", max(1, int(args[1])))

    async def do_notice(self, rest):
        who, _, text = rest.partition(" ")
        mapping = json.loads(text)
        if not isinstance(mapping, dict):
            raise CommandError("a notice is a JSON object of strings")
        packet = bytes(Packet().push_string_map(
            {str(k).encode("latin-1"): str(v).encode("latin-1") for k, v in mapping.items()}).data)
        ids = []
        for conn in self.targets(who):
            ids.append(conn.call(packet))
            self.relay.record("notice_sent", conn=conn.id, notice=mapping)
        return ids

    async def do_call(self, rest):
        who, _, text = rest.partition(" ")
        form, _, data = text.partition(" ")
        body = bytes.fromhex(data) if form == "hex" else text.encode("latin-1")
        ids = []
        for conn in self.targets(who):
            ids.append(conn.call(body))
            self.relay.record("call_sent", conn=conn.id, text=body)
        return ids

    async def do_result(self, rest):
        args = rest.split(None, 2)
        method = int(args[0])
        mode = args[1]
        results = self.relay.settings.results
        if mode == "default":
            results.pop(method, None)
        elif mode == "noreply":
            results[method] = ("noreply", None)
        elif mode in ("fail", "kind"):
            results[method] = (mode, int(args[2]))
        elif mode == "values":
            values = values_from_json(json.loads(args[2]))
            reply_values(method, values)  # refuses values that do not fit the method
            results[method] = ("values", values)
        elif mode == "raw":
            results[method] = ("raw", bytes.fromhex(args[2]))
        else:
            raise CommandError("unknown result mode " + mode)

    async def do_delay(self, rest):
        method, seconds = rest.split()
        delays = self.relay.settings.delays
        if float(seconds) > 0:
            delays[int(method)] = float(seconds)
        else:
            delays.pop(int(method), None)

    async def do_login(self, rest):
        settings = self.relay.settings
        if rest == "off":
            settings.login_required = False
            settings.login_user = settings.login_password = None
            return None
        user, password = rest.split(None, 1)
        settings.login_required = True
        settings.login_user = user.encode("latin-1")
        settings.login_password = password.encode("latin-1")

    async def do_servers(self, rest):
        self.relay.settings.additional_servers = values_from_json(json.loads(rest))

    async def do_plugins(self, rest):
        self.relay.settings.server_plugins = values_from_json(json.loads(rest))

    async def do_keepalive(self, rest):
        self.relay.settings.keepalive = max(0.01, float(rest))

    async def do_downloads(self, rest):
        self.relay.settings.download_dir = rest

    async def do_download(self, rest):
        relay = self.relay
        what, _, arg = rest.partition(" ")
        arg = arg.strip()
        if what == "hold" and arg != "off":
            if int(arg) < 0:
                raise CommandError("a hold is 0 bytes or more")
            relay.settings.download_hold = int(arg)
            relay.download_release.clear()
        elif what == "release" or (what == "hold" and arg == "off"):
            relay.settings.download_hold = None
            relay.download_release.set()
        elif what == "pace":
            relay.settings.download_pace = max(0.0, float(arg))
        else:
            raise CommandError("download hold BYTES|off, download release, download pace SECONDS")

    async def do_block(self, rest):
        self.relay.settings.block_size = max(1, int(rest))

    async def do_seed(self, rest):
        self.relay.settings.rng = random.Random(int(rest))

    async def do_tunnel(self, rest):
        from . import tunnel
        settings = tunnel.settings_of(self.relay)
        what, _, arg = rest.partition(" ")
        arg = arg.strip()
        if what == "length":
            settings.get_length = None if arg == "none" else int(arg)
            if settings.get_length is not None and settings.get_length < 0:
                raise CommandError("a length is 0 or more")
        elif what == "body":
            if arg not in ("trickle", "whole"):
                raise CommandError("tunnel body trickle|whole")
            settings.whole = arg == "whole"
        elif what == "pace":
            if arg == "off":
                settings.pace = None
            else:
                piece, seconds = arg.split()
                settings.pace = (max(1, int(piece)), max(0.0, float(seconds)))
        elif what == "server":
            settings.server = None if arg == "off" else arg
        elif what == "replydelay":
            settings.reply_delay = max(0.0, float(arg))
        elif what == "idle":
            settings.idle = max(0.01, float(arg))
        elif what in tunnel.LEGS:
            mode, _, status = arg.partition(" ")
            if mode == "refuse":
                settings.legs[what] = (mode, int(status))
            elif mode in ("normal", "stall"):
                settings.legs[what] = (mode, None)
            else:
                raise CommandError("tunnel %s normal|stall|refuse STATUS" % what)
        else:
            raise CommandError("unknown tunnel setting " + what)

    async def do_udp(self, rest):
        from . import udpfront
        endpoint = getattr(self.relay, "udp_front", None)
        if endpoint is None:
            raise CommandError("the relay was started without --udp-port")
        settings = udpfront.settings_of(self.relay)
        what, _, arg = rest.partition(" ")
        if what == "refuse":
            settings.refuse = max(0, int(arg))
        elif what == "ignore":
            settings.ignore = max(0, int(arg))
        elif what == "syn":
            return endpoint.syn(int(arg))
        elif what == "connections":
            return endpoint.describe()
        else:
            raise CommandError("udp refuse N | udp ignore N | udp syn PORT | udp connections")

    async def do_tunnels(self, rest):
        registry = getattr(self.relay, "tunnels", None)
        return [t.describe() for t in registry.tunnels.values()] if registry else []

    async def do_quit(self, rest):
        self.stopped.set()
