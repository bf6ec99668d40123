#!/usr/bin/env python3
"""Waits for a top-level window with the given title and presses its child
button with the given text. Usage: press_button.py SOCKET TITLE BUTTON"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "platform", "automation"))
from orx_automation import AutomationError, Client  # noqa: E402


def main():
    socket_path, title, text = sys.argv[1:4]
    deadline = time.monotonic() + 30.0
    with Client(socket_path, timeout=30.0) as c:
        while time.monotonic() < deadline:
            window = next((w for w in c.windows() if w["title"] == title and w["visible"]), None)
            # The described dialog fills its controls after it shows.
            button = window and next((ch for ch in c.children(window["handle"])
                                      if ch["text"].replace("&", "") == text and ch["visible"]), None)
            if button:
                try:
                    c.click(button["handle"])
                except AutomationError:
                    pass  # the press may end the program before it answers
                print("pressed " + text, flush=True)
                return
            time.sleep(0.05)
    raise SystemExit("no window " + title)


if __name__ == "__main__":
    main()
