#!/usr/bin/python3
"""A scriptable stand-in for the radio's central server, on loopback only.

Listeners (all on 127.0.0.1, ports chosen by the system unless --base-port):
  wss       WebSocket over TLS, certificate of a test CA for "localhost"
  relay     WebSocket over TLS with a self-signed certificate (trusted by its
            pinned key), also serving the HTTPS files
  unpinned  WebSocket over TLS with a key that is not pinned
  ws        plain WebSocket
  blackhole TCP that accepts and never completes TLS
  files     HTTPS file host ("localhost", test CA)
  http      plain HTTP file host
  control   HTTP JSON control API (see README.md)

Everything it receives is recorded with timestamps; tests read the record
through the control API. Run with Debian's /usr/bin/python3.
"""

import argparse
import asyncio
import base64
import hashlib
import http
import json
import os
import signal
import ssl
import struct
import sys
import time

import websockets
from websockets.legacy.server import WebSocketServerProtocol

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402
import desk_demo  # noqa: E402

LOOPBACK = "127.0.0.1"


def now_ms():
    return int(time.time() * 1000)


class Files:
    """Files served over HTTP(S), by path."""

    def __init__(self):
        self.items = {}

    def add(self, opts):
        path = opts["path"]
        if not path.startswith("/"):
            path = "/" + path
        item = dict(opts)
        item["path"] = path
        if "text" in opts:
            item["data"] = opts["text"].encode()
        elif "base64" in opts:
            item["data"] = base64.b64decode(opts["base64"])
        elif "file" in opts:
            with open(opts["file"], "rb") as f:
                item["data"] = f.read()
        if "data" in item:
            item["size"] = len(item["data"])
            item["md5"] = hashlib.md5(item["data"]).hexdigest()
        elif "size" in opts:
            item["size"] = int(opts["size"])
            item["md5"] = self._pattern_md5(item["size"], int(opts.get("seed", 0)))
        else:
            item["size"] = 0
            item["md5"] = hashlib.md5(b"").hexdigest()
        self.items[path] = item
        return {"path": path, "size": item["size"], "md5": item["md5"]}

    @staticmethod
    def _block(seed):
        return bytes((i * 7 + seed * 13 + 3) & 0xFF for i in range(65536))

    def _pattern_md5(self, size, seed):
        h = hashlib.md5()
        block = self._block(seed)
        left = size
        while left > 0:
            n = min(left, len(block))
            h.update(block[:n])
            left -= n
        return h.hexdigest()

    def chunks(self, item, chunk):
        if "data" in item:
            data = item["data"]
            for i in range(0, len(data), chunk):
                yield data[i:i + chunk]
            return
        block = self._block(int(item.get("seed", 0)))
        left = item["size"]
        while left > 0:
            n = min(left, chunk, len(block))
            yield block[:n]
            left -= n


