#!/usr/bin/python3
"""Independent Noise peer (python3-dissononce) for the Noise layer tests.

One process serves one whole exchange over stdin/stdout, one command per
line, bytes as lower-case hex ("-" for no bytes):

  keygen                      -> <own static public key>
  setup IK|KK init|resp <remote static public key|->
                              -> ok
  write <payload>             -> <handshake message>
  read <handshake message>    -> <payload> | fail
  hash                        -> <handshake hash>
  rs                          -> <remote static public key learned>
  enc <plaintext>             -> <transport message>
  dec <transport message>     -> <plaintext> | fail
  nonce <n>                   -> ok        (next receive nonce)
"""
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.exceptions.decrypt import DecryptFailedException
from dissononce.hash.blake2b import Blake2bHash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.KK import KKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return bytes(data).hex() or "-"


def main():
    keypair = None
    hs = None
    initiator = False
    send = recv = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, args = words[0], words[1:]
        reply = "fail"
        if cmd == "keygen":
            keypair = X25519DH().generate_keypair()
            reply = tohex(keypair.public.data)
        elif cmd == "setup":
            pattern = IKHandshakePattern() if args[0] == "IK" else KKHandshakePattern()
            initiator = args[1] == "init"
            hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()),
                                X25519DH())
            rs = PublicKey(unhex(args[2])) if args[2] != "-" else None
            hs.initialize(pattern, initiator, b"", s=keypair, rs=rs)
            reply = "ok"
        elif cmd == "write":
            out = bytearray()
            split = hs.write_message(unhex(args[0]), out)
            if split is not None:
                send, recv = split if initiator else (split[1], split[0])
            reply = tohex(out)
        elif cmd == "read":
            payload = bytearray()
            try:
                split = hs.read_message(unhex(args[0]), payload)
                if split is not None:
                    send, recv = split if initiator else (split[1], split[0])
                reply = tohex(payload)
            except Exception:
                reply = "fail"
        elif cmd == "hash":
            reply = tohex(hs.symmetricstate.get_handshake_hash())
        elif cmd == "rs":
            reply = tohex(hs.rs.data)
        elif cmd == "enc":
            reply = tohex(send.encrypt_with_ad(b"", unhex(args[0])))
        elif cmd == "dec":
            try:
                reply = tohex(recv.decrypt_with_ad(b"", unhex(args[0])))
            except DecryptFailedException:
                reply = "fail"
        elif cmd == "nonce":
            recv.set_nonce(int(args[0]))
            reply = "ok"
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
