#!/usr/bin/env python3
"""Waits for the program's main window through the automation socket and
prints its title; when the role question comes first, answers it.
Usage: program_window.py SOCKET [yes|no] [SCREENSHOT]"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "platform", "automation"))
from orx_automation import Client  # noqa: E402

MAIN_TITLES = ("Selvanticor     ", "ORX Beam Desk")


def main():
    answer = sys.argv[2] if len(sys.argv) > 2 else ""
    screenshot = sys.argv[3] if len(sys.argv) > 3 else ""
    deadline = time.monotonic() + 30.0
    with Client(sys.argv[1], timeout=30.0) as c:
        while time.monotonic() < deadline:
            windows = c.windows()
            main_window = next((w for w in windows if w["title"] in MAIN_TITLES), None)
            if main_window:
                if screenshot:
                    c.screenshot(screenshot, main_window["handle"])
                print("main window: [" + main_window["title"] + "]", flush=True)
                return
            question = next((w for w in windows if w["title"] == "client"), None)
            if question and answer:
                wanted = "yes" if answer == "yes" else "no"
                button = next(ch for ch in c.children(question["handle"])
                              if ch["text"].replace("&", "").lower() == wanted)
                print("question: [" + c.text(question["handle"]) + "] answered " + answer, flush=True)
                c.click(button["handle"])
                answer = ""
            time.sleep(0.05)
    raise SystemExit("no main window came up")


if __name__ == "__main__":
    main()
