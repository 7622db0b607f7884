#!/usr/bin/env python3
"""A client of the debug server using only the standard library.

One request per connection: the line goes out, the reply is read until the server closes,
and the reply lines are joined and parsed as JSON. Usable from tests and from a shell:

    python3 debug_client.py PORT '{"id":1,"cmd":"frame"}'
"""
import json
import socket
import sys


def request_raw(port, line, timeout=40.0, host="127.0.0.1"):
    """Sends line (a newline is added when missing) and returns the reply bytes."""
    data = line.encode() if isinstance(line, str) else line
    if not data.endswith(b"\n"):
        data += b"\n"
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def request(port, command, **keys):
    """Sends {"cmd": command, **keys} and returns the parsed reply (None for an empty one)."""
    body = dict(keys)
    body["cmd"] = command
    text = request_raw(port, json.dumps(body, separators=(",", ":"))).decode("utf-8", "replace")
    # Large replies come as several lines; JSON allows the newlines between tokens.
    text = "".join(text.split("\n"))
    return json.loads(text) if text.strip() else None


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: debug_client.py PORT LINE\n")
        return 2
    sys.stdout.write(request_raw(int(argv[1]), argv[2]).decode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
