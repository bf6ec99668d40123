"""Client of the layer's automation line protocol (ORX_AUTOMATION socket)."""

import socket
import sys
import time


class AutomationError(Exception):
    pass


class Client:
    def __init__(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.settimeout(timeout)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AutomationError("connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def request(self, line):
        """Sends one request; returns the answer's lines between OK and END."""
        self.sock.sendall(line.encode("utf-8") + b"\n")
        first = self._line()
        if first.startswith("ERR"):
            raise AutomationError(first[4:])
        if first != "OK":
            raise AutomationError("unexpected answer: " + first)
        lines = []
        while True:
            line = self._line()
            if line == "END":
                return lines
            lines.append(line)

    def windows(self):
        out = []
        for line in self.request("windows"):
            handle, cls, title, rect, visible = line.split("\t")
            out.append({"handle": int(handle), "class": cls, "title": title,
                        "rect": tuple(int(v) for v in rect.split()), "visible": visible == "1"})
        return out

    def children(self, handle):
        out = []
        for line in self.request("children %d" % handle):
            cid, h, cls, text, style, visible, enabled, rect = line.split("\t")
            out.append({"id": int(cid), "handle": int(h), "class": cls, "text": text,
                        "style": int(style), "visible": visible == "1", "enabled": enabled == "1",
                        "rect": tuple(int(v) for v in rect.split())})
        return out

    def text(self, handle):
        return self.request("text %d" % handle)[0]

    def set_text(self, handle, text):
        self.request("settext %d %s" % (handle, text))

    def click(self, handle):
        self.request("click %d" % handle)

    def click_at(self, x, y):
        self.request("clickat %d %d" % (x, y))

    def key(self, handle, vk):
        self.request("key %d %d" % (handle, vk))

    def right_click(self, handle):
        self.request("rightclick %d" % handle)

    def menu(self):
        return [line.split("\t") for line in self.request("menu")]

    def choose(self, item_id):
        self.request("choose %d" % item_id)

    def screenshot(self, path, handle=None):
        self.request("screenshot %s" % path + ("" if handle is None else " %d" % handle))


if __name__ == "__main__":
    # python3 orx_automation.py SOCKET REQUEST...: prints the answer lines.
    with Client(sys.argv[1]) as c:
        for line in c.request(" ".join(sys.argv[2:])):
            print(line)
