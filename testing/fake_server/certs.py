"""Keys and certificates of the fake server, made fresh at every start."""

import base64
import datetime
import hashlib
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.oid import NameOID


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _write(path, data, mode=0o600):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def spki_pin(cert):
    """Standard Base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo."""
    der = cert.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def _cert(subject, issuer, pub, signer, ca=False, names=(), days=30, not_before=None):
    now = datetime.datetime.utcnow()
    start = not_before or now - datetime.timedelta(hours=1)
    b = (x509.CertificateBuilder().subject_name(_name(subject)).issuer_name(_name(issuer))
         .public_key(pub).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=days)))
    if ca:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        b = b.add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                          key_encipherment=False, data_encipherment=False,
                                          key_agreement=False, key_cert_sign=True, crl_sign=True,
                                          encipher_only=False, decipher_only=False), critical=True)
    else:
        b = b.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
    if names:
        alt = []
        for n in names:
            try:
                alt.append(x509.IPAddress(ipaddress.ip_address(n)))
            except ValueError:
                alt.append(x509.DNSName(n))
        b = b.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    return b.sign(signer, hashes.SHA256())


def make_all(folder):
    """Writes every key and certificate under folder; returns their paths and pins."""
    os.makedirs(folder, exist_ok=True)
    out = {}

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = _cert("Brisvane Test CA", "Brisvane Test CA", ca_key.public_key(), ca_key, ca=True)
    out["ca"] = os.path.join(folder, "ca.pem")
    _write(out["ca"], ca.public_bytes(serialization.Encoding.PEM), 0o644)

    def leaf(name, signed_by_ca, names, **kw):
        key = ec.generate_private_key(ec.SECP256R1())
        if signed_by_ca:
            cert = _cert(names[0] if names else name, "Brisvane Test CA", key.public_key(), ca_key,
                         names=names, **kw)
        else:
            # Self-signed, expired-looking or for another name: a relay is
            # trusted by its key alone.
            cert = _cert(name, name, key.public_key(), key, names=names, **kw)
        cpath = os.path.join(folder, name + ".crt")
        kpath = os.path.join(folder, name + ".key")
        _write(cpath, cert.public_bytes(serialization.Encoding.PEM), 0o644)
        _write(kpath, _key_pem(key))
        return {"cert": cpath, "key": kpath, "pin": spki_pin(cert)}

    out["localhost"] = leaf("localhost", True, ["localhost", "127.0.0.1", "::1"])
    long_ago = datetime.datetime.utcnow() - datetime.timedelta(days=400)
    out["relay"] = leaf("relay.invalid", False, ["relay.invalid"], days=30, not_before=long_ago)
    out["unpinned"] = leaf("unpinned.invalid", True, ["127.0.0.1", "localhost"])

    # Signing keys for server pushes (ECDSA P-256) and offers (Ed25519).
    push = ec.generate_private_key(ec.SECP256R1())
    push_der = push.public_key().public_bytes(serialization.Encoding.DER,
                                              serialization.PublicFormat.SubjectPublicKeyInfo)
    out["push"] = {
        "key": push,
        "pem": push.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo).decode(),
        "keyId": hashlib.sha256(push_der).hexdigest()[:16],
    }
    offer = ed25519.Ed25519PrivateKey.generate()
    out["offer"] = {
        "key": offer,
        "pem": offer.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode(),
        "raw": base64.b64encode(offer.public_key().public_bytes(serialization.Encoding.Raw,
                                                                serialization.PublicFormat.Raw)).decode(),
    }
    return out


def sign_push(keys, label, uid, url, seq):
    """ECDSA P-256 over SHA-256 of label | uid | url | seq, DER, Base64."""
    text = label.encode() + uid.encode() + b"|" + url.encode() + b"|" + str(int(seq)).encode()
    sig = keys["push"]["key"].sign(text, ec.ECDSA(hashes.SHA256()))
    return base64.b64encode(sig).decode()


def sign_ecdsa(keys, data):
    return base64.b64encode(keys["push"]["key"].sign(data, ec.ECDSA(hashes.SHA256()))).decode()


def sign_ed25519(keys, data):
    return base64.b64encode(keys["offer"]["key"].sign(data)).decode()
