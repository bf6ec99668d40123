import asyncio
import contextlib
import hashlib
import socket
import os
import subprocess
import sys
import tempfile
import unittest

from tests.relay import control
from tests.relay.codec import Packet
from tests.relay.framing import (session_request, parse_head, header_value, length_line,
                                 result_text, named_message, ChannelDecoder, channel_frame,
                                 split_rpc_message, atoi, LengthLineDecoder)
from tests.relay.harness import InProcessRelay, ProgramSide, STEP

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class RelayCase(unittest.IsolatedAsyncioTestCase):
    settings = {}

    async def asyncSetUp(self):
        self.download_dir = tempfile.TemporaryDirectory()
        self.relay = await InProcessRelay(download_dir=self.download_dir.name, seed=7,
                                          **self.settings).start()
        self.control = self.relay.control
        self.sides = []

    async def asyncTearDown(self):
        for side in self.sides:
            side.close()
        await self.relay.stop()
        self.download_dir.cleanup()

    async def program(self, handshake=True):
        side = await ProgramSide.connect(self.relay.mux_port, handshake)
        self.sides.append(side)
        return side

    async def rpc(self, side, method, args=()):
        call_id = side.call(control.request(method, list(args)))
        word, rest, body = split_rpc_message(await side.next_control())
        self.assertEqual((word, rest), (b"result", str(call_id).encode()))
        return control.parse_reply(method, body)

    async def open_stream(self, side, port=0, sid=b"", key=b""):
        side.send(1, session_request(port, sid, key, b"V"))
        head = await side.next_frame(1)
        first, headers = parse_head(head)
        return first, headers


class Handshake(RelayCase):
    async def test_modes(self):
        cases = [("ok", "HTTP/1.0 200 OK", "Protocol"),
                 ("lowercase", "HTTP/1.0 200 OK", "protocol"),
                 ("noprotocol", "HTTP/1.0 200 OK", None),
                 ("status 503", "HTTP/1.0 503 Refused", "Protocol"),
                 ("protocol OTHER", "HTTP/1.0 200 OK", "Protocol")]
        for mode, status_line, header in cases:
            with self.subTest(mode):
                await self.control.command("handshake " + mode)
                side = await self.program()
                first, headers = parse_head(side.reply_head)
                self.assertEqual(first, status_line)
                names = [name for name, _ in headers]
                self.assertEqual(names, [header] if header else [])

    async def test_extra_header(self):
        await self.control.command("header Server vantelo 127.0.0.2")
        side = await self.program()
        self.assertEqual(header_value(parse_head(side.reply_head)[1], "Server"),
                         "vantelo 127.0.0.2")

    async def test_silent_handshake_sends_nothing(self):
        await self.control.command("handshake silent")
        side = await self.program(handshake=False)
        side.writer.write(b"ORXMUX / HTTP/1.0\r\n\r\n")
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(side.reader.read(1), 0.3)

    async def test_other_request_is_closed(self):
        side = await self.program(handshake=False)
        side.writer.write(b"GET / HTTP/1.0\r\n\r\n")
        self.assertTrue(await side.closed_by_relay())


