#!/usr/bin/python3
"""Serves the demo programme from a running fake server.

Waits until a radio registers with the fake server, then loads the
programme for that radio's device UID into the server (its files and the
answers to the radio's data requests) and pushes it to the radio at once.

The programme: the store's binding and zone, the cadence "MMC" (two music
slots, one commercial), one playlist with a music template and a commercial
template, the media list of the files in --media (music-*.mp3 as music,
spot-*.mp3 as commercials, exact-*.mp3 as exact-time spots due --exact-in
seconds from now, 30 s apart), each served by the fake server over plain
HTTP under /media/.
"""

import argparse
import datetime
import glob
import hashlib
import json
import os
import time
import urllib.request
import zoneinfo


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def control(base, route, body=None):
    data = json.dumps(body).encode() if body is not None else b""
    req = urllib.request.Request(base.rstrip("/") + route, data=data, method="POST" if body is not None else "GET")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def programme(a, uid):
    now = datetime.datetime.now(zoneinfo.ZoneInfo(a.zone))
    files, items, exact = [], [], []
    next_id = 101
    for path in sorted(glob.glob(os.path.join(a.media, "*.mp3"))):
        name = os.path.basename(path)
        url_path = "/media/" + name
        item = {
            "id": next_id,
            "filename": name,
            "url": a.files_url.rstrip("/") + url_path,
            "checksum": md5(path),
            "tags": [],
        }
        if name.startswith("music-"):
            item["kind"] = "music"
        elif name.startswith("spot-"):
            item["kind"] = "spot"
        elif name.startswith("exact-"):
            at = now + datetime.timedelta(seconds=a.exact_in + 30 * len(exact))
            item.update(kind="spot", interruptMusic=True, priority=10,
                        allowTimeStart=at.strftime("%H:%M:%S"),
                        allowTimeEnd=(at + datetime.timedelta(seconds=30)).strftime("%H:%M:%S"))
            exact.append(item)
        else:
            continue
        files.append({"path": url_path, "file": os.path.abspath(path)})
        items.append(item)
        next_id += 1

    config = {
        "player": {"uuid": uid, "lojaId": 1, "lojaName": "Loja Demo", "redeId": 1,
                   "redeName": "Rede Demo", "timezone": a.zone},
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
    pushes = {
        "config": {"type": "dataResponse", "endpoint": "config", "data": config},
        "playlist": {"type": "dataResponse", "endpoint": "playlist", "data": playlist},
        "files": {"type": "dataResponse", "endpoint": "files", "data": {"items": items}},
    }
    return files, pushes, exact


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--control", required=True, help="URL of the fake server's control API")
    p.add_argument("--media", required=True, help="folder of the demo's MP3 files")
    p.add_argument("--files-url", required=True, help="base URL of the fake server's HTTP listener")
    p.add_argument("--zone", default="America/Sao_Paulo", help="the store's time zone")
    p.add_argument("--exact-in", type=int, default=180, help="seconds from now to the first exact-time spot")
    a = p.parse_args()

    uid = ""
    while not uid:
        for r in control(a.control, "/record")["records"]:
            data = r.get("data") or {}
            if r.get("kind") == "message" and r.get("type") == "register" and data.get("hardwareUUID"):
                uid = data["hardwareUUID"]
        if not uid:
            time.sleep(0.5)

    files, pushes, exact = programme(a, uid)
    for f in files:
        control(a.control, "/files", f)
    replies = {"getData:" + k: [v] for k, v in pushes.items()}
    # As the real server does: every play-log batch acknowledged whole.
    replies["playback_logs"] = [{"type": "playback_logs_ack", "logIds": "$logIds"}]
    control(a.control, "/script", {"replies": replies})
    for k in ("config", "playlist", "files"):
        control(a.control, "/send", {"message": pushes[k]})
    print("demo: programme sent to device %s" % uid, flush=True)
    for i in exact:
        print("demo: exact-time spot %s at %s (%s)" % (i["filename"], i["allowTimeStart"], a.zone), flush=True)


if __name__ == "__main__":
    main()
