#!/usr/bin/python3
"""Loopback HTTPS server for the download tests.

usage: https_server.py CERT KEY PORTFILE LOGFILE
Routes: /file/N (N bytes), /redirect/K/N (K more hops, alternating between
127.0.0.1 and localhost, then /file/N), /away (a hop to a host outside the
allow-list), /status/CODE, /hold/NAME (like /blob, held until a file
"release" appears beside CERT), /blob/NAME (a file from the folder of CERT).
Every request path is appended to LOGFILE.
"""
import http.server
import os
import ssl
import sys

cert, key, portfile, logfile = sys.argv[1:5]
folder = os.path.dirname(cert)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(logfile, "a") as f:
            f.write(self.path + "\n")
        parts = self.path.strip("/").split("/")
        port = self.server.server_address[1]
        if parts[0] == "file":
            self.send_body(200, b"x" * int(parts[1]))
        elif parts[0] == "redirect":
            k, n = int(parts[1]), int(parts[2])
            host = "localhost" if k % 2 else "127.0.0.1"
            loc = f"https://{host}:{port}/redirect/{k - 1}/{n}" if k > 0 else f"https://{host}:{port}/file/{n}"
            if k == 0:
                self.send_body(200, b"x" * n)
            else:
                self.send_body(302, b"", [("Location", loc)])
        elif parts[0] == "away":
            self.send_body(302, b"", [("Location", f"https://127.0.0.2:{port}/file/10")])
        elif parts[0] == "status":
            code = int(parts[1])
            self.send_body(code, b"" if code == 304 else b"no")
        elif parts[0] == "hold":
            # Answers only once the test creates the file "release" (or
            # after a minute), to keep a download in flight.
            import time
            for _ in range(600):
                if os.path.exists(os.path.join(folder, "release")):
                    break
                time.sleep(0.1)
            with open(os.path.join(folder, parts[1]), "rb") as f:
                self.send_body(200, f.read())
        elif parts[0] == "blob":
            with open(os.path.join(folder, parts[1]), "rb") as f:
                self.send_body(200, f.read())
        else:
            self.send_body(404, b"no")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
