#!/usr/bin/python3
"""Serves the demo shop from a running fake server.

Waits until a radio registers with the fake server, then loads the shop for
that radio's device UID into the server (its files, the answers to the
radio's data and desk-panel requests, the desk-request demo) and pushes it
to the radio at once.

The shop: the store's binding and zone, the network's branding (name,
accent colour, logo), the cadence "MMC" (two music slots, one commercial),
one playlist with a music template and a commercial template, and the media
list of the files in --media, each served by the fake server over plain HTTP
under /media/ and named as the shop would see it (artist - title):
music-*.mp3 as music, spot-*.mp3 as commercials, each under a tag of its
own (spots that share a first tag take turns as one, and those of one theme
keep 20 minutes apart), exact-*.mp3 as exact-time spots heard --exact-in
seconds from now, 30 s apart. The desk panel: three alert buttons
(alert-*.mp3) with the chime (chime.mp3), the staff and car-park calls with
their forms and lists, the offers and notices screens, and desk requests,
which the fake server answers itself (desk_demo.py).
"""

import argparse
import base64
import datetime
import glob
import hashlib
import json
import os
import struct
import time
import urllib.request
import zlib
import zoneinfo

NETWORK = "Rede Brisa Supermercados"
# How long before its scheduled time an exact-time spot may start.
EXACT_EARLY = datetime.timedelta(seconds=120)
STORE = "Loja Centro"
ACCENT = "#1f8a70"

# What the shop's screen shows for each file: artist - title, and a tag.
NAMES = {
    "music-1": ("Trio Brisa - Manhã na Feira", []),
    "music-2": ("Ana Lima - Caminho do Mar", []),
    "music-3": ("Quarteto Aurora - Tarde de Domingo", []),
    "music-4": ("Banda Vento Sul - Luz da Praça", []),
    "spot-1": ("Hortifruti Brisa - Frutas e Verduras da Semana", ["hortifruti"]),
    "spot-2": ("Padaria Brisa - Pão Quentinho", ["padaria"]),
    "spot-3": ("Farmácia Brisa - Vitaminas em Oferta", ["farmacia"]),
    "exact-1": ("Açougue Brisa - Promoção Relâmpago", ["acougue"]),
}

ALERTS = [
    ("limpeza", "Limpeza no corredor", "Operação", "alert-limpeza"),
    ("caixa", "Abrir mais um caixa", "Operação", "alert-caixa"),
    ("fechamento", "Loja fechando", "Avisos", "alert-fechamento"),
]


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def control(base, route, body=None):
    data = json.dumps(body).encode() if body is not None else b""
    req = urllib.request.Request(base.rstrip("/") + route, data=data, method="POST" if body is not None else "GET")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def logo_png(size=96):
    """The network's logo: a disc of its accent colour on transparency."""
    r, g, b = (int(ACCENT[i:i + 2], 16) for i in (1, 3, 5))
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            inside = (x - c) ** 2 + (y - c) ** 2 <= (size / 2 - 2) ** 2
            row += bytes([r, g, b, 255 if inside else 0])
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def programme(a, uid):
    now = datetime.datetime.now(zoneinfo.ZoneInfo(a.zone))
    files, items, exact = [], [], []
    next_id = 101
    for path in sorted(glob.glob(os.path.join(a.media, "*.mp3"))):
        base = os.path.basename(path)[:-4]
        if base not in NAMES:
            continue
        name, tags = NAMES[base]
        url_path = "/media/" + os.path.basename(path)
        item = {
            "id": next_id,
            "filename": name,
            "url": a.files_url.rstrip("/") + url_path,
            "checksum": md5(path),
            "tags": tags,
        }
        if base.startswith("music-"):
            item["kind"] = "music"
        elif base.startswith("spot-"):
            item["kind"] = "spot"
        else:
            # An exact-time spot may start up to two minutes before its
            # time, and one that may cut into the music does so as soon as
            # it may: scheduled two minutes after the moment it should be
            # heard, it is heard at that moment.
            heard = now + datetime.timedelta(seconds=a.exact_in + 30 * len(exact))
            at = heard + EXACT_EARLY
            item.update(kind="spot", interruptMusic=True, priority=10,
                        allowTimeStart=at.strftime("%H:%M:%S"),
                        allowTimeEnd=(at + datetime.timedelta(seconds=30)).strftime("%H:%M:%S"))
            exact.append((item, heard))
        files.append({"path": url_path, "file": os.path.abspath(path)})
        items.append(item)
        next_id += 1

    config = {
        "player": {"uuid": uid, "lojaId": 1, "lojaName": STORE, "redeId": 1, "redeName": NETWORK,
                   "timezone": a.zone},
        "meta": {"timezone": a.zone},
        "policy": {"playlistCadencePattern": "MMC"},
        "commercialWindow": {"enabled": True, "start": "00:00:00", "end": "23:59:59"},
    }
    playlist = {"playlists": [{
        "id": 1, "nome": "Demo", "active": True,
        "templates": [
            {"id": 1, "order": 1, "kind": "music", "tags": [], "percentual": 100},
            {"id": 2, "order": 2, "kind": "spot", "tags": [], "percentual": 100},
        ],
    }]}
    branding = {"networkName": NETWORK, "logoUrl": a.logo_url, "accent": ACCENT, "logoOnWhite": False}
    pushes = {
        "config": {"type": "dataResponse", "endpoint": "config", "data": config},
        "playlist": {"type": "dataResponse", "endpoint": "playlist", "data": playlist},
        "files": {"type": "dataResponse", "endpoint": "files", "data": {"items": items}},
        "desktopBranding": {"type": "dataResponse", "endpoint": "desktopBranding", "data": branding},
    }
    return files, pushes, exact