class ControlMethods(RelayCase):
    async def test_default_replies(self):
        side = await self.program()
        self.assertEqual(await self.rpc(side, 10), ("done", [False]))
        self.assertEqual(await self.rpc(side, 30, [b"20003", b"", b""]), ("done", []))
        kind, (created,) = await self.rpc(side, 11)
        self.assertEqual(kind, "done")
        self.assertEqual(created["last_port"], created["first_port"] + 1)
        self.assertEqual(created["session_id"].split(b":")[0], b"1")
        self.assertEqual(await self.rpc(side, 27), ("done", [[]]))
        log = await self.control.command("log")
        calls = [(e["method"], e["args"]) for e in log if e["kind"] == "call"]
        self.assertEqual(calls, [(10, []), (30, ["20003", "", ""]), (11, []), (27, [])])

    async def test_unknown_method_and_garbage(self):
        side = await self.program()
        side.call(bytes(Packet().push_int(99).data))
        self.assertEqual(control.parse_reply(10, split_rpc_message(await side.next_control())[2]),
                         ("failed", control.UNKNOWN_METHOD_CODE))
        side.call(b"")
        self.assertEqual(split_rpc_message(await side.next_control())[2],
                         control.reply_failed(1))

    async def test_configured_results(self):
        side = await self.program()
        cases = [("result 23 fail 16", 23, ("failed", 16)),
                 ("result 23 kind 3", 23, ("failed", 1)),
                 ("result 27 values [[\"a\",\"b\"]]", 27, ("done", [[b"a", b"b"]])),
                 ("result 29 values [[{\"name\":\"desktop\"}]]", 29,
                  ("done", [[{b"name": b"desktop"}]])),
                 ("result 10 raw 540301", 10, ("done", [True]))]
        for command, method, expected in cases:
            with self.subTest(command):
                await self.control.command(command)
                args = [b""] * len(control.METHODS[method][1])
                self.assertEqual(await self.rpc(side, method, args), expected)
        await self.control.command("result 23 default")
        self.assertEqual(await self.rpc(side, 23), ("done", []))

    async def test_login(self):
        await self.control.command("login desk secret")
        side = await self.program()
        self.assertEqual(await self.rpc(side, 10), ("done", [True]))
        _, (challenge,) = await self.rpc(side, 8)
        digest = hashlib.md5(b"secret" + challenge).digest()
        self.assertEqual(await self.rpc(side, 9, [b"desk", b"wrong-digest-16b"]), ("failed", 8))
        _, (challenge,) = await self.rpc(side, 8)
        self.assertNotEqual(digest, hashlib.md5(b"secret" + challenge).digest())
        digest = hashlib.md5(b"secret" + challenge).digest()
        self.assertEqual(await self.rpc(side, 9, [b"desk", digest]), ("done", []))

    async def test_replies_matched_by_id_in_any_order(self):
        await self.control.command("result 16 noreply")
        side = await self.program()
        silent_id = side.call(control.request(16, [b"3.0.4"]))
        answered_id = side.call(control.request(23, []))
        word, rest, _ = split_rpc_message(await side.next_control())
        self.assertEqual(rest, str(answered_id).encode())
        entry = await self.control.command("wait call 2")
        self.assertEqual(entry["id"], str(answered_id))
        self.assertNotEqual(silent_id, answered_id)

    async def test_delayed_reply_is_overtaken(self):
        await self.control.command("delay 16 0.3")
        side = await self.program()
        slow_id = side.call(control.request(16, [b"3.0.4"]))
        fast_id = side.call(control.request(23, []))
        order = [atoi(split_rpc_message(await side.next_control())[1]) for _ in range(2)]
        self.assertEqual(order, [fast_id, slow_id])

    async def test_control_bytes_split_over_frames(self):
        side = await self.program()
        text = length_line(b"1\n" + control.request(10, []))
        for index in range(len(text)):
            side.send(0, text[index:index + 1])
        self.assertEqual(split_rpc_message(await side.next_control())[:2], (b"result", b"1"))

    async def test_replies_in_cut_frames(self):
        await self.control.command("split frames on 3")
        side = await self.program()
        call_id = side.call(control.request(11, []))
        decoder, pieces, replies = LengthLineDecoder(), [], []
        while not replies:
            pieces.append(await side.next_frame(0))
            replies = decoder.feed(pieces[-1])
        self.assertGreater(len(pieces), 1)
        self.assertLessEqual(max(map(len, pieces)), 3)
        reply = replies[0]
        self.assertEqual(split_rpc_message(reply)[1], str(call_id).encode())
        self.assertEqual(control.parse_reply(11, split_rpc_message(reply)[2])[0], "done")
        side.send(2, named_message(b"n", b""))
        await self.control.command("wait message")

    async def test_notice_and_its_answer(self):
        side = await self.program()
        await self.control.command("wait handshake")
        ids = await self.control.command('notice all {"m_sid_string":"1:2","chat":"hi"}')
        word, _, body = split_rpc_message(await side.next_control())
        self.assertEqual(word, str(ids[0]).encode())
        self.assertEqual(Packet(body).pop_string_map(), {b"m_sid_string": b"1:2", b"chat": b"hi"})
        side.send(0, length_line(result_text(ids[0], b"ok")))
        entry = await self.control.command("wait call_result")
        self.assertEqual(entry["reply"], "ok")

    async def test_any_call_text_and_its_answer(self):
        side = await self.program()
        await self.control.command("wait handshake")
        for command, sent in (("call all close_connection", b"close_connection"),
                              ("call all hex 00ff0a", b"\x00\xff\n")):
            ids = await self.control.command(command)
            word, _, body = split_rpc_message(await side.next_control())
            self.assertEqual((word, body), (str(ids[0]).encode(), sent))
            side.send(0, length_line(result_text(ids[0], b"refused")))
            entry = await self.control.command("wait call_result %d" % ids[0])
            self.assertEqual((entry["call"], entry["reply"]), (sent.decode("latin-1"), "refused"))
        self.assertEqual((await self.control.command("wait call_sent 2"))["text"], "\x00\xff\n")


