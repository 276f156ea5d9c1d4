#!/usr/bin/python3
"""Writes the seed corpus of fuzz_noise_decrypt (operation format: see the
comment at the top of fuzz_noise_decrypt.cpp)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_noise_decrypt")


def genuine(n, allow, pt):
    return bytes([0]) + struct.pack("<HBB", n, allow, len(pt)) + pt


def raw(text):
    return bytes([1]) + struct.pack("<H", len(text)) + text


def rawn(n, allow, text):
    return bytes([2]) + struct.pack("<QBH", n, allow, len(text)) + text


def enc(text):
    return bytes([3]) + struct.pack("<H", len(text)) + text


SEEDS = {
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

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