def desk_panel(a):
    """The desk panel: alert buttons with the chime, the calls and their forms."""
    files = []

    def served(name):
        path = os.path.join(a.media, name + ".mp3")
        files.append({"path": "/desk/" + name + ".mp3", "file": os.path.abspath(path)})
        return a.files_url.rstrip("/") + "/desk/" + name + ".mp3", md5(path)

    buttons = []
    for i, (bid, label, group, clip) in enumerate(ALERTS):
        url, checksum = served(clip)
        buttons.append({"id": bid, "label": label, "group": group, "fileId": 201 + i, "url": url,
                        "checksum": checksum, "kind": "spot", "chime": True, "duckLevel": 20})
    chime_url, chime_md5 = served("chime")
    ui = {
        "type": "deskAppUI",
        "available": True,
        "voice": {"voiceId": "demo-pt-br", "name": "Voz da loja (demo)"},
        "chime": {"id": "chime-1", "url": chime_url, "checksum": chime_md5, "durationSec": 2},
        "buttons": buttons,
        "lists": {
            "setor": ["Açougue", "Caixa", "Hortifruti", "Padaria", "Recebimento"],
            "modelo": ["Gol", "Onix", "HB20", "Strada", "Kwid"],
            "cor": ["branco", "prata", "preto", "vermelho", "azul"],
        },
        "calls": ["interno", "estacionamento"],
        "callForms": {
            "interno": {
                "templateM": "Atenção funcionário {funcionario}, favor comparecer ao setor de {setor}.",
                "templateF": "Atenção funcionária {funcionario}, favor comparecer ao setor de {setor}.",
                "speechRepeat": 1,
                "fields": [
                    {"id": "genero", "label": "Gênero", "type": "gender"},
                    {"id": "funcionario", "label": "Funcionário", "type": "text", "minLength": 2},
                    {"id": "setor", "label": "Setor", "type": "combo", "list": "setor", "minLength": 2},
                ],
            },
            "estacionamento": {
                "template": "Atenção proprietário do veículo {modelo}, {cor}, placa {placa}, "
                            "favor comparecer ao estacionamento.",
                "templateRepeat": "Proprietário do veículo {modelo}, {cor}, placa {placa}, "
                                  "favor comparecer ao estacionamento.",
                "speechRepeat": 2,
                "fields": [
                    {"id": "modelo", "label": "Modelo", "type": "combo", "list": "modelo"},
                    {"id": "cor", "label": "Cor", "type": "combo", "list": "cor"},
                    {"id": "placa", "label": "Placa", "type": "plate"},
                ],
            },
        },
        "ofertaEnabled": True,
        "avisosEnabled": True,
        "deskRequests": True,
    }
    return files, ui


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--control", required=True, help="URL of the fake server's control API")
    p.add_argument("--media", required=True, help="folder of the demo's MP3 files")
    p.add_argument("--files-url", required=True, help="base URL of the fake server's HTTP listener")
    p.add_argument("--zone", default="America/Sao_Paulo", help="the store's time zone")
    p.add_argument("--exact-in", type=int, default=180, help="seconds from now until the first exact-time spot is heard")
    a = p.parse_args()

    # The logo goes over HTTPS, as the radio fetches logos only that way.
    info = control(a.control, "/info")
    a.logo_url = "https://localhost:%d/marca/logo.png" % info["ports"]["files"]
    control(a.control, "/files", {"path": "/marca/logo.png", "base64": base64.b64encode(logo_png()).decode()})

    uid = ""
    while not uid:
        for r in control(a.control, "/record")["records"]:
            data = r.get("data") or {}
            if r.get("kind") == "message" and r.get("type") == "register" and data.get("hardwareUUID"):
                uid = data["hardwareUUID"]
        if not uid:
            time.sleep(0.5)

    files, pushes, exact = programme(a, uid)
    desk_files, ui = desk_panel(a)
    for f in files + desk_files:
        control(a.control, "/files", f)
    replies = {"getData:" + k: [v] for k, v in pushes.items()}
    replies["getDeskAppUI"] = [ui]
    replies["register"] = [{"type": "registered", "playerId": 1, "storeId": 1, "storeName": STORE,
                            "relayCached": False}]
    # As the real server does: every play-log batch acknowledged whole.
    replies["playback_logs"] = [{"type": "playback_logs_ack", "logIds": "$logIds"}]
    control(a.control, "/script", {"replies": replies, "deskDemo": {"zone": a.zone, "by": STORE}})
    # The radio asked for all of this when it registered, before the
    # answers were loaded.
    for k in ("config", "playlist", "files", "desktopBranding"):
        control(a.control, "/send", {"message": pushes[k]})
    control(a.control, "/send", {"message": ui})
    print("demo: shop sent to device %s" % uid, flush=True)
    for item, heard in exact:
        print("demo: exact-time spot %r scheduled for %s, so heard from %s (%s)"
              % (item["filename"], item["allowTimeStart"], heard.strftime("%H:%M:%S"), a.zone), flush=True)


if __name__ == "__main__":
    main()
