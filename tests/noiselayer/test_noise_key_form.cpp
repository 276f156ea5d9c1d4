// Public keys in non-canonical form: a Curve25519 key is the u-coordinate
// below 2^255-19, little-endian, with bit 255 clear. X25519 ignores bit 255
// and reduces larger values, so one key has several 32-byte texts; the
// layer refuses every text but the canonical one, wherever a public key
// comes in (remote static, set or received; ephemeral), as it refuses a
// low-order key.
//
// The messages are built by hand on the layer's symmetric state, with each
// DH computed from whichever private key the test knows, so that every
// exchange here would complete if the key form were not checked. Each case
// also runs with the canonical form of the same key as a control.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "noise_test_util.h"

using namespace noisetest;

namespace {

// 2^255-19, little-endian.
Bytes FieldPrime() {
  Bytes p(32, 0xff);
  p[0] = 0xed;
  p[31] = 0x7f;
  return p;
}

// p + k for a small k (below 19): at least p, bit 255 clear.
Bytes PrimePlus(uint8_t k) {
  Bytes v = FieldPrime();
  v[0] = static_cast<uint8_t>(v[0] + k);
  return v;
}

Bytes WithBit255(Bytes v) {
  v[31] |= 0x80;
  return v;
}

// The canonical text of the key that v stands for: bit 255 cleared, then
// reduced below p.
Bytes Canonical(Bytes v) {
  v[31] &= 0x7f;
  bool at_least_p = v[0] >= 0xed && v[31] == 0x7f;
  for (int i = 1; i < 31 && at_least_p; ++i) at_least_p = v[i] == 0xff;
  if (!at_least_p) return v;
  Bytes k(32, 0);
  k[0] = static_cast<uint8_t>(v[0] - 0xed);
  return k;
}

// X25519(priv, pub) as the receiving side computes it.
Bytes X25519(const Bytes& priv, const Bytes& pub) {
  Bytes out(32);
  EXPECT_EQ(0, crypto_scalarmult(out.data(), priv.data(), pub.data()));
  return out;
}

// One step of a hand-built handshake message: an ephemeral key sent in the
// clear, a static key sent encrypted, or a DH result mixed into the key.
struct Step {
  enum Kind { kE, kS, kDh } kind;
  Bytes data;
};

// The symmetric state of a handshake after its pre-messages.
orvo_noise::SymmetricState Begin(const char* protocol, const std::vector<Bytes>& pre) {
  orvo_noise::SymmetricState st;
  st.Initialize(protocol);
  st.MixHash(nullptr, 0);
  for (const Bytes& key : pre) st.MixHash(key.data(), key.size());
  return st;
}

Bytes Build(orvo_noise::SymmetricState& st, const std::vector<Step>& steps,
            const Bytes& payload = Text("payload")) {
  Bytes msg;
  uint8_t out[128];
  size_t n = 0;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kE:
        msg.insert(msg.end(), s.data.begin(), s.data.end());
        st.MixHash(s.data.data(), s.data.size());
        break;
      case Step::kS:
        EXPECT_EQ(NOISE_ERROR_NONE, st.EncryptAndHash(s.data.data(), s.data.size(), out, &n));
        msg.insert(msg.end(), out, out + n);
        break;
      case Step::kDh:
        st.MixKey(s.data.data(), s.data.size());
        break;
    }
  }
  EXPECT_EQ(NOISE_ERROR_NONE, st.EncryptAndHash(payload.data(), payload.size(), out, &n));
  msg.insert(msg.end(), out, out + n);
  return msg;
}

// A place where a public key comes in. Runs the exchange with `key` there
// and returns the error of the call that meets it (read or write), with the
// handshake's action after it.
struct Outcome {
  int err;
  int action;
};

Outcome Read(NoiseHandshakeState* hs, const Bytes& msg) {
  Bytes payload;
  const int err = ReadMsg(hs, msg, payload);
  if (err == NOISE_ERROR_NONE) {
    EXPECT_EQ(Text("payload"), payload);
  }
  return {err, noise_handshakestate_get_action(hs)};
}

