#!/usr/bin/env python3
"""A hawkBit device-interface stub for tests, on 127.0.0.1 only.

usage: ddi_stub.py DIR

DIR holds cert.pem and key.pem (the server's), and routes.json, read again
on every request:
    {"GET /t/controller/v1/dev": {"status": 200, "body": "...", "file": "path",
                                  "drop": false, "stall": false,
                                  "fail_first": 0, "length": -1, "slow_ms": 0}}
A key is the method and the path with its query; without a match the path
alone is tried, then the answer is 404. "{origin}" and "{origin2}" in a body
become the two TLS origins. "drop" closes the connection unanswered; "stall"
sends the headers and part of the body, then nothing more. "fail_first"
answers the route's first N requests with 500 "try again"; "length" >= 0
is the Content-Length sent in place of the true one (the connection closes
after the body); "slow_ms" sends the body in eight parts that far apart.
"endless" sends the body again and again without a Content-Length until the
client goes away; "trickle_ms" sends one byte of the body (repeated) that
far apart, for ever, also without a Content-Length.

Three listeners: origin (TLS), origin2 (TLS, a second origin), plain (HTTP,
only to see whether anyone speaks plain HTTP). Their ports go to
DIR/ports.json once all listen; every request is appended to
DIR/requests.jsonl as one JSON object per line.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

DIR = sys.argv[1] if len(sys.argv) == 2 else sys.exit(__doc__)
LOCK = threading.Lock()
PORTS = {}
STOP = threading.Event()
SEEN = {}  # route key -> requests answered, for fail_first


def record(origin, handler, body):
    entry = {"origin": origin, "method": handler.command, "path": handler.path,
             "headers": {k: v for k, v in handler.headers.items()},
             "body": body.decode("utf-8", "replace")}
    with LOCK, open(os.path.join(DIR, "requests.jsonl"), "a") as out:
        out.write(json.dumps(entry) + "\n")


def route_for(method, path):
    try:
        with open(os.path.join(DIR, "routes.json")) as f:
            routes = json.load(f)
    except (OSError, ValueError):
        routes = {}
    key = method + " " + path
    if key not in routes:
        key = method + " " + path.split("?")[0]
    return key, routes.get(key)


def make_handler(origin):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            record(origin, self, body)
            key, route = route_for(self.command, self.path)
            if route is None:
                route = {"status": 404, "body": "not found"}
            with LOCK:
                SEEN[key] = SEEN.get(key, 0) + 1
                seen = SEEN[key]
            if seen <= route.get("fail_first", 0):
                route = {"status": 500, "body": "try again"}
            if route.get("drop"):
                self.close_connection = True
                self.connection.close()
                return
            if "file" in route:
                with open(route["file"], "rb") as f:
                    payload = f.read()
            else:
                text = route.get("body", "")
                text = text.replace("{origin2}", "https://127.0.0.1:%d" % PORTS["origin2"])
                text = text.replace("{origin}", "https://127.0.0.1:%d" % PORTS["origin"])
                payload = text.encode("utf-8")
            self.send_response(route.get("status", 200))
            self.send_header("Content-Type", route.get("content_type", "application/hal+json"))
            if route.get("stall"):
                self.send_header("Content-Length", str(len(payload) + 1000))
                self.end_headers()
                self.wfile.write(payload[: len(payload) // 2 + 1])
                self.wfile.flush()
                STOP.wait(120)
                return
            if route.get("endless") or route.get("trickle_ms", 0) > 0:
                self.send_forever(payload or b"x", route.get("trickle_ms", 0))
                return
            declared = route.get("length", -1)
            self.send_header("Content-Length", str(declared if declared >= 0 else len(payload)))
            if declared >= 0:
                self.close_connection = True
            self.end_headers()
            slow = route.get("slow_ms", 0)
            if slow > 0:
                step = max(1, (len(payload) + 7) // 8)
                for i in range(0, len(payload), step):
                    self.wfile.write(payload[i:i + step])
                    self.wfile.flush()
                    if STOP.wait(slow / 1000.0):
                        return
                return
            self.wfile.write(payload)

        def send_forever(self, payload, gap_ms):
            self.close_connection = True
            self.end_headers()
            piece = payload * (65536 // len(payload) + 1)
            at = 0
            try:
                while not STOP.is_set():
                    if gap_ms == 0:
                        self.wfile.write(piece)
                    else:
                        self.wfile.write(payload[at:at + 1])
                        at = (at + 1) % len(payload)
                        self.wfile.flush()
                        STOP.wait(gap_ms / 1000.0)
            except (OSError, ssl.SSLError):
                pass  # the client went away

        do_GET = answer
        do_POST = answer
        do_PUT = answer

    return Handler


def serve(name, tls):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(name))
    server.daemon_threads = True
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    PORTS[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    serve("origin", True)
    serve("origin2", True)
    serve("plain", False)
    tmp = os.path.join(DIR, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(PORTS, f)
    os.rename(tmp, os.path.join(DIR, "ports.json"))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *a: (STOP.set(), sys.exit(0)))
    main()
