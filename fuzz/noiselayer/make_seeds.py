#!/usr/bin/python3
"""Writes the seed corpus of fuzz_noise_read_message with python3-dissononce.

Each seed is one mode byte and one handshake message, made with the fixed
keys the fuzz target uses (statics 0x11.. and 0x22.., ephemerals 0x33.. and
0x44.., empty prologue): mode bit 0 picks KK over IK, bit 1 has the
initiator read message 2 instead of the responder reading message 1.
"""
import os
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.extras.dh.dangerous.dh_nogen import NoGenDH
from dissononce.hash.blake2b import Blake2bHash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.KK import KKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def party(ephemeral):
    return HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()),
                          NoGenDH(X25519DH(), PrivateKey(ephemeral)))


def exchange(pattern, kk, init_s, resp_s, payload1, payload2):
    init, resp = party(b"\x33" * 32), party(b"\x44" * 32)
    init.initialize(pattern, True, b"", s=init_s, rs=resp_s.public)
    resp.initialize(pattern, False, b"", s=resp_s, rs=init_s.public if kk else None)
    m1 = bytearray()
    init.write_message(payload1, m1)
    resp.read_message(bytes(m1), bytearray())
    m2 = bytearray()
    resp.write_message(payload2, m2)
    return bytes(m1), bytes(m2)


def main(out_dir):
    dh = X25519DH()
    init_s = dh.generate_keypair(PrivateKey(b"\x11" * 32))
    resp_s = dh.generate_keypair(PrivateKey(b"\x22" * 32))
    for kk, pattern in ((0, IKHandshakePattern()), (1, KKHandshakePattern())):
        for payload in (b"", b"seed payload"):
            m1, _ = exchange(pattern, kk, init_s, resp_s, payload, b"")
            # The target's initiator sends message 1 with an empty payload.
            _, m2 = exchange(pattern, kk, init_s, resp_s, b"", payload)
            name = ("kk" if kk else "ik") + ("_payload" if payload else "")
            with open(os.path.join(out_dir, name + "_msg1"), "wb") as f:
                f.write(bytes([kk]) + bytes(m1))
            with open(os.path.join(out_dir, name + "_msg2"), "wb") as f:
                f.write(bytes([kk | 2]) + bytes(m2))


if __name__ == "__main__":
    main(sys.argv[1])