class KeepAlive(RelayCase):
    settings = {"keepalive": 0.05}

    async def test_keepalives_come_and_pings_are_logged(self):
        side = await self.program()
        self.assertEqual(await side.next_control(skip_keepalives=False), b"result 0\n")
        side.send(0, length_line(b"result 0\n"))
        await self.control.command("wait keepalive")

    async def test_silent_side_gets_nothing(self):
        side = await self.program()
        await self.control.command("wait handshake")
        await self.control.command("silent c1 on")
        call_id = side.call(control.request(10, []))
        await self.control.command("wait call")
        received = []
        try:
            while True:
                received.append(await asyncio.wait_for(side.next_control(), 0.3))
        except asyncio.TimeoutError:
            pass
        self.assertNotIn(call_id, [atoi(split_rpc_message(m)[1]) for m in received])


class Pairing(RelayCase):
    async def desk_and_client(self):
        desk = await self.program()
        _, (created,) = await self.rpc(desk, 11)
        first, _ = await self.open_stream(desk, 0, created["session_id"], created["session_key"])
        self.assertEqual(first, "HTTP/1.0 200 OK")
        desk.send(1, b"early desk bytes")
        client = await self.program()
        self.assertEqual(await self.rpc(client, 30, [b"%d" % created["last_port"], b"", b""]),
                         ("done", []))
        first, _ = await self.open_stream(client, created["last_port"])
        self.assertEqual(first, "HTTP/1.0 200 OK")
        return desk, client, created

    async def test_bytes_flow_both_ways_unchanged(self):
        desk, client, _ = await self.desk_and_client()
        self.assertEqual(await client.session_bytes(16), b"early desk bytes")
        payload = bytes(range(256)) * 40
        client.send(1, payload)
        self.assertEqual(await desk.session_bytes(len(payload)), payload)
        sessions = await self.control.command("sessions")
        self.assertEqual([s["role"] for s in sessions[0]["sides"]], ["desk", "client"])

    async def test_third_side_is_refused(self):
        desk, client, created = await self.desk_and_client()
        third = await self.program()
        third.send(1, session_request(created["last_port"], b"", b"", b"V"))
        first, _ = parse_head(await third.next_frame(1))
        self.assertEqual(first, "HTTP/1.0 409 Session full")

    async def test_request_and_first_bytes_in_one_frame(self):
        first_side = await self.program()
        await self.open_stream(first_side, 77)
        second = await self.program()
        second.send(1, session_request(77, b"", b"", b"V") + b"tail")
        first, _ = parse_head(await second.next_frame(1))
        self.assertEqual(first, "HTTP/1.0 200 OK")
        self.assertEqual(await first_side.session_bytes(4), b"tail")

    async def test_one_side_ending_closes_the_other(self):
        self.relay.relay.settings.mid_drop_timeout = 0.2
        for how in ("close", "drop desk", "drop desk reset", "drop desk mid"):
            with self.subTest(how):
                desk, client, _ = await self.desk_and_client()
                await client.session_bytes(16)
                if how == "close":
                    desk.close()
                else:
                    await self.control.command(how)
                self.assertTrue(await client.closed_by_relay())
                sessions = await self.control.command("sessions")
                self.assertEqual([s["sides"] for s in sessions], [[]] * len(sessions))

    async def test_sides_pair_again_after_drops(self):
        desk, client, created = await self.desk_and_client()
        await client.session_bytes(16)
        self.relay.relay.settings.mid_drop_timeout = 0.5
        for round_number in range(6):
            with self.subTest(round_number):
                how = "drop random mid" if round_number % 2 else "drop random"
                dropped = await self.control.command(how)
                self.assertEqual(len(dropped), 1)
                desk.send(1, bytes(3000))
                client.send(1, bytes(3000))
                self.assertTrue(await desk.closed_by_relay())
                self.assertTrue(await client.closed_by_relay())
                desk = await self.program()
                first, _ = await self.open_stream(desk, 0, created["session_id"],
                                                  created["session_key"])
                client = await self.program()
                first, _ = await self.open_stream(client, created["last_port"])
                self.assertEqual(first, "HTTP/1.0 200 OK")
                client.send(1, b"round %d" % round_number)
                self.assertEqual(await desk.session_bytes(7), b"round %d" % round_number)
        self.assertEqual(len(await self.control.command("sessions")), 1)
        cuts = [e for e in await self.control.command("log") if e["kind"] == "dropped_mid_frame"]
        self.assertEqual([e["subchannel"] for e in cuts], [1, 1, 1])
        self.assertTrue(all(0 < e["written"] < e["frame_bytes"] for e in cuts))

    async def test_mid_frame_drop_cuts_a_frame(self):
        desk, client, _ = await self.desk_and_client()
        await client.session_bytes(16)
        await self.control.command("drop client mid")
        desk.send(1, bytes(5000))
        entry = await self.control.command("wait dropped_mid_frame")
        self.assertLess(entry["written"], entry["frame_bytes"])
        self.assertTrue(await client.closed_by_relay())
        self.assertTrue(await desk.closed_by_relay())

    async def test_refusals(self):
        cases = [("session refuse 403 Session locked", (0, b"", b""), "HTTP/1.0 403 Session locked",
                  None),
                 ("session redirect 127.0.0.1:9", (0, b"", b""), "HTTP/1.0 302 Found",
                  "127.0.0.1:9"),
                 ("session accept", (5, b"9:9", b"key"), "HTTP/1.0 200 OK", None)]
        for command, request, status, location in cases:
            with self.subTest(command):
                await self.control.command(command)
                side = await self.program()
                first, headers = await self.open_stream(side, *request)
                self.assertEqual(first, status)
                self.assertEqual(header_value(headers, "Location"), location)
        # The auto-created session 9:9 now knows its key digest; another key is refused.
        side = await self.program()
        first, _ = await self.open_stream(side, 5, b"9:9", b"other")
        self.assertEqual(first, "HTTP/1.0 403 Wrong key")

    async def test_no_reply_mode(self):
        await self.control.command("session noreply")
        side = await self.program()
        side.send(1, session_request(1, b"", b"", b"V"))
        await self.control.command("wait session_request")
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(side.next_frame(1), 0.3)

    async def test_split_writes_deliver_the_same_stream(self):
        desk, client, _ = await self.desk_and_client()
        await client.session_bytes(16)
        await self.control.command("split on 7")
        frames = b"".join(channel_frame(ch, bytes([ch % 256]) * ch) for ch in range(1, 200, 7))
        desk.send(1, frames)
        stream = await client.session_bytes(len(frames))
        self.assertEqual(stream, frames)
        self.assertEqual(len(ChannelDecoder().feed(stream)), len(range(1, 200, 7)))


