#!/usr/bin/env python3
"""A small HTTP(S) server on loopback for the plug-in tests.

Prints its port on the first line of stdout, logs every request it receives ("METHOD PATH HOST")
to the log file, and serves:
  /echo            the request body back, with the method and request headers in X-Request-*
  /bytes?n=N       every byte value 0..255, N times; two X-Multi headers and one spaced value
  /redirect?status=S&to=URL   a redirect to URL
  /hang            never answers within the test's life
  /stall           answers the head and a first piece of body, then stalls
  /trickle         answers the head, then two bytes a second for a minute (never a stall)
  /big?size=N      N bytes of a pattern
  /file?path=P     the bytes of the file P (updates)
  /status?code=C   an empty answer with status C
"""
import json
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _log(self):
        with open(self.server.log_path, "a") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Host', '')}\n")

    def _body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        self._log()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        body = self._body()
        if url.path.endswith("/echo"):
            headers = [[k, v] for k, v in self.headers.items()]
            self._send(200, body, [("X-Request-Method", self.command),
                                   ("X-Request-Headers", json.dumps(headers))])
        elif url.path == "/bytes":
            data = bytes(range(256)) * int(query.get("n", "1"))
            self._send(200, data, [("Content-Type", "application/octet-stream"),
                                   ("X-Multi", "a"), ("X-Multi", "b"),
                                   ("X-Spaced", "v  with  spaces")], reason="Fine Thanks")
        elif url.path == "/redirect":
            self._send(int(query.get("status", "302")), b"moved",
                       [("Location", query["to"])])
        elif url.path == "/close":
            self.close_connection = True  # no answer at all
        elif url.path == "/hang":
            time.sleep(60)
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            time.sleep(60)
        elif url.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            for _ in range(120):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.5)
        elif url.path == "/big":
            size = int(query.get("size", "0"))
            self._send(200, bytes(i % 251 for i in range(size)))
        elif url.path == "/status":
            self._send(int(query.get("code", "200")))
        elif url.path == "/file":
            with open(query["path"], "rb") as f:
                self._send(200, f.read(), [("Content-Type", "application/octet-stream")])
        else:
            self._send(404, b"not found")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle


def main():
    log_path = sys.argv[1]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = log_path
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