// A started responder with the static key pair of priv; remote is the
// initiator's key when the pattern has it beforehand (KK).
int StartResponder(Handshake& resp, const char* protocol, const Bytes& priv, const Bytes& remote) {
  const int err = MakeState(resp, protocol, NOISE_ROLE_RESPONDER, priv, remote);
  return err != NOISE_ERROR_NONE ? err : noise_handshakestate_start(resp.p);
}

// IK message 1 whose static key is `key`: the responder reads it.
Outcome IkRemoteStaticReceived(const Bytes& key) {
  const KeyPair r = Generate(), e = Generate();
  Handshake resp;
  EXPECT_EQ(NOISE_ERROR_NONE, StartResponder(resp, kIK, r.priv, {}));
  auto st = Begin(kIK, {r.pub});
  const Bytes msg = Build(st, {{Step::kE, e.pub},
                               {Step::kDh, X25519(e.priv, r.pub)},
                               {Step::kS, key},
                               {Step::kDh, X25519(r.priv, key)}});
  const Outcome o = Read(resp.p, msg);
  if (o.err == NOISE_ERROR_NONE) {
    Bytes got(32);
    EXPECT_EQ(NOISE_ERROR_NONE,
              noise_dhstate_get_public_key(noise_handshakestate_get_remote_public_key_dh(resp.p),
                                           got.data(), 32));
    EXPECT_EQ(ToHex(key), ToHex(got));
  }
  return o;
}

// IK message 1 whose ephemeral key is `key`: the responder reads it.
Outcome IkEphemeralReceived(const Bytes& key) {
  const KeyPair r = Generate(), i = Generate();
  Handshake resp;
  EXPECT_EQ(NOISE_ERROR_NONE, StartResponder(resp, kIK, r.priv, {}));
  auto st = Begin(kIK, {r.pub});
  const Bytes msg = Build(st, {{Step::kE, key},
                               {Step::kDh, X25519(r.priv, key)},
                               {Step::kS, i.pub},
                               {Step::kDh, X25519(i.priv, r.pub)}});
  return Read(resp.p, msg);
}

// KK message 1 whose ephemeral key is `key`: the responder reads it.
Outcome KkEphemeralReceived(const Bytes& key) {
  const KeyPair r = Generate(), i = Generate();
  Handshake resp;
  EXPECT_EQ(NOISE_ERROR_NONE, StartResponder(resp, kKK, r.priv, i.pub));
  auto st = Begin(kKK, {i.pub, r.pub});
  const Bytes msg = Build(st, {{Step::kE, key},
                               {Step::kDh, X25519(r.priv, key)},
                               {Step::kDh, X25519(i.priv, r.pub)}});
  return Read(resp.p, msg);
}

// A KK responder whose caller sets `key` as the initiator's static key, and
// an initiator that uses the same text for its own key.
Outcome KkRemoteStaticSet(const Bytes& key) {
  const KeyPair r = Generate(), e = Generate();
  Handshake resp;
  const int started = StartResponder(resp, kKK, r.priv, key);
  if (started != NOISE_ERROR_NONE) return {started, noise_handshakestate_get_action(resp.p)};
  auto st = Begin(kKK, {key, r.pub});
  const Bytes msg = Build(st, {{Step::kE, e.pub},
                               {Step::kDh, X25519(e.priv, r.pub)},
                               {Step::kDh, X25519(r.priv, key)}});
  return Read(resp.p, msg);
}

// An initiator given `key` as the responder's static key writes message 1.
Outcome InitiatorRemoteStaticSet(const char* protocol, const Bytes& key) {
  const KeyPair i = Generate();
  Handshake init;
  EXPECT_EQ(NOISE_ERROR_NONE, MakeState(init, protocol, NOISE_ROLE_INITIATOR, i.priv, key));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(init.p));
  Bytes msg;
  const int err = WriteMsg(init.p, Text("payload"), msg);
  return {err, noise_handshakestate_get_action(init.p)};
}

Outcome IkInitiatorRemoteStaticSet(const Bytes& key) { return InitiatorRemoteStaticSet(kIK, key); }
Outcome KkInitiatorRemoteStaticSet(const Bytes& key) { return InitiatorRemoteStaticSet(kKK, key); }

