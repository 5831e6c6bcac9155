#!/usr/bin/env python3
"""Unpacks a recording package (".gr") with tools independent of our code, so the tests check
what the library writes against the format and not against its own reader: the key material is
read from PLATFORM/recorder/grcontainerkeys.h, HMAC and MD5 come from Python's standard library,
AES-OFB from the openssl command.

usage: read_gr.py PACKAGE OUTDIR   (writes each entry as OUTDIR/<name>, prints the names)
"""
import hashlib, hmac, os, re, struct, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "..", "PLATFORM", "recorder", "grcontainerkeys.h")


def key_material():
    text = open(KEYS).read()
    def array(name):
        body = re.search(name + r"\[\d+\] = \{([^}]*)\}", text).group(1)
        return bytes(int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]{2}", body))
    return array("kKeyTable"), array("kIv")


TABLE, IV = key_material()


def derive_key(head):
    mixed = bytearray(TABLE)
    for i in range(min(len(head), 68)):
        mixed[i] = (mixed[i] + head[i]) % 256
    return hashlib.md5(hmac.new(bytes(mixed), head, hashlib.sha256).digest()).digest()


PIECE = 65536


def ofb(key, data):
    out = subprocess.run(["openssl", "enc", "-d", "-aes-128-ofb", "-nopad", "-nosalt", "-K",
                          key.hex(), "-iv", IV.hex()], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    assert len(out) == len(data)
    return out


def main():
    blob = open(sys.argv[1], "rb").read()
    ext = blob[:3].rstrip(b"\x01")
    version = blob[3]
    at = 4 + (4 if version else 0)
    assert ext == b"gr", ext
    key = None
    while at < len(blob):
        size = blob[at]
        name = blob[at + 1:at + 1 + size].decode()
        (length,) = struct.unpack(">I", blob[at + 1 + size:at + 5 + size])
        at += 5 + size
        if key is None:
            key = derive_key(blob[:at])
        # An entry's data is enciphered in pieces of 64 KiB, each from the IV again: each piece
        # is deciphered by an openssl run of its own, as the format describes it.
        data = b"".join(ofb(key, blob[p:min(p + PIECE, at + length)])
                        for p in range(at, at + length, PIECE))
        assert len(data) == length and "/" not in name and name not in (".", "..")
        open(os.path.join(sys.argv[2], name), "wb").write(data)
        print(name)
        at += length


main()
