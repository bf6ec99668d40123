#!/usr/bin/env python3
"""Drives the "Survey" described dialog through the automation socket as a
person would: types into the edit, ticks the check box, picks the next combo
item and presses Enter. Usage: drive_survey.py SOCKET"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "platform", "automation"))
from orx_automation import Client  # noqa: E402

VK_RETURN, VK_DOWN, VK_END = 0x0D, 0x28, 0x23


def wait_for(condition, what, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def main():
    with Client(sys.argv[1], timeout=20.0) as c:
        # The host renames its dialog once the described dialog's fill timer ran.
        dialog = wait_for(lambda: next((w for w in c.windows() if w["title"] == "Survey ready"), None),
                          "the survey dialog")
        controls = {child["class"] + ":" + child["text"]: child for child in c.children(dialog["handle"])}
        edit = next(ch for ch in c.children(dialog["handle"]) if ch["class"].lower() == "edit")
        check = controls["Button:Again"]
        combo = next(ch for ch in c.children(dialog["handle"]) if ch["class"].lower() == "combobox")
        c.key(edit["handle"], VK_END)
        for vk in (0x4F, 0x4B):  # "o", "k"
            c.key(edit["handle"], vk)
        c.click(check["handle"])
        c.key(combo["handle"], VK_DOWN)
        wait_for(lambda: c.text(combo["handle"]) == "drei", "the combo's new item")
        c.key(combo["handle"], VK_RETURN)


if __name__ == "__main__":
    main()
