#!/usr/bin/python3
"""Independent Noise peer (python3-dissononce) driven over stdin/stdout lines.

Usage:
  peer_dissononce.py initiator|responder ik|kk OWN_PRIV|- [REMOTE_PUB|-]

OWN_PRIV is this party's static private key ("-": a fresh pair); REMOTE_PUB
the other party's static public key, needed by an initiator and by a KK
responder. Keys, payloads, messages and hashes are base64url without
padding; "-" stands for empty. First line printed: "pub <own public key>".
Then one answer line per command line:

  write [PAYLOAD]   -> msg <message> <hash|->   next handshake message; the
                                               hash once the handshake is done
  read MESSAGE      -> ok <payload> <remote static|-> <hash|->  |  fail
  enc PLAINTEXT     -> ct <message>            transport, send counter
  dec MESSAGE       -> pt <plaintext>  |  fail transport, receive counter
  snonce N          -> ok                      next send nonce (any value)
  rnonce N          -> ok                      next receive nonce (any value)
  reset             -> ok                      new handshake, same keys
  quit
A failed read leaves the handshake failed until "reset".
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


class Party:
    def __init__(self, role, pattern_name, own_priv, remote_pub):
        self.initiator = role == "initiator"
        self.pattern_name = pattern_name
        dh = X25519DH()
        self.own = dh.generate_keypair(PrivateKey(b64d(own_priv))) if own_priv != "-" \
            else dh.generate_keypair()
        self.remote = PublicKey(b64d(remote_pub)) if remote_pub not in (None, "-") else None
        self.reset()

    def reset(self):
        pattern = {"ik": IKHandshakePattern, "kk": KKHandshakePattern}[self.pattern_name]()
        self.hs = HandshakeState(
            SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()), X25519DH())
        if self.remote is not None:
            self.hs.initialize(pattern, self.initiator, b"", s=self.own, rs=self.remote)
        else:
            self.hs.initialize(pattern, self.initiator, b"", s=self.own)
        self.send = self.recv = None
        self.hash = None

    def finish(self, pair):
        if pair is None:
            return
        c1, c2 = pair
        self.send, self.recv = (c1, c2) if self.initiator else (c2, c1)
        self.hash = self.hs.symmetricstate.get_handshake_hash()

    def hash_text(self):
        return b64e(self.hash) if self.hash is not None else "-"

    def remote_text(self):
        rs = getattr(self.hs, "rs", None)
        return b64e(rs.data) if rs is not None else "-"


def main():
    party = Party(sys.argv[1], sys.argv[2], sys.argv[3],
                  sys.argv[4] if len(sys.argv) > 4 else None)
    say("pub " + b64e(party.own.public.data))
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, args = words[0], words[1:]
        try:
            if cmd == "write":
                msg = bytearray()
                party.finish(party.hs.write_message(b64d(args[0]) if args else b"", msg))
                say("msg " + b64e(msg) + " " + party.hash_text())
            elif cmd == "read":
                payload = bytearray()
                try:
                    party.finish(party.hs.read_message(b64d(args[0]), payload))
                except Exception:  # short message, tag that does not verify
                    say("fail")
                    continue
                say("ok " + b64e(payload) + " " + party.remote_text() + " " + party.hash_text())
            elif cmd == "enc":
                say("ct " + b64e(party.send.encrypt_with_ad(b"", b64d(args[0]))))
            elif cmd == "dec":
                try:
                    say("pt " + b64e(party.recv.decrypt_with_ad(b"", b64d(args[0]))))
                except DecryptFailedException:
                    say("fail")
            elif cmd == "snonce":
                party.send.set_nonce(int(args[0]))
                say("ok")
            elif cmd == "rnonce":
                party.recv.set_nonce(int(args[0]))
                say("ok")
            elif cmd == "reset":
                party.reset()
                say("ok")
            elif cmd == "quit":
                break
            else:
                say("error unknown command " + cmd)
        except Exception as exc:  # a command out of order: report, keep going
            say("error " + type(exc).__name__)


if __name__ == "__main__":
    main()
