#!/usr/bin/env python3
"""Loopback stand-in for the upstream feed: serves the files of one folder
over plain HTTP on 127.0.0.1 and writes one line per request to its log.

    feed_server.py --dir DIR [--port N (0: any free port)] [--port-file FILE] [--log FILE]

The port it listens on is written to --port-file once it is accepting.
GET /__count answers the number of requests served so far (itself excluded).
Files are read afresh on every request, so a feed can be swapped under a
running server with an atomic rename.
"""
import argparse
import http.server
import os
import sys
import threading
import time

lock = threading.Lock()
served = 0
log_file = sys.stderr


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        global served
        if self.path == "/__count":
            with lock:
                body = f"{served}\n".encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock:
            served += 1
        super().do_GET()

    def guess_type(self, path):
        # The feed is a gzip file, sent as such (no Content-Encoding), as upstream does.
        if path.endswith(".gz"):
            return "application/gzip"
        return super().guess_type(path)

    def log_message(self, fmt, *args):
        line = "%.6f %s %s\n" % (time.time(), self.address_string(), fmt % args)
        with lock:
            log_file.write(line)
            log_file.flush()


def main():
    global log_file
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    a = ap.parse_args()
    if a.log:
        log_file = open(a.log, "a", encoding="utf-8")
    handler = lambda *args, **kw: Handler(*args, directory=a.dir, **kw)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), handler)
    server.daemon_threads = True
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{server.server_address[1]}\n")
        os.replace(tmp, a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
