#!/usr/bin/env python3
"""Builds the container test fixtures with tools independent of our code: the key material is
read from grcontainerkeys.h, HMAC and MD5 come from Python's standard library, AES-OFB from the
openssl command, password-protected zips from `zip -P` and hostile zips from Python's zipfile.

usage: make_fixtures.py OUTDIR
"""
import hashlib, hmac, os, re, struct, subprocess, sys, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1]
PASSWORD = "pack-secret"


def key_material():
    text = open(os.path.join(HERE, "..", "grcontainerkeys.h")).read()
    def array(name):
        body = re.search(name + r"\[\d+\] = \{([^}]*)\}", text).group(1)
        return bytes(int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]{2}", body))
    return array("kKeyTable"), array("kIv")


TABLE, IV = key_material()
assert len(TABLE) == 68 and len(IV) == 16


def derive_key(head):
    mixed = bytearray(TABLE)
    for i in range(min(len(head), 68)):
        mixed[i] = (mixed[i] + head[i]) % 256
    return hashlib.md5(hmac.new(bytes(mixed), head, hashlib.sha256).digest()).digest()


def ofb(key, data):
    if not data:
        return b""
    out = subprocess.run(["openssl", "enc", "-aes-128-ofb", "-nopad", "-nosalt", "-K", key.hex(),
                          "-iv", IV.hex()], input=data, stdout=subprocess.PIPE, check=True).stdout
    assert len(out) == len(data)
    return out


def make_gr(path, files, version, tag=0):
    """files: list of (name, data) in entry order."""
    blob = b"gr\x01" + bytes([version]) + (struct.pack(">I", tag) if version else b"")
    key = None
    for name, data in files:
        entry = bytes([len(name)]) + name.encode() + struct.pack(">I", len(data))
        blob += entry
        if key is None:
            key = derive_key(blob)
        for at in range(0, len(data), 65536):
            blob += ofb(key, data[at:at + 65536])
    open(path, "wb").write(blob)


def flv_bytes(tags):
    out = b"FLV\x01\x05\x00\x00\x00\x09" + b"\x00\x00\x00\x00"
    for i in range(tags):
        body = bytes((i * 7 + j) % 251 for j in range(700))
        out += bytes([9]) + len(body).to_bytes(3, "big") + (i * 40).to_bytes(3, "big") + b"\x00"
        out += b"\x00\x00\x00" + body + struct.pack(">I", len(body) + 11)
    return out


def main():
    plain = os.path.join(OUT, "plain")
    os.makedirs(plain, exist_ok=True)
    files = [
        ("empty.dat", b""),
        ("record.flv", flv_bytes(100)),  # over 65536 bytes: more than one piece
        ("record.xml", b'<?xml version="1.0"?><record><page n="1"/></record>\n'),
    ]
    for name, data in files:
        open(os.path.join(plain, name), "wb").write(data)
    make_gr(os.path.join(OUT, "v0.gr"), files, 0)
    make_gr(os.path.join(OUT, "v1.gr"), files, 1, 0x0A0B0C0D)

    subprocess.run(["zip", "-q", "-j", "-P", PASSWORD, os.path.join(OUT, "good.zip")] +
                   [os.path.join(plain, n) for n, _ in files], check=True)
    # One entry's enciphered data damaged after the header.
    data = bytearray(open(os.path.join(OUT, "good.zip"), "rb").read())
    with zipfile.ZipFile(os.path.join(OUT, "good.zip")) as z:
        info = z.getinfo("record.flv")
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    for off in range(40, 60):
        data[start + off] ^= 0x5A
    open(os.path.join(OUT, "badentry.zip"), "wb").write(data)

    # Hostile names, each after a good entry, unenciphered.
    hostile = ["../escape.txt", "/abs.txt", "a/../../up.txt", "a\\..\\..\\back.txt",
               "C:drive.txt", "./dot.txt", "sub/../../x.txt", "..\\win.txt"]
    for i, name in enumerate(hostile):
        with zipfile.ZipFile(os.path.join(OUT, "hostile%d.zip" % i), "w") as z:
            z.writestr("ok.txt", b"ok")
            z.writestr(zipfile.ZipInfo(name), b"evil")

    # An entry that unpacks to more than it declares.
    with zipfile.ZipFile(os.path.join(OUT, "forged.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("big.bin", b"A" * 100000)
    data = bytearray(open(os.path.join(OUT, "forged.zip"), "rb").read())
    struct.pack_into("<I", data, 22, 1000)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 24, 1000)
    open(os.path.join(OUT, "forged.zip"), "wb").write(data)

    # A folder entry and a nested file.
    with zipfile.ZipFile(os.path.join(OUT, "nested.zip"), "w") as z:
        z.writestr("pages/", b"")
        z.writestr("pages\\p1.html", b"<p>1</p>")

    # A decompression bomb after a small good entry: 64 MiB of zeros stored in about 64 KB.
    with zipfile.ZipFile(os.path.join(OUT, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("ok.txt", b"ok")
        z.writestr("record.flv", bytes(64 << 20))
    # Regular data (an index) of the same kind, well inside the bound, still unpacks.
    with zipfile.ZipFile(os.path.join(OUT, "regular.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("record.xml", b"".join(b'<page n="%d" start="%d" url="p%d.png"/>\n' %
                                          (i, i * 37, i % 97) for i in range(60000)))

    # Containers and zips of empty entries: one at the entry bound, one past it.
    for count, name in ((16384, "entries_max"), (16385, "entries_over")):
        blob = bytearray(b"gr\x01\x00")
        for i in range(count):
            entry_name = ("e%d" % i).encode()
            blob += bytes([len(entry_name)]) + entry_name + struct.pack(">I", 0)
        open(os.path.join(OUT, name + ".gr"), "wb").write(blob)
        with zipfile.ZipFile(os.path.join(OUT, name + ".zip"), "w") as z:
            for i in range(count):
                z.writestr("e%d" % i, b"")


main()
