#!/usr/bin/python3
"""Writes the seed corpora of fuzz_noise_decrypt, fuzz_client_read and
fuzz_keypair_file (input formats: see the comment at the top of each
target)."""
import base64
import os
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def genuine(n, allow, pt):
    return bytes([0]) + struct.pack("<HBB", n, allow, len(pt)) + pt


def raw(text):
    return bytes([1]) + struct.pack("<H", len(text)) + text


def rawn(n, allow, text):
    return bytes([2]) + struct.pack("<QBH", n, allow, len(text)) + text


def enc(text):
    return bytes([3]) + struct.pack("<H", len(text)) + text


DECRYPT_SEEDS = {
    "in_order": genuine(0, 0, b"a") + genuine(1, 0, b"bb") + genuine(2, 0, b""),
    "out_of_order": genuine(2, 0, b"two") + genuine(0, 0, b"zero") + genuine(1, 0, b"one")
    + genuine(1, 0, b"again"),
    "window_edges": genuine(1000, 0, b"x") + genuine(1, 0, b"y") + genuine(0, 0, b"z")
    + genuine(2001, 0, b"w"),
    "replays": genuine(0, 0, b"a") + genuine(3, 0, b"b") + genuine(0, 1, b"c") + genuine(3, 0, b"d"),
    "raw_texts": raw(b"") + raw(b"A" * 22) + raw(b"!!") + rawn(5, 0, b"A" * 24)
    + rawn(2**64 - 1, 1, b"A"),
    "encrypt": enc(b"hello") + enc(b"x" * 4080) + enc(b"y" * 4081) + enc(b""),
}



def client_read(kk, mode, twice=False, rest=b""):
    return bytes([kk | mode << 1 | (8 if twice else 0)]) + rest


CLIENT_READ_SEEDS = {}
for kk, proto in ((0, "ik"), (1, "kk")):
    CLIENT_READ_SEEDS.update({
        proto + "_genuine": client_read(kk, 2),
        proto + "_genuine_twice": client_read(kk, 2, True),
        proto + "_genuine_then_crlf": client_read(kk, 3, rest=b"\r\n"),
        proto + "_genuine_then_one_char": client_read(kk, 3, rest=b"A"),
        proto + "_genuine_then_two_chars": client_read(kk, 3, rest=b"AA"),
        proto + "_ephemeral_bit_flipped": client_read(kk, 2, rest=b"\x80"),
        proto + "_tag_bit_flipped": client_read(kk, 2, rest=bytes(47) + b"\x01"),
        proto + "_one_byte_more": client_read(kk, 2, rest=bytes(49)),
        proto + "_raw_48_bytes": client_read(kk, 0, rest=bytes(range(48))),
        proto + "_raw_empty": client_read(kk, 0),
        proto + "_text_not_base64url": client_read(kk, 1, rest=b"!!"),
        proto + "_text_64_chars": client_read(kk, 1, True, rest=b"A" * 64),
    })


def b64(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=")


def pair(seed):
    priv = bytes([seed]) * 32
    pub = X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(
        Encoding.Raw, PublicFormat.Raw)
    return b64(pub), b64(priv)


PUB, PRIV = pair(0x11)
OTHER_PUB, OTHER_PRIV = pair(0x22)
KEYPAIR_CONTENTS = {
    "good": PUB + b"\n" + PRIV + b"\n",
    "crlf": PUB + b"\r\n" + PRIV + b"\r\n",
    "no_final_line_feed": PUB + b"\n" + PRIV,
    "third_line": PUB + b"\n" + PRIV + b"\nextra\n",
    "halves_of_two_pairs": PUB + b"\n" + OTHER_PRIV + b"\n",
    "empty": b"",
    "one_line": PUB + b"\n",
    "pub_42_chars": PUB[:42] + b"\n" + PRIV + b"\n",
    "pri_44_chars": PUB + b"\n" + PRIV + b"A\n",
    "spare_bits_set": PUB[:42] + b"B\n" + PRIV + b"\n",
    "bad_character": PUB + b"\n" + PRIV[:20] + b"+" + PRIV[21:] + b"\n",
    "blank_first_line": b"\n" + PUB + b"\n" + PRIV + b"\n",
    "long_tail_after_pub": PUB + b" " + b"y" * 300 + b"\n" + PRIV + b"\n",
    "long_alphabet_first_line": b"A" * 300 + b"\n" + PRIV + b"\n",
    "zeros_after_pri": PUB + b"\n" + PRIV + bytes(300),
    "zeros_only": bytes(300),
}
KEYPAIR_SEEDS = {}
for reader, selector in (("keys", 0), ("responder", 1)):
    for name, content in KEYPAIR_CONTENTS.items():
        KEYPAIR_SEEDS[reader + "_" + name] = bytes([selector]) + content


def write(target, seeds):
    here = os.path.join(CORPUS, target)
    os.makedirs(here, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_noise_decrypt", DECRYPT_SEEDS)
    write("fuzz_client_read", CLIENT_READ_SEEDS)
    write("fuzz_keypair_file", KEYPAIR_SEEDS)