// IK message 2 whose ephemeral key is `key`: the initiator (fixed ephemeral,
// so the test can compute its DHs) reads it.
Outcome IkEphemeralReceivedByInitiator(const Bytes& key) {
  const KeyPair r = Generate(), i = Generate(), e = Generate();
  Handshake init;
  EXPECT_EQ(NOISE_ERROR_NONE, MakeState(init, kIK, NOISE_ROLE_INITIATOR, i.priv, r.pub));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_set_fixed_ephemeral(init.p, e.priv.data(), 32));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(init.p));
  Bytes msg1;
  EXPECT_EQ(NOISE_ERROR_NONE, WriteMsg(init.p, Text("payload"), msg1));
  // The responder's side of message 1, replayed.
  auto st = Begin(kIK, {r.pub});
  const Bytes replay = Build(st, {{Step::kE, e.pub},
                                  {Step::kDh, X25519(e.priv, r.pub)},
                                  {Step::kS, i.pub},
                                  {Step::kDh, X25519(i.priv, r.pub)}});
  EXPECT_EQ(ToHex(msg1), ToHex(replay)) << "the hand-built state is not the initiator's";
  const Bytes msg2 = Build(st, {{Step::kE, key},
                                {Step::kDh, X25519(e.priv, key)},
                                {Step::kDh, X25519(i.priv, key)}});
  return Read(init.p, msg2);
}

struct Place {
  const char* name;
  Outcome (*run)(const Bytes& key);
};

const Place kPlaces[] = {
    {"ik_remote_static_received", IkRemoteStaticReceived},
    {"ik_ephemeral_received", IkEphemeralReceived},
    {"kk_ephemeral_received", KkEphemeralReceived},
    {"kk_remote_static_set", KkRemoteStaticSet},
    {"ik_initiator_remote_static_set", IkInitiatorRemoteStaticSet},
    {"kk_initiator_remote_static_set", KkInitiatorRemoteStaticSet},
    {"ik_ephemeral_received_by_initiator", IkEphemeralReceivedByInitiator},
};

struct Form {
  const char* name;
  Bytes (*key)();  // a non-canonical text of a key that is not low-order
};

const Form kForms[] = {
    {"bit_255_set", [] { return WithBit255(Generate().pub); }},
    {"prime_plus_2", [] { return PrimePlus(2); }},
    {"prime_plus_9", [] { return PrimePlus(9); }},
    {"two_to_255_minus_1", [] { return PrimePlus(18); }},
    {"bit_255_and_prime_plus_5", [] { return WithBit255(PrimePlus(5)); }},
    {"all_ones", [] { return Bytes(32, 0xff); }},
};

class NoiseKeyForm
    : public ::testing::TestWithParam<std::tuple<Place, Form>> {};

TEST_P(NoiseKeyForm, NonCanonicalRefusedCanonicalTaken) {
  const Place& place = std::get<0>(GetParam());
  const Form& form = std::get<1>(GetParam());
  const Bytes key = form.key();
  const Bytes canonical = Canonical(key);
  ASSERT_NE(ToHex(key), ToHex(canonical));

  const Outcome control = place.run(canonical);
  EXPECT_EQ(NOISE_ERROR_NONE, control.err) << "the canonical form must work: " << ToHex(canonical);
  EXPECT_NE(NOISE_ACTION_FAILED, control.action);

  const Outcome o = place.run(key);
  EXPECT_EQ(NOISE_ERROR_INVALID_PUBLIC_KEY, o.err) << ToHex(key);
  EXPECT_EQ(NOISE_ACTION_FAILED, o.action);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseKeyForm, ::testing::Combine(::testing::ValuesIn(kPlaces), ::testing::ValuesIn(kForms)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(NoiseKeyFormEdges, LargestCanonicalValueIsTaken) {
  // p - 1 is canonical but of small order: refused as low-order, as before;
  // p - 2 is canonical and usable.
  Bytes p_minus_2 = FieldPrime();
  p_minus_2[0] = 0xeb;
  EXPECT_EQ(NOISE_ERROR_NONE, IkRemoteStaticReceived(p_minus_2).err);
  EXPECT_EQ(NOISE_ERROR_NONE, IkEphemeralReceived(p_minus_2).err);
}

}  // namespace
