#!/usr/bin/python3
"""Independent Noise peer (dissononce) for the responder tests.

Usage:
  responder_peer.py initiator ik|kk RESPONDER_PUB [OWN_PRIV]
  responder_peer.py responder ik|kk OWN_PRIV [INITIATOR_PUB]

Keys and messages are base64url without padding. The peer prints
"pub <own static public key>" first, then answers one command per line:

  initiator:  write1 <payload b64|->   -> msg1 <b64>
              read2 <b64>              -> ok <handshake hash> | fail
  responder:  read1 <b64>              -> ok <payload b64|-> <initiator pub> | fail
              write2                   -> msg2 <b64> <handshake hash>
  both, once the handshake is done:
              enc <plaintext b64|->    -> ct <b64>
              dec <b64>                -> pt <plaintext b64|-> | fail
              nonce <n>                -> ok   (next receive nonce)
"""
import base64
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.exceptions.decrypt import DecryptFailedException
from dissononce.hash.blake2b import Blake2bHash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.KK import KKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def b64e(data):
    text = base64.urlsafe_b64encode(bytes(data)).rstrip(b"=").decode()
    return text if text else "-"


def b64d(text):
    if text == "-":
        return b""
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    role, pattern_name = sys.argv[1], sys.argv[2]
    pattern = {"ik": IKHandshakePattern, "kk": KKHandshakePattern}[pattern_name]()
    dh = X25519DH()
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()), dh)
    initiator = role == "initiator"
    if initiator:
        remote = PublicKey(b64d(sys.argv[3]))
        own = dh.generate_keypair(PrivateKey(b64d(sys.argv[4]))) if len(sys.argv) > 4 \
            else dh.generate_keypair()
    else:
        own = dh.generate_keypair(PrivateKey(b64d(sys.argv[3])))
        remote = PublicKey(b64d(sys.argv[4])) if len(sys.argv) > 4 else None
    if pattern_name == "kk" or initiator:
        hs.initialize(pattern, initiator, b"", s=own, rs=remote)
    else:
        hs.initialize(pattern, initiator, b"", s=own)
    say("pub " + b64e(own.public.data))

    send = recv = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, args = words[0], words[1:]
        if cmd == "write1":
            msg = bytearray()
            hs.write_message(b64d(args[0]), msg)
            say("msg1 " + b64e(msg))
        elif cmd == "read2":
            try:
                out = bytearray()
                c1, c2 = hs.read_message(b64d(args[0]), out)
                send, recv = c1, c2
                say("ok " + b64e(hs.symmetricstate.get_handshake_hash()))
            except Exception:  # a tag that does not verify, a short message
                say("fail")
        elif cmd == "read1":
            try:
                out = bytearray()
                hs.read_message(b64d(args[0]), out)
                say("ok " + b64e(out) + " " + b64e(hs.rs.data))
            except Exception:
                say("fail")
        elif cmd == "write2":
            msg = bytearray()
            c1, c2 = hs.write_message(b"", msg)
            send, recv = c2, c1
            say("msg2 " + b64e(msg) + " " + b64e(hs.symmetricstate.get_handshake_hash()))
        elif cmd == "enc":
            say("ct " + b64e(send.encrypt_with_ad(b"", b64d(args[0]))))
        elif cmd == "dec":
            try:
                say("pt " + b64e(recv.decrypt_with_ad(b"", b64d(args[0]))))
            except DecryptFailedException:
                say("fail")
        elif cmd == "nonce":
            recv.set_nonce(int(args[0]))
            say("ok")
        elif cmd == "quit":
            break
        else:
            say("error unknown command " + cmd)


if __name__ == "__main__":
    main()
