#!/usr/bin/env python3
"""Answers the program's login dialog (template 186) through the automation
socket as a user would. It waits for a visible window with the title, reports
what the dialog shows (never the password itself: only whether it is empty
and whether it equals $ORX_TEST_SHOWN_PASSWORD), types the user name and the
password given in $ORX_TEST_PASSWORD (when set), toggles "save" when asked,
and presses OK or Cancel.

Usage: answer_login.py SOCKET TITLE [--user NAME] [--toggle-save] [--cancel]
                       [--wait SECONDS] [--absent]
With --absent it only watches for the dialog for --wait seconds and prints
"no dialog" (or cancels the dialog and prints "dialog appeared")."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "platform", "automation"))
from orx_automation import AutomationError, Client  # noqa: E402

USER_EDIT, PASSWORD_EDIT, SAVE_BOX = 1020, 1022, 1027
OK, CANCEL = 1, 2


def find_dialog(client, title):
    return next((w for w in client.windows() if w["title"] == title and w["visible"]), None)


def checked(client, handle):
    for line in client.request("state %d" % handle):
        name, value = line.split("\t")
        if name == "checked":
            return value == "1"
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket")
    parser.add_argument("title")
    parser.add_argument("--user")
    parser.add_argument("--toggle-save", action="store_true")
    parser.add_argument("--cancel", action="store_true")
    parser.add_argument("--wait", type=float, default=60.0)
    parser.add_argument("--absent", action="store_true")
    args = parser.parse_args()
    deadline = time.monotonic() + args.wait
    with Client(args.socket, timeout=30.0) as c:
        dialog = None
        while dialog is None and time.monotonic() < deadline:
            dialog = find_dialog(c, args.title)
            if dialog is None:
                time.sleep(0.05)
        if dialog is None:
            print("no dialog", flush=True)
            return 0 if args.absent else 1
        # The controls are filled while the dialog starts.
        time.sleep(0.2)
        children = {ch["id"]: ch["handle"] for ch in c.children(dialog["handle"])}
        if args.absent:
            c.click(children[CANCEL])
            print("dialog appeared", flush=True)
            return 1
        shown_password = c.text(children[PASSWORD_EDIT])
        expected = os.environ.get("ORX_TEST_SHOWN_PASSWORD")
        print("seen user=[%s] password=[%s] save=[%d]" % (
            c.text(children[USER_EDIT]),
            "empty" if not shown_password else ("same" if shown_password == expected else "other"),
            1 if checked(c, children[SAVE_BOX]) else 0), flush=True)
        if args.user is not None:
            c.set_text(children[USER_EDIT], args.user)
        if os.environ.get("ORX_TEST_PASSWORD"):
            c.set_text(children[PASSWORD_EDIT], os.environ["ORX_TEST_PASSWORD"])
        if args.toggle_save:
            c.click(children[SAVE_BOX])
        try:
            c.click(children[CANCEL if args.cancel else OK])
        except AutomationError:
            pass  # the dialog may be gone before the answer comes back
        print("answered " + ("cancel" if args.cancel else "ok"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