class Server:
    def __init__(self, args):
        self.args = args
        self.keys = certs.make_all(os.path.join(args.dir, "pki"))
        self.records = []
        self.seq = 0
        self.conns = {}  # id -> (listener, websocket)
        self.conn_seq = 0
        self.files = Files()
        self.ports = {}
        self.script = {
            "replies": {
                "register": [{"type": "registered", "playerId": 1, "storeId": 1,
                              "storeName": "Loja Teste", "relayCached": False}],
                "ping": [{"type": "pong", "timestamp": "$now"}],
            },
            "onConnect": [],
            "silent": False,
            "noPongFrames": False,
            "refuse": False,
        }
        self.tasks = set()
        self.desk = desk_demo.DeskDemo(self)

    # ---- record ----

    def record(self, kind, **fields):
        self.seq += 1
        rec = {"seq": self.seq, "kind": kind, "ts": now_ms(), "mono": time.monotonic()}
        rec.update(fields)
        self.records.append(rec)

    # ---- TLS ----

    def tls(self, name):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        entry = self.keys[name]
        ctx.load_cert_chain(entry["cert"], entry["key"])
        return ctx

    # ---- WebSocket ----

    def make_protocol(self, listener):
        server = self

        class Proto(WebSocketServerProtocol):
            async def pong(self, data=b""):
                cid = getattr(self, "conn_id", None)
                server.record("ping", listener=listener, conn=cid, data=bytes(data).decode("utf-8", "replace"))
                if server.script.get("noPongFrames") or getattr(self, "stalled", False):
                    return
                await super().pong(data)

            async def process_request(self, path, headers):
                hdrs = {k: v for k, v in headers.raw_items()}
                if headers.get("Upgrade", "").lower() != "websocket":
                    return await server.serve_file(listener, "GET", path, hdrs)
                server.record("upgrade", listener=listener, path=path, headers=hdrs)
                if server.script.get("refuse"):
                    return (http.HTTPStatus.SERVICE_UNAVAILABLE, [("Content-Type", "text/plain")], b"refused\n")
                return None

        return Proto

    def substitute(self, value, inbound=None):
        if isinstance(value, str) and value == "$now":
            return now_ms()
        if isinstance(value, str) and value in ("$requestId", "$logIds") and isinstance(inbound, dict):
            if value == "$requestId":
                return inbound.get("requestId")
            return [l.get("id") for l in inbound.get("logs") or [] if isinstance(l, dict)]
        if isinstance(value, dict):
            return {k: self.substitute(v, inbound) for k, v in value.items()}
        if isinstance(value, list):
            return [self.substitute(v, inbound) for v in value]
        return value

    async def send_to(self, ws, msg, inbound=None):
        if isinstance(msg, str):
            await ws.send(msg)
        else:
            await ws.send(json.dumps(self.substitute(msg, inbound), separators=(",", ":")))

    async def ws_handler(self, ws, path=None):
        listener = ws.listener_name
        self.conn_seq += 1
        cid = self.conn_seq
        ws.conn_id = cid
        self.conns[cid] = (listener, ws)
        self.record("connect", listener=listener, conn=cid, path=path)
        try:
            for msg in self.script.get("onConnect", []):
                await self.send_to(ws, msg)
            async for raw in ws:
                text = raw if isinstance(raw, str) else raw.decode("utf-8", "replace")
                try:
                    data = json.loads(text)
                except ValueError:
                    data = None
                mtype = data.get("type") if isinstance(data, dict) else None
                self.record("message", listener=listener, conn=cid, type=mtype, data=data,
                            text=None if data is not None else text, size=len(text))
                if self.script.get("silent") or mtype is None or getattr(ws, "stalled", False):
                    continue
                key = mtype
                if mtype == "getData" and isinstance(data.get("endpoint"), str):
                    key = "getData:" + data["endpoint"]
                replies = self.script.get("replies", {})
                for reply in replies.get(key, replies.get(mtype, []) if key != mtype else []):
                    await self.send_to(ws, reply, data)
                if isinstance(self.script.get("deskDemo"), dict) and mtype in desk_demo.DeskDemo.TYPES:
                    # Off the reader: speaking a text takes a moment, and
                    # the radio's acknowledgements must still be read.
                    self.spawn(self.desk.handle(ws, mtype, data))
        except websockets.ConnectionClosed:
            pass
        finally:
            self.conns.pop(cid, None)
            # Whether the radio said goodbye with a close frame or just
            # dropped the connection.
            self.record("disconnect", listener=listener, conn=cid,
                        closeFrame=getattr(ws, "close_rcvd", None) is not None)

    async def start_ws(self, name, tls_name, port):
        proto = self.make_protocol(name)

        async def handler(ws, path=None):
            ws.listener_name = name
            await self.ws_handler(ws, path)

        server = await websockets.serve(
            handler, LOOPBACK, port, ssl=self.tls(tls_name) if tls_name else None,
            create_protocol=proto, ping_interval=None, max_size=64 << 20, compression=None)
        self.ports[name] = server.sockets[0].getsockname()[1]
        return server

    # ---- HTTP files ----

    async def serve_file(self, listener, method, path, headers):
        """A response for the relay's file requests, as websockets wants it."""
        self.record("http", listener=listener, method=method, path=path, headers=headers)
        status, hdrs, item = self.resolve_file(path)
        if item is None:
            return (http.HTTPStatus(status), hdrs, b"" if status != 404 else b"404 page not found\n")
        body = b"".join(self.files.chunks(item, 1 << 20))
        return (http.HTTPStatus(status), hdrs, body)

    def resolve_file(self, path):
        base = path.split("?", 1)[0]
        item = self.files.items.get(base)
        if item is None:
            return 404, [("Content-Type", "text/plain")], None
        if "redirect" in item:
            return int(item.get("status", 302)), [("Location", item["redirect"])], None
        status = int(item.get("status", 200))
        if status >= 300:
            return status, [("Content-Type", "text/plain")], None
        return status, [("Content-Type", item.get("type", "application/octet-stream")),
                        ("Content-Length", str(item["size"]))], item

    async def http_conn(self, listener, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                parts = line.decode("latin-1").split()
                if len(parts) < 2:
                    return
                method, path = parts[0], parts[1]
                headers = {}
                while True:
                    h = await reader.readline()
                    if h in (b"\r\n", b"\n", b""):
                        break
                    k, _, v = h.decode("latin-1").partition(":")
                    headers[k.strip()] = v.strip()
                body = b""
                if int(headers.get("Content-Length", "0") or 0) > 0:
                    body = await reader.readexactly(int(headers["Content-Length"]))
                if listener == "control":
                    await self.control(method, path, body, writer)
                    continue
                self.record("http", listener=listener, method=method, path=path, headers=headers)
                await self.write_file(path, method, writer)
                if self.files.items.get(path.split("?", 1)[0], {}).get("close"):
                    break
        except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
            pass
        finally:
            try:
                writer.close()
            except Exception:  # noqa: BLE001
                pass

    async def write_file(self, path, method, writer):
        status, hdrs, item = self.resolve_file(path)
        reason = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified", 307: "Temporary Redirect",
                  308: "Permanent Redirect", 404: "Not Found", 403: "Forbidden", 500: "Internal Server Error",
                  503: "Service Unavailable"}.get(status, "Status")
        body_text = b""
        if item is None:
            body_text = b"404 page not found\n" if status == 404 else b""
            hdrs = hdrs + [("Content-Length", str(len(body_text)))]
        head = "HTTP/1.1 %d %s\r\n" % (status, reason) + "".join("%s: %s\r\n" % h for h in hdrs) + "\r\n"
        writer.write(head.encode("latin-1"))
        if method == "HEAD":
            await writer.drain()
            return
        if item is None:
            writer.write(body_text)
            await writer.drain()
            return
        trickle = item.get("trickle")
        stall_after = item.get("stallAfter")
        chunk = int(trickle["chunk"]) if trickle else 1 << 16
        sent = 0
        for part in self.files.chunks(item, chunk):
            if stall_after is not None and sent + len(part) > stall_after:
                writer.write(part[:max(0, stall_after - sent)])
                await writer.drain()
                await asyncio.sleep(3600)
            writer.write(part)
            sent += len(part)
            await writer.drain()
            if trickle:
                await asyncio.sleep(float(trickle.get("delay", 0.05)))

    async def start_http(self, name, tls_name, port):
        async def handler(reader, writer):
            await self.http_conn(name, reader, writer)

        server = await asyncio.start_server(handler, LOOPBACK, port,
                                            ssl=self.tls(tls_name) if tls_name else None)
        self.ports[name] = server.sockets[0].getsockname()[1]
        return server

    async def start_blackhole(self, port):
        async def handler(reader, writer):
            self.record("blackhole", listener="blackhole")
            try:
                while await reader.read(65536):
                    pass
            except ConnectionError:
                pass
            writer.close()

        server = await asyncio.start_server(handler, LOOPBACK, port)
        self.ports["blackhole"] = server.sockets[0].getsockname()[1]
        return server

    # ---- faults on live connections ----

    def spawn(self, coro):
        # Sends that may wait for the radio to read must not hold up the
        # control call that asked for them.
        task = asyncio.ensure_future(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        task.add_done_callback(self.report_failure)
        return task

    @staticmethod
    def report_failure(task):
        # A task's error would otherwise go unseen until the loop closes.
        if not task.cancelled() and task.exception() is not None:
            print("fake server: task failed: %r" % task.exception(), file=sys.stderr, flush=True)

    async def safe(self, coro):
        try:
            await coro
        except websockets.ConnectionClosed:
            pass

    async def fault(self, opts):
        name = opts.get("name")
        targets = [ws for cid, (lst, ws) in list(self.conns.items())
                   if opts.get("listener") in (None, lst) and opts.get("conn") in (None, cid)]
        for ws in targets:
            if name == "reset":
                # No close frame: the TCP connection just goes.
                ws.transport.abort()
            elif name == "close":
                await ws.close(int(opts.get("code", 1000)))
            elif name == "stall":
                # A text frame announced whole but sent in part, then nothing.
                size = int(opts.get("size", 1000))
                sent = int(opts.get("sent", size // 2))
                head = bytes([0x81])
                if size < 126:
                    head += bytes([size])
                elif size < 65536:
                    head += bytes([126]) + struct.pack("!H", size)
                else:
                    head += bytes([127]) + struct.pack("!Q", size)
                ws.transport.write(head + b"x" * sent)
                # Nothing more goes out on it: any later frame would land
                # inside the unfinished one.
                ws.stalled = True
            elif name == "big":
                size = int(opts.get("size", 1 << 20))
                prefix = '{"type":"filler","pad":"'
                suffix = '"}'
                pad = max(0, size - len(prefix) - len(suffix))
                self.spawn(self.safe(ws.send(prefix + "a" * pad + suffix)))
            elif name == "pingFrame":
                await ws.ping(opts.get("data", "").encode())
        return len(targets)

    # ---- control API ----

    def info(self):
        k = self.keys
        return {
            "ports": self.ports,
            "ca": k["ca"],
            "pins": {"relay": k["relay"]["pin"], "unpinned": k["unpinned"]["pin"],
                     "localhost": k["localhost"]["pin"]},
            "pushKey": {"pem": k["push"]["pem"], "keyId": k["push"]["keyId"]},
            "offerKey": {"pem": k["offer"]["pem"], "raw": k["offer"]["raw"]},
            "pid": os.getpid(),
        }

    async def control(self, method, path, body, writer):
        try:
            req = json.loads(body) if body else {}
            route = path.split("?", 1)[0]
            if route == "/info":
                out = self.info()
            elif route == "/record":
                since = 0
                if "?" in path:
                    for kv in path.split("?", 1)[1].split("&"):
                        if kv.startswith("since="):
                            since = int(kv[6:])
                out = {"records": [r for r in self.records if r["seq"] > since]}
            elif route == "/record/clear":
                self.records.clear()
                out = {"ok": True}
            elif route == "/script":
                for key, value in req.items():
                    if key == "replies" and not req.get("replaceReplies"):
                        self.script["replies"].update(value)
                    elif key != "replaceReplies":
                        self.script[key] = value
                out = {"script": self.script}
            elif route == "/send":
                msg = req.get("message", req.get("text"))
                n = 0
                for cid, (lst, ws) in list(self.conns.items()):
                    if req.get("listener") in (None, lst) and req.get("conn") in (None, cid):
                        self.spawn(self.safe(self.send_to(ws, msg)))
                        n += 1
                out = {"sent": n}
            elif route == "/fault":
                out = {"hit": await self.fault(req)}
            elif route == "/files":
                out = self.files.add(req)
            elif route == "/sign":
                kind = req.get("kind", "push")
                data = base64.b64decode(req.get("data_b64", ""))
                if kind == "push":
                    out = {"sig": certs.sign_push(self.keys, req["label"], req["uid"], req["url"], req["seq"]),
                           "keyId": self.keys["push"]["keyId"]}
                elif kind == "ecdsa":
                    out = {"sig": certs.sign_ecdsa(self.keys, data)}
                else:
                    out = {"sig": certs.sign_ed25519(self.keys, data)}
            elif route == "/connections":
                out = {"connections": [{"conn": cid, "listener": lst} for cid, (lst, _) in self.conns.items()]}
            else:
                raise KeyError("no route " + route)
            status, payload = 200, json.dumps(out).encode()
        except Exception as e:  # noqa: BLE001
            status, payload = 400, json.dumps({"error": repr(e)}).encode()
        writer.write(b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % (status, len(payload)) + payload)
        await writer.drain()

    # ---- main ----

    async def run(self):
        base = self.args.base_port

        def port(i):
            return base + i if base else 0

        servers = [
            await self.start_ws("wss", "localhost", port(0)),
            await self.start_ws("relay", "relay", port(1)),
            await self.start_ws("unpinned", "unpinned", port(2)),
            await self.start_ws("ws", None, port(3)),
            await self.start_blackhole(port(4)),
            await self.start_http("files", "localhost", port(5)),
            await self.start_http("http", None, port(6)),
            await self.start_http("control", None, port(7)),
        ]
        if self.args.script:
            with open(self.args.script) as f:
                demo = json.load(f)
            for opts in demo.pop("files", []):
                self.files.add(opts)
            for key, value in demo.items():
                if key == "replies":
                    self.script["replies"].update(value)
                else:
                    self.script[key] = value
        line = json.dumps(self.info())
        if self.args.ready:
            tmp = self.args.ready + ".tmp"
            with open(tmp, "w") as f:
                f.write(line)
            os.rename(tmp, self.args.ready)
        print(line, flush=True)
        stop = asyncio.get_running_loop().create_future()
        for sig in (signal.SIGTERM, signal.SIGINT):
            asyncio.get_running_loop().add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
        parent = os.getppid()
        while not stop.done():
            # Never outlive the test that started us.
            if os.getppid() != parent:
                break
            await asyncio.wait([stop], timeout=0.5)
        for s in servers:
            s.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", required=True, help="folder for keys, certificates and logs")
    p.add_argument("--ready", help="file written with the listener ports once serving")
    p.add_argument("--script", help="JSON script loaded at start (the demo programme)")
    p.add_argument("--base-port", type=int, default=0, help="fixed ports from here (demo), else ephemeral")
    args = p.parse_args()
    asyncio.run(Server(args).run())


if __name__ == "__main__":
    main()
