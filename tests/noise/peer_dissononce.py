#!/usr/bin/python3
"""Independent Noise peer (python3-dissononce) driven over stdin/stdout lines.

Usage:
  peer_dissononce.py initiator|responder ik|kk OWN_PRIV|- [REMOTE_PUB|-] [OPTION...]

OWN_PRIV is this party's static private key ("-": a fresh pair); REMOTE_PUB
the other party's static public key, needed by an initiator and by a KK
responder. Keys, payloads, messages and hashes are base64url without
padding; "-" stands for empty. First line printed: "pub <own public key>".

Options, for a party that sends its keys in a form of its choosing:
  --send-static KEY   use these 32 bytes as the own static public key (sent
                      in IK message 1, mixed in as the KK pre-message); the
                      own private key stays the one behind the real key
  --ss-private PRIV   compute the ss DH as the other side will with the sent
                      key, from that side's static private key PRIV (for a
                      sent key that no private key of ours stands behind;
                      later DHs with it do not match, so message 2 fails)
  --ephemeral-bit255  send every ephemeral public key with bit 255 set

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
from dissononce.dh.keypair import KeyPair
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


def with_bit255(data):
    out = bytearray(data)
    out[31] |= 0x80
    return bytes(out)


class KeyFormDH:
    """X25519 as the handshake sees it, with the own keys sent in a chosen
    form: ephemerals with bit 255 set, and the ss DH computed from the other
    side's private key with the sent static key."""

    def __init__(self, ephemeral_bit255, sent_static, ss_private, remote):
        self.inner = X25519DH()
        self.ephemeral_bit255 = ephemeral_bit255
        self.sent_static = sent_static
        self.ss_private = ss_private
        self.remote = remote

    @property
    def name(self):
        return self.inner.name

    @property
    def dhlen(self):
        return self.inner.dhlen

    def create_public(self, data):
        return self.inner.create_public(data)

    def generate_keypair(self, privatekey=None):
        pair = self.inner.generate_keypair(privatekey)
        if privatekey is None and self.ephemeral_bit255:
            return KeyPair(PublicKey(with_bit255(pair.public.data)), pair.private)
        return pair

    def dh(self, keypair, publickey):
        if (self.ss_private is not None and keypair.public.data == self.sent_static
                and self.remote is not None and publickey.data == self.remote.data):
            theirs = self.inner.generate_keypair(PrivateKey(self.ss_private))
            return self.inner.dh(theirs, PublicKey(self.sent_static))
        return self.inner.dh(keypair, publickey)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Party:
    def __init__(self, role, pattern_name, own_priv, remote_pub, options):
        self.initiator = role == "initiator"
        self.pattern_name = pattern_name
        dh = X25519DH()
        self.own = dh.generate_keypair(PrivateKey(b64d(own_priv))) if own_priv != "-" \
            else dh.generate_keypair()
        self.remote = PublicKey(b64d(remote_pub)) if remote_pub not in (None, "-") else None
        sent = options.get("--send-static")
        self.sent = KeyPair(PublicKey(b64d(sent)), self.own.private) if sent else self.own
        ss_private = options.get("--ss-private")
        self.dh = lambda: KeyFormDH("--ephemeral-bit255" in options, self.sent.public.data,
                                    b64d(ss_private) if ss_private else None, self.remote)
        self.reset()

    def reset(self):
        pattern = {"ik": IKHandshakePattern, "kk": KKHandshakePattern}[self.pattern_name]()
        self.hs = HandshakeState(
            SymmetricState(CipherState(ChaChaPolyCipher()), Blake2bHash()), self.dh())
        if self.remote is not None:
            self.hs.initialize(pattern, self.initiator, b"", s=self.sent, rs=self.remote)
        else:
            self.hs.initialize(pattern, self.initiator, b"", s=self.sent)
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


def parse_options(words):
    """The four positional arguments (role, pattern, own private key, remote
    public key; "-" for none), then the --options. The positions are fixed
    because a base64url key may itself begin with "--"."""
    positional, options = words[:4], {}
    i = 4
    while i < len(words):
        if words[i] == "--ephemeral-bit255":
            options[words[i]] = True
        elif words[i].startswith("--"):
            options[words[i]] = words[i + 1]
            i += 1
        else:
            raise SystemExit("unexpected argument " + words[i])
        i += 1
    return positional, options


def main():
    args, options = parse_options(sys.argv[1:])
    party = Party(args[0], args[1], args[2], args[3] if len(args) > 3 else None, options)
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
