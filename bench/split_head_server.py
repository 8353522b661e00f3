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

RANGE = re.compile(rb"\r\nrange: *bytes=(\d+)-(\d*)", re.IGNORECASE)


def answer(conn, root, head, files):
    parts = head.split(b"\r\n", 1)[0].split(b" ")
    name = os.path.basename(parts[1].split(b"?")[0].decode("latin-1")) if len(parts) == 3 else ""
    if name not in files:
        try:
            f = open(os.path.join(root, name), "rb")
        except OSError:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        files[name] = (f, os.fstat(f.fileno()).st_size)
    f, size = files[name]
    start, end = 0, size - 1
    status, extra = b"200 OK", b""
    asked = RANGE.search(head)
    if asked:
        start = int(asked.group(1))
        end = min(int(asked.group(2) or size - 1), size - 1)
        if start >= size or end < start:
            conn.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                         b"Content-Length: 0\r\n\r\n" % size)
            return
        status, extra = b"206 Partial Content", b"Content-Range: bytes %d-%d/%d\r\n" % (start, end, size)
    conn.sendall(b"HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n%s\r\n"
                 % (status, end + 1 - start, extra))
    at = start
    while at <= end:
        at += os.sendfile(conn.fileno(), f.fileno(), at, end + 1 - at)


def serve(conn, root):
    files = {}  # name: (file, size), opened once a connection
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