class StrictSessions(RelayCase):
    settings = {"auto_sessions": False}

    async def test_unknown_session_refused_and_known_key_checked(self):
        side = await self.program()
        first, _ = await self.open_stream(side, 4242)
        self.assertEqual(first, "HTTP/1.0 404 Session not found")
        await self.control.command("addsession 100 101 7:100 k1")
        side = await self.program()
        first, _ = await self.open_stream(side, 0, b"7:100", b"k1")
        self.assertEqual(first, "HTTP/1.0 200 OK")
        side = await self.program()
        first, _ = await self.open_stream(side, 0, b"7:100", b"k2")
        self.assertEqual(first, "HTTP/1.0 403 Wrong key")


class MessagesAndDownloads(RelayCase):
    async def test_named_messages_recorded(self):
        side = await self.program()
        side.send(2, named_message(b"software_type", bytes(Packet().push_string(b"client").data)))
        side.send(2, b"damaged\x05")
        await self.control.command("wait message 2")
        messages = await self.control.command("messages")
        self.assertEqual([m["name"] for m in messages], ["software_type", ""])
        connections = await self.control.command("connections")
        self.assertEqual(connections[0]["role"], "client")

    async def test_download_table(self):
        content = os.urandom(10000)
        with open(os.path.join(self.download_dir.name, "a.pkg"), "wb") as handle:
            handle.write(content)
        await self.control.command("block 4096")
        side = await self.program()
        os.symlink("/etc/hostname", os.path.join(self.download_dir.name, "outside"))
        cases = [(b"a.pkg", None), (b"missing.pkg", b"File not found"),
                 (b"outside", b"File not found"),
                 (b"../a.pkg", b"File not found"), (b"", b"File not found")]
        for name, error in cases:
            with self.subTest(name):
                side.send(3, bytes(Packet().push_string(name).push_string(b"download").data))
                received = b""
                blocks = 0
                while True:
                    packet = Packet(await side.next_frame(3))
                    word, got_name = packet.pop_string(), packet.pop_string()
                    self.assertEqual(got_name, name)
                    if word == b"pkt":
                        received += packet.pop_string()
                        self.assertEqual(packet.data, b"")
                        blocks += 1
                        continue
                    if error:
                        self.assertEqual((word, packet.pop_string()), (b"error", error))
                    else:
                        self.assertEqual((word, received, blocks), (b"complete", content, 3))
                    break

    async def test_cancel_stops_sending(self):
        with open(os.path.join(self.download_dir.name, "big"), "wb") as handle:
            handle.write(bytes(1 << 20))
        await self.control.command("block 1")
        side = await self.program()
        side.send(3, bytes(Packet().push_string(b"big").push_string(b"download").data))
        await side.next_frame(3)
        side.send(3, bytes(Packet().push_string(b"big").push_string(b"cancel").data))
        await self.control.command("wait download_cancel")
        kinds = [e["kind"] for e in await self.control.command("log")]
        self.assertIn("download_download", kinds)
        self.assertNotIn("closed", kinds)


    async def test_held_download_waits_for_release_or_cancel(self):
        content = os.urandom(10000)
        for name in (b"kept", b"dropped"):
            with open(os.path.join(self.download_dir.name, name.decode()), "wb") as handle:
                handle.write(content)
        await self.control.command("block 4096")
        await self.control.command("download hold 5000")
        side = await self.program()
        for name in (b"kept", b"dropped"):
            side.send(3, bytes(Packet().push_string(name).push_string(b"download").data))
        held = [await self.control.command("wait download_held %d" % count) for count in (1, 2)]
        self.assertEqual(sorted((e["file"], e["bytes"]) for e in held), [("dropped", 5000), ("kept", 5000)])
        side.send(3, bytes(Packet().push_string(b"dropped").push_string(b"cancel").data))
        cancelled = await self.control.command("wait download_served")
        self.assertEqual((cancelled["file"], cancelled["bytes"], cancelled["outcome"]), ("dropped", 5000, "cancelled"))
        await self.control.command("download release")
        served = await self.control.command("wait download_served 2")
        self.assertEqual((served["file"], served["bytes"], served["outcome"]), ("kept", 10000, "complete"))
        received = {b"kept": b"", b"dropped": b""}
        while True:
            packet = Packet(await side.next_frame(3))
            word, name = packet.pop_string(), packet.pop_string()
            if word == b"complete":
                break
            received[name] += packet.pop_string()
        self.assertEqual(name, b"kept")
        self.assertEqual(received, {b"kept": content, b"dropped": content[:5000]})
        # Blocks were cut at the hold: 4096, 904, then 4096 and 904 after the release.
        self.assertEqual(len(received[b"dropped"]), 5000)

    async def test_download_served_entries(self):
        with open(os.path.join(self.download_dir.name, "small"), "wb") as handle:
            handle.write(b"abc")
        await self.control.command("download pace 0.01")
        side = await self.program()
        for name in (b"small", b"missing"):
            side.send(3, bytes(Packet().push_string(name).push_string(b"download").data))
        entries = [await self.control.command("wait download_served %d" % count) for count in (1, 2)]
        self.assertEqual(sorted((e["file"], e["bytes"], e["outcome"]) for e in entries),
                         [("missing", 0, "not found"), ("small", 3, "complete")])
        for bad in ("download hold -1", "download faster"):
            with self.assertRaises(Exception):
                await self.control.command(bad)


