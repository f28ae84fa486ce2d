"""The shop's side of the central server, for the demo and the tests.

Answers a radio's desk requests as the central server does for one shop:
the day's offers and notices (list, quote, create, edit, publish,
setActive, delete, activateToday, playNow), alert buttons, spoken calls,
the radio's own controls and the delivery status of the commands it
started. Each play goes back to the radio as a remote command, and a
record's text is spoken with espeak-ng into an MP3 that the fake server
serves over plain HTTP. The radio's speech requests for calls are answered
the same way; call rewrites are declined, so the radio speaks its own text.

Switched on by the script key "deskDemo" (an object; "zone" names the
shop's time zone, "by" who the records say made them).
"""

import asyncio
import datetime
import hashlib
import os
import subprocess
import tempfile
import zoneinfo

KINDS = ("oferta", "aviso")
RECORD_OPS = ("list", "quote", "create", "edit", "publish", "setActive", "delete", "activateToday", "playNow")
# How long a published record's day lasts, as the quote and the records say.
DAY_END = "23:59"


def iso(t):
    return t.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class DeskDemo:
    # Inbound types this handles; every other one is the fake server's.
    TYPES = ("deskRequest", "synthCall", "rewriteCall", "remoteAck", "register")

    def __init__(self, server):
        self.server = server
        self.records = []
        self.commands = {}  # commandId -> {"uid", "status", "at", "code"}
        self.plays = {}  # recordId -> task repeating its plays
        self.seq = 0
        self.voices = {}  # text -> {"path", "md5"}
        self.voice_dir = os.path.join(server.args.dir, "voice")
        os.makedirs(self.voice_dir, exist_ok=True)

    # ---- settings ----

    def opts(self):
        o = self.server.script.get("deskDemo")
        return o if isinstance(o, dict) else {}

    def zone(self):
        return zoneinfo.ZoneInfo(self.opts().get("zone", "America/Sao_Paulo"))

    def now(self):
        return datetime.datetime.now(self.zone())

    def next_id(self, prefix):
        self.seq += 1
        return "%s-%d" % (prefix, self.seq)

    # ---- speech ----

    def _speak(self, text, path):
        with tempfile.TemporaryDirectory() as tmp:
            voice = os.path.join(tmp, "voice.wav")
            wav = os.path.join(tmp, "out.wav")
            subprocess.run(["espeak-ng", "-v", "pt-br", "-s", "150", "-w", voice, text], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["sox", voice, "-r", "44100", "-c", "2", wav, "pad", "0.3", "0.3", "norm", "-2"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["lame", "--quiet", "-b", "128", wav, path], check=True)

    async def voice(self, text):
        """The URL and MD5 of `text` spoken, made once per text."""
        if text not in self.voices:
            name = hashlib.sha256(text.encode()).hexdigest()[:32] + ".mp3"
            path = os.path.join(self.voice_dir, name)
            if not os.path.exists(path):
                await asyncio.to_thread(self._speak, text, path)
            added = self.server.files.add({"path": "/voz/" + name, "file": path})
            self.voices[text] = added
        added = self.voices[text]
        url = "http://127.0.0.1:%d%s" % (self.server.ports["http"], added["path"])
        return url, added["md5"]

    # ---- sending ----

    async def send(self, ws, msg):
        try:
            await self.server.send_to(ws, msg)
        except Exception:  # noqa: BLE001 - a connection that went away
            pass

    async def broadcast(self, msg):
        for _, (_, ws) in list(self.server.conns.items()):
            await self.send(ws, msg)

    async def changed(self, kind):
        await self.broadcast({"type": "deskChanged", "kinds": [kind]})

    def command(self, ws):
        cid = self.next_id("cmd")
        self.commands[cid] = {"uid": getattr(ws, "device_uid", ""), "status": "sent", "at": iso(self.now())}
        return cid

    # ---- inbound ----

    async def handle(self, ws, mtype, data):
        if not isinstance(data, dict):
            return
        if mtype == "register":
            ws.device_uid = data.get("hardwareUUID", "")
        elif mtype == "remoteAck":
            c = self.commands.get(data.get("commandId"))
            if c is not None and data.get("stage") in ("accepted", "played", "failed"):
                c.update(status=data["stage"], at=iso(self.now()), code=data.get("code", ""))
        elif mtype == "rewriteCall":
            await self.send(ws, {"type": "rewriteCallResult", "requestId": data.get("requestId"), "ok": False})
        elif mtype == "synthCall":
            text = data.get("speech")
            if not isinstance(text, str) or not text.strip():
                await self.send(ws, {"type": "synthCallError", "requestId": data.get("requestId"),
                                     "error": "texto vazio"})
                return
            try:
                url, md5 = await self.voice(text)
            except (OSError, subprocess.CalledProcessError) as e:
                await self.send(ws, {"type": "synthCallError", "requestId": data.get("requestId"), "error": str(e)})
                return
            await self.send(ws, {"type": "synthCallReady", "requestId": data.get("requestId"), "url": url,
                                 "checksum": md5})
        elif mtype == "deskRequest":
            # What the answer starts (remote commands, change notices)
            # goes out after it, as from the real server.
            later = []
            try:
                reply = await self.desk_request(ws, data.get("op"), data.get("data"), later)
            except (OSError, subprocess.CalledProcessError) as e:
                # The voice could not be made (espeak-ng, sox or lame missing).
                reply, later = refuse("unavailable", "voz indisponível: %s" % e), []
            reply.update(type="deskResponse", requestId=data.get("requestId"))
            await self.send(ws, reply)
            for step in later:
                if isinstance(step, dict):
                    await self.send(ws, step)
                else:
                    await step()

    async def desk_request(self, ws, op, data, later):
        data = data if isinstance(data, dict) else {}
        if not isinstance(op, str):
            return refuse("invalid", "operação desconhecida")
        if op == "alerta.play":
            cid = self.command(ws)
            later.append({"type": "remotePlay", "commandId": cid, "play": "deskapp",
                          "buttonId": str(data.get("buttonId", ""))})
            return ok(commandId=cid)
        if op == "chamada.create":
            values = data.get("values") if isinstance(data.get("values"), dict) else {}
            cid = self.command(ws)
            later.append({"type": "remotePlay", "commandId": cid, "play": "call", "kind": str(data.get("kind", "")),
                          "values": values})
            return ok(commandId=cid)
        if op == "radio.set":
            cid = self.command(ws)
            cmd = {"type": "remoteSet", "commandId": cid}
            for key in ("paused", "muted", "volume", "wanted"):
                if key in data:
                    cmd[key] = data[key]
            later.append(cmd)
            return ok(commandId=cid)
        if op == "command.status":
            c = self.commands.get(data.get("commandId"))
            if c is None:
                return refuse("not_found", "comando desconhecido")
            return ok(data={"targets": [dict(c)]})
        kind, _, action = op.partition(".")
        if kind in KINDS and action in RECORD_OPS:
            return await getattr(self, "op_" + action)(ws, kind, data, later)
        return refuse("invalid", "operação desconhecida")

    # ---- records ----

    def today(self):
        return self.now().strftime("%Y-%m-%d")

    def find(self, kind, data):
        rid = str(data.get("recordId", ""))
        for r in self.records:
            if r["id"] == rid and r["kind"] == kind:
                return r
        return None

    def content(self, kind, data):
        if kind == "aviso":
            text = str(data.get("text", "")).strip()
            return {"text": text} if text else None
        product = str(data.get("product", "")).strip()
        if not product:
            return None
        return {k: str(data.get(k, "")).strip() for k in ("product", "price", "unit", "detail")}

    @staticmethod
    def spoken(r):
        c = r["content"]
        if r["kind"] == "aviso":
            return c["text"]
        line = "Oferta do dia: " + c["product"]
        if c.get("price"):
            line += ", por " + c["price"] + (" reais" if "," in c["price"] or c["price"].isdigit() else "")
            if c.get("unit"):
                line += " " + c["unit"]
        if c.get("detail"):
            line += ". " + c["detail"]
        return line + "."

    def new_record(self, kind, content, per_hour, status, **more):
        now = iso(self.now())
        r = {"id": self.next_id(kind), "kind": kind, "day": self.today(), "version": 1, "status": status,
             "content": content, "perHour": per_hour, "realEnd": DAY_END, "createdAt": now, "updatedAt": now,
             "createdByLabel": self.opts().get("by", "Loja Demo")}
        r.update(more)
        self.records.append(r)
        return r

    @staticmethod
    def per_hour(data, default=1):
        n = data.get("perHour", default)
        return n if isinstance(n, int) and 1 <= n <= 3 else None

    async def play(self, ws, r):
        """A record's remote play, its voice made: (command id, the message)."""
        url, _ = await self.voice(self.spoken(r))
        cid = self.command(ws)
        r["lastCommandId"] = cid
        # What the page reads as "went on the air".
        r.setdefault("managerSpotId", self.seq)
        r["audioUrl"] = url
        label = "Aviso" if r["kind"] == "aviso" else "Oferta do Dia"
        return cid, {"type": "remotePlay", "commandId": cid, "play": "overlay", "url": url, "label": label,
                     "source": r["kind"].upper(), "recordId": r["id"]}

    def start_plays(self, ws, r):
        """Plays an active record now and then perHour times an hour."""
        self.stop_plays(r)

        async def loop():
            while r["status"] == "active":
                _, msg = await self.play(ws, r)
                await self.send(ws, msg)
                await self.changed(r["kind"])
                await asyncio.sleep(3600 / (r.get("perHour") or 1))

        self.plays[r["id"]] = self.server.spawn(loop())

    def stop_plays(self, r):
        task = self.plays.pop(r["id"], None)
        if task is not None:
            task.cancel()

    def publish(self, ws, r, later):
        now = iso(self.now())
        r.update(status="active", publishedAt=now, updatedAt=now)

        async def start():
            self.start_plays(ws, r)

        later.append(start)

    async def op_list(self, ws, kind, data, later):
        day = data.get("day", "today")
        today = self.today()
        items = [r for r in self.records if r["kind"] == kind and (r["day"] == today) == (day == "today")]
        return ok(data={"items": items})

    async def op_quote(self, ws, kind, data, later):
        n = self.per_hour(data)
        if n is None:
            return refuse("invalid", "vezes por hora de 1 a 3")
        now = self.now()
        end = now.replace(hour=23, minute=59, second=0, microsecond=0)
        if now >= end:
            return refuse("outside_window", "fora da janela")
        fit = int((end - now).total_seconds() // (3600 / n))
        return ok(data={"windowStart": "00:00", "windowEnd": DAY_END, "realEnd": DAY_END, "playsThatFit": fit,
                        "requiredPlays": n, "late": fit < n, "early": False})

    async def op_create(self, ws, kind, data, later):
        content = self.content(kind, data)
        if content is None:
            return refuse("invalid", "preencha o texto" if kind == "aviso" else "preencha o produto")
        if data.get("mode") == "play_once":
            now = self.now()
            # Played once, its day ends with that play.
            r = self.new_record(kind, content, None, "ended", endedAt=iso(now), realEnd=now.strftime("%H:%M"))
            cid, msg = await self.play(ws, r)
            later.extend([msg, {"type": "deskChanged", "kinds": [kind]}])
            return ok(commandId=cid, data={"item": r, "recordId": r["id"]})
        n = self.per_hour(data)
        if n is None:
            return refuse("invalid", "vezes por hora de 1 a 3")
        r = self.new_record(kind, content, n, "draft")
        self.publish(ws, r, later)
        return ok(data={"item": r, "recordId": r["id"]})

    async def op_edit(self, ws, kind, data, later):
        old = self.find(kind, data)
        if old is None:
            return refuse("not_found", "registro não encontrado")
        content = self.content(kind, data)
        if content is None:
            return refuse("invalid", "preencha o texto" if kind == "aviso" else "preencha o produto")
        draft = self.new_record(kind, content, self.per_hour(data, old.get("perHour")), "draft",
                                version=old["version"] + 1, replacesRecordId=old["id"])
        later.append({"type": "deskChanged", "kinds": [kind]})
        return ok(data={"item": draft, "recordId": draft["id"]})

    async def op_publish(self, ws, kind, data, later):
        r = self.find(kind, data)
        if r is None or r["status"] != "draft":
            return refuse("not_found", "rascunho não encontrado")
        old = next((o for o in self.records if o["id"] == r.get("replacesRecordId")), None)
        if old is not None:
            self.stop_plays(old)
            old.update(status="replaced", replacedByRecordId=r["id"], endedAt=iso(self.now()))
        self.publish(ws, r, later)
        return ok(data={"item": r, "recordId": r["id"]})

    async def op_setActive(self, ws, kind, data, later):  # noqa: N802 - the operation's own name
        r = self.find(kind, data)
        if r is None or r["status"] not in ("active", "paused"):
            return refuse("not_found", "registro não encontrado")
        if data.get("active") is True:
            self.publish(ws, r, later)
        else:
            self.stop_plays(r)
            now = iso(self.now())
            r.update(status="paused", pausedAt=now, updatedAt=now)
            later.append({"type": "deskChanged", "kinds": [kind]})
        return ok(data={"item": r})

    async def op_delete(self, ws, kind, data, later):
        r = self.find(kind, data)
        if r is None or r["status"] not in ("active", "paused", "draft"):
            return refuse("not_found", "registro não encontrado")
        self.stop_plays(r)
        now = iso(self.now())
        r.update(status="deleted", endedAt=now, updatedAt=now)
        later.append({"type": "deskChanged", "kinds": [kind]})
        return ok(data={"item": r})

    async def op_activateToday(self, ws, kind, data, later):  # noqa: N802 - the operation's own name
        old = self.find(kind, data)
        if old is None:
            return refuse("not_found", "registro não encontrado")
        r = self.new_record(kind, dict(old["content"]), self.per_hour(data, old.get("perHour")) or 1, "draft")
        self.publish(ws, r, later)
        return ok(data={"item": r, "recordId": r["id"]})

    async def op_playNow(self, ws, kind, data, later):  # noqa: N802 - the operation's own name
        r = self.find(kind, data)
        if r is None:
            return refuse("not_found", "registro não encontrado")
        cid, msg = await self.play(ws, r)
        later.extend([msg, {"type": "deskChanged", "kinds": [kind]}])
        return ok(commandId=cid)


def ok(commandId="", data=None):  # noqa: N803 - the wire's key
    out = {"ok": True, "code": "ok", "error": ""}
    if commandId:
        out["commandId"] = commandId
    if data is not None:
        out["data"] = data
    return out


def refuse(code, error):
    return {"ok": False, "code": code, "error": error}
