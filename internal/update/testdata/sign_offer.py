#!/usr/bin/python3
"""Signs an update offer the way the release server does, independently of
the radio's code: builds the signed byte string from a JSON object of the
offer's fields and signs it with `openssl pkeyutl -rawin` (plain Ed25519).

usage: sign_offer.py LABEL KEY.pem FIELDS.json  -> prints the Base64 signature
"""
import base64
import json
import struct
import subprocess
import sys
import tempfile

label, key, fields_path = sys.argv[1], sys.argv[2], sys.argv[3]
with open(fields_path, encoding="utf-8") as f:
    o = json.load(f)

def text(name):
    return str(o.get(name, "")).strip()

def number(name):
    return str(int(o.get(name, 0)))

piper = o.get("piper") or {}
fields = [
    text("version"),
    text("os").lower(),
    text("arch").lower(),
    text("packageKind").lower(),
    number("releaseSequence"),
    text("channel").lower(),
    text("artifactSha256").lower(),
    number("artifactSize"),
    text("updaterSha256").lower(),
    number("updaterSize"),
    str(piper.get("sha256", "")).strip().lower(),
    str(int(piper.get("size", 0))),
]
data = label.encode("ascii") + b"\0"
for v in fields:
    b = v.encode("utf-8")
    data += struct.pack(">I", len(b)) + b

with tempfile.NamedTemporaryFile() as msg, tempfile.NamedTemporaryFile() as sig:
    msg.write(data)
    msg.flush()
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", msg.name, "-out", sig.name],
                   check=True)
    print(base64.b64encode(open(sig.name, "rb").read()).decode("ascii"))
