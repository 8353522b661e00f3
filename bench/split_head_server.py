#!/usr/bin/env python3
"""A small file server of the kind found outside this project: it writes each
answer's head and its body in separate writes (the body straight from the
file, with Nagle's algorithm left on), keeps connections open and honours one
byte range per request.

Usage: split_head_server.py ROOT. Listens on a free loopback port, prints it
on its first line, and serves until killed."""
import os
import re
import socket
import sys
import threading

RANGE = re.compile(r"bytes=(\d+)-(\d*)")


def answer(conn, root, head, files):
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    name = os.path.basename(parts[1].split("?")[0]) if len(parts) == 3 else ""
    f = files.get(name)
    if f is None:
        try:
            f = files[name] = open(os.path.join(root, name), "rb")
        except OSError:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
    size = os.fstat(f.fileno()).st_size
    start, end = 0, size - 1
    status, extra = "200 OK", ""
    asked = RANGE.fullmatch(fields.get("range", ""))
    if asked:
        start = int(asked.group(1))
        end = min(int(asked.group(2) or size - 1), size - 1)
        if start >= size or end < start:
            conn.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                         b"Content-Length: 0\r\n\r\n" % size)
            return
        status, extra = "206 Partial Content", "Content-Range: bytes %d-%d/%d\r\n" % (start, end, size)
    conn.sendall(("HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n%s\r\n"
                  % (status, end + 1 - start, extra)).encode())
    at = start
    while at <= end:
        at += os.sendfile(conn.fileno(), f.fileno(), at, end + 1 - at)


def serve(conn, root):
    files = {}  # the files this connection asked for, opened once
    with conn:
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                data = conn.recv(65536)
                if not data:
                    return
                pending += data
            head, pending = pending.split(b"\r\n\r\n", 1)
            try:
                answer(conn, root, head, files)
            except OSError:
                return


def main():
    root = sys.argv[1]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, root), daemon=True).start()


if __name__ == "__main__":
    main()