class ProtocolErrors(RelayCase):
    async def test_bad_streams_close_the_connection(self):
        cases = [("mux frame too long", b"\x00\x00" + (20000001).to_bytes(4, "big")),
                 ("control length line too long", b"\x00\x00\x00\x00\x00\x16" + b"1" * 22),
                 ("download packet unreadable", b"\x00\x03\x00\x00\x00\x01\x09")]
        for name, data in cases:
            with self.subTest(name):
                side = await self.program()
                side.writer.write(data)
                self.assertTrue(await side.closed_by_relay())
        errors = [e for e in await self.control.command("log") if e["kind"] == "protocol_error"]
        self.assertEqual(len(errors), len(cases))

    async def test_injected_bytes_and_ok_lines(self):
        side = await self.program()
        await self.control.command("wait handshake")
        await self.control.command("okline c1")
        await self.control.command("inject c1 000000000003323a68")
        self.assertEqual(await side.next_frame(0), b"OK\n")
        self.assertEqual(await side.next_frame(0), b"2:h")

    async def test_frames_for_other_subchannels_are_skipped(self):
        side = await self.program()
        side.send(7, b"ignored")
        self.assertEqual(await self.rpc(side, 22), ("done", []))
        entry = await self.control.command("wait frame_skipped")
        self.assertEqual((entry["subchannel"], entry["length"]), (7, 7))


