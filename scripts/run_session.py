#!/usr/bin/env python3
"""Starts the program in the client role (scripts/run's second half).

  run_session.py --build DIR [--relay HOST:PORT] [--folder DIR] [--exit] [CLIENT ARGUMENTS...]

With --relay the client is started against that relay with the arguments
given (e.g. --connect CODE) and this ends with it. Without, a session is shown
on this machine: the local test relay (tests/relay), a desk that creates a
session and writes its code, and the client joining it by that code; then the
desk and the client each send a chat line, and once both lines are seen in
both chat panes the main windows are saved as pictures. With a display
(DISPLAY set) the windows stay up until the client is closed; headless, or
with --exit, everything ends there.

Each program gets a folder of its own under --folder (default
BUILD/run-session): its working folder with ORXConfiguration.ini, registry
file, runtime folder and automation socket, through which it is driven.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "platform", "automation"))
from orx_automation import AutomationError, Client  # noqa: E402

MAIN_TITLES = {"desk": "ORX Beam Desk", "client": "Selvanticor     "}
SECTIONS = {"desk": "ORXDeskBeam", "client": "ORXClientBeam"}
CHAT_PANE, CHAT_INPUT, SEND_BUTTON = 1016, 1017, 1018


class RunError(Exception):
    pass


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    raise RunError("timed out waiting for " + what)


class Program:
    """One program with its own folders, driven through its automation socket."""

    def __init__(self, build, folder, role, relay, arguments, headless):
        self.role = role
        self.folder = os.path.join(folder, role)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.work = os.path.join(self.folder, "work")
        runtime = os.path.join(self.folder, "runtime")
        for path in (self.work, runtime):
            os.makedirs(path)
        os.chmod(runtime, 0o700)
        with open(os.path.join(self.work, "ORXConfiguration.ini"), "w", newline="\r\n") as ini:
            ini.write("[ORXLanguage]\nlanguage0=English\nlanguage1=Deutsch\n[%s]\nProxyHost=%s\n"
                      % (SECTIONS[role], relay))
        self.socket = os.path.join(self.folder, "automation.sock")
        env = dict(os.environ)
        env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "XDG_DATA_HOME": os.path.join(self.folder, "data"),
            "ORX_REGISTRY_FILE": os.path.join(self.folder, "registry"),
            "ORX_AUTOMATION": self.socket,
            "ORX_HEADLESS": "1" if headless else "0",
        })
        executable = os.path.join(build, "client", "orx" + role)
        self.log = open(os.path.join(self.folder, "log.txt"), "wb")
        self.process = subprocess.Popen([executable, "-debug"] + arguments, cwd=self.work, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.client = None
        self.window = None
        self.controls = {}

    def automation(self):
        if self.client is None:
            self.client = Client(self.socket, timeout=30.0)
        return self.client

    def running(self):
        return self.process.poll() is None

    def main_window(self):
        def shown():
            if not self.running():
                raise RunError("the %s ended (see %s)" % (self.role, self.log.name))
            return next((w for w in self.automation().windows()
                         if w["title"] == MAIN_TITLES[self.role] and w["visible"]), None)
        if self.window is None:
            self.window = wait_for("the %s's main window" % self.role, shown, 60)
        return self.window

    def control(self, control_id):
        for child in self.automation().children(self.main_window()["handle"]):
            if child["id"] == control_id:
                return child
        raise RunError("the %s's window has no control %d" % (self.role, control_id))

    def chat_text(self):
        return self.automation().text(self.control(CHAT_PANE)["handle"])

    def chat_shown(self):
        return self.control(CHAT_INPUT)["visible"]

    def send_chat(self, line):
        self.automation().set_text(self.control(CHAT_INPUT)["handle"], line)
        self.automation().click(self.control(SEND_BUTTON)["handle"])

    def screenshot(self, path):
        self.automation().screenshot(path, self.main_window()["handle"])

    def stop(self):
        if self.client is not None:
            self.client.close()
            self.client = None
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def start_relay():
    relay = subprocess.Popen([sys.executable, "-m", "tests.relay", "--port", "0", "--watch-stdin", "--lifetime", "0"],
                             cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = relay.stdout.readline().decode().strip()
    if not line.startswith("ORXRELAY "):
        relay.kill()
        raise RunError("the test relay did not start: " + line)
    fields = dict(word.split("=", 1) for word in line.split()[1:])
    return relay, "127.0.0.1:" + fields["mux"].split(",")[0]


def read_code(path):
    try:
        with open(path) as code_file:
            words = code_file.read().split()
    except OSError:
        return None
    return words[0] if words and words[0].isdigit() else None


def show_session(args, headless):
    relay, address = start_relay()
    print("run: test relay on %s" % address, flush=True)
    programs = []
    try:
        desk = Program(args.build, args.folder, "desk", address, ["--get-code", "--output-file", "code.txt"], headless)
        programs.append(desk)
        code = wait_for("the desk's session code", lambda: read_code(os.path.join(desk.work, "code.txt")), 60)
        print("run: the desk created the session with code %s" % code, flush=True)
        client = Program(args.build, args.folder, "client", address, ["--connect", code] + args.client_arguments,
                         headless)
        programs.append(client)
        wait_for("the session", lambda: desk.chat_shown() and client.chat_shown(), 60)
        print("run: session established", flush=True)
        lines = ("Hello from the desk", "Hello from the client")
        desk.send_chat(lines[0])
        client.send_chat(lines[1])
        wait_for("the chat lines in both panes",
                 lambda: all(line in side.chat_text() for line in lines for side in (desk, client)), 60)
        print("run: chat line seen by both sides", flush=True)
        pictures = os.path.join(args.folder, "screenshots")
        os.makedirs(pictures, exist_ok=True)
        for side in (desk, client):
            side.screenshot(os.path.join(pictures, side.role + ".png"))
        print("run: pictures of both windows in %s" % pictures, flush=True)
        if not headless and not args.exit:
            print("run: close the client's window to end", flush=True)
            client.process.wait()
    finally:
        for side in reversed(programs):
            side.stop()
        relay.stdin.close()
        try:
            relay.wait(10)
        except subprocess.TimeoutExpired:
            relay.kill()
            relay.wait()


def run_client(args, headless):
    client = Program(args.build, args.folder, "client", args.relay, args.client_arguments, headless)
    print("run: client started against %s (log in %s)" % (args.relay, client.log.name), flush=True)
    try:
        return client.process.wait()
    finally:
        client.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--relay", help="HOST:PORT of a relay to join (no local test relay and desk)")
    parser.add_argument("--folder", help="where the programs' folders go")
    parser.add_argument("--exit", action="store_true", help="end once the session is shown, even with a display")
    parser.add_argument("client_arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.folder = os.path.abspath(args.folder or os.path.join(args.build, "run-session"))
    if args.client_arguments[:1] == ["--"]:
        args.client_arguments = args.client_arguments[1:]
    headless = not os.environ.get("DISPLAY") or os.environ.get("ORX_HEADLESS") == "1"
    try:
        if args.relay:
            return run_client(args, headless)
        show_session(args, headless)
        return 0
    except (RunError, AutomationError, OSError) as error:
        print("run: " + str(error), file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