@contextlib.contextmanager
def relay_subprocess(*args):
    """A relay process that is killed and reaped whatever the test did."""
    process = subprocess.Popen([sys.executable, "-m", "tests.relay", "--lifetime", "60", *args],
                               cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
        process.stdout.close()


class CommandLine(unittest.TestCase):
    def test_prints_ports_and_quits_on_command(self):
        with relay_subprocess("--port", "0", "--port", "0") as process:
            words = dict(w.split("=") for w in process.stdout.readline().split()[1:])
            self.assertEqual(len(words["mux"].split(",")), 2)
            with socket.create_connection(("127.0.0.1", int(words["control"])), STEP) as sock:
                sock.sendall(b"ping\nquit\n")
                self.assertTrue(sock.makefile().readline().startswith("ok"))
            self.assertEqual(process.wait(STEP), 0)

    def test_ends_with_stdin_and_answers_on_a_unix_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "control")
            with relay_subprocess("--watch-stdin", "--control-socket", path) as process:
                self.assertTrue(process.stdout.readline().startswith("ORXRELAY mux="))
                with socket.socket(socket.AF_UNIX) as sock:
                    sock.settimeout(STEP)
                    sock.connect(path)
                    sock.sendall(b"sessions\n")
                    self.assertEqual(sock.makefile().readline(), "ok []\n")
                process.stdin.close()
                self.assertEqual(process.wait(STEP), 0)

    def test_commands_on_stdin(self):
        result = subprocess.run([sys.executable, "-m", "tests.relay", "--control-stdin",
                                 "--lifetime", "60"], cwd=ROOT, input="ping\nsessions\nbogus\n",
                                capture_output=True, text=True, timeout=STEP * 2)
        lines = result.stdout.splitlines()
        self.assertTrue(lines[0].startswith("ORXRELAY mux="))
        self.assertEqual(lines[1:], ["ok", "ok []", "error unknown command bogus"])
        self.assertEqual(result.returncode, 0)

    def test_refuses_other_addresses(self):
        result = subprocess.run([sys.executable, "-m", "tests.relay", "--host", "0.0.0.0"],
                                cwd=ROOT, capture_output=True, text=True, timeout=STEP * 2)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("loopback", result.stderr)

    def test_vectors_script_and_module_agree(self):
        module = subprocess.run([sys.executable, "-m", "tests.relay.vectors", "channel_frame",
                                 "5", "68656c6c6f"], cwd=ROOT, capture_output=True, text=True,
                                timeout=STEP * 2)
        script = subprocess.run([sys.executable, os.path.join(ROOT, "tests/relay/vectors.py"),
                                 "channel_frame.5.hello"], cwd="/", capture_output=True,
                                text=True, timeout=STEP * 2)
        self.assertEqual(module.stdout.strip(), "0000000768656c6c6f0501")
        self.assertEqual(script.stdout.strip(), module.stdout.strip())


if __name__ == "__main__":
    unittest.main()
