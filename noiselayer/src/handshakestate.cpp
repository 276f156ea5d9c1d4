// Handshake states for the IK and KK patterns with Curve25519, ChaChaPoly
// and BLAKE2b, in either role, as the Noise framework (revision 34) runs
// them:
//   IK:  <- s  ...  -> e, es, s, ss   <- e, ee, se
//   KK:  -> s  <- s  ...  -> e, es, ss   <- e, ee, se
#include "internal.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace orvo_noise;

namespace {

// The spelling matters beyond the lookup: the matched string also seeds the symmetric state, so
// both peers must use identical bytes or their hashes differ from the outset.
const char kIKName[] = "Noise_IK_25519_ChaChaPoly_BLAKE2b";
const char kKKName[] = "Noise_KK_25519_ChaChaPoly_BLAKE2b";

// kEnd terminates a token list. The message loops handle kE and kS by name and send the other
// tokens to MixDh, so a new token that is not a DH would need its own case there.
enum Token { kE, kS, kEE, kES, kSE, kSS, kEnd };

// The two messages of each pattern; message 0 goes from the initiator.
const Token kIKMessages[2][5] = {{kE, kES, kS, kSS, kEnd}, {kE, kEE, kSE, kEnd, kEnd}};
// Differs from IK only in the first message, which has no kS because both static keys are known
// before the start.
const Token kKKMessages[2][5] = {{kE, kES, kSS, kEnd, kEnd}, {kE, kEE, kSE, kEnd, kEnd}};

// message_index must be 0 or 1 here. Advance moves the action to NOISE_ACTION_SPLIT when the index
// reaches 2, and the action checks in write and read then refuse before the table could be indexed
// past its end.
const Token* MessageTokens(const NoiseHandshakeState* hs) {
  return hs->pattern == NoisePattern::IK ? kIKMessages[hs->message_index]
                                         : kKKMessages[hs->message_index];
}

bool IsInitiator(const NoiseHandshakeState* hs) { return hs->role == NOISE_ROLE_INITIATOR; }

// Wipes every secret of the handshake except the handshake hash. The own
// static DH state then holds no private key (its public key stays), so the
// calls that need one refuse it instead of handing out the zeroed bytes.
void WipeSecrets(NoiseHandshakeState* hs) {
  // Clears has_key and the nonce along with the key, as they sit in the same struct.
  sodium_memzero(&hs->symmetric.cs, sizeof(hs->symmetric.cs));
  sodium_memzero(hs->symmetric.ck, sizeof(hs->symmetric.ck));
  sodium_memzero(hs->e_private, sizeof(hs->e_private));
  sodium_memzero(hs->fixed_e, sizeof(hs->fixed_e));
  hs->has_fixed_e = false;
  sodium_memzero(hs->local_static.private_key, sizeof(hs->local_static.private_key));
  hs->local_static.has_private = false;
}

// Ends the handshake for good: start, write, read and split each refuse the failed action. Returns
// err unchanged so that a caller can write "return Fail(...)".
int Fail(NoiseHandshakeState* hs, int err) {
  hs->action = NOISE_ACTION_FAILED;
  WipeSecrets(hs);
  return err;
}

// The DH of a token from this side's view: which private and which public
// key meet.
int TokenDh(NoiseHandshakeState* hs, Token t, uint8_t out[kDhLen]) {
  // Both sides must reach the same shared secret from opposite halves. For kES the initiator
  // combines its ephemeral private key with the remote static public key, while the responder
  // combines its static private key with the received ephemeral. kEE and kSS look the same from
  // either side, so they need no role test.
  const bool init = IsInitiator(hs);
  const uint8_t* priv = nullptr;
  const uint8_t* pub = nullptr;
  bool ok = false;
  switch (t) {
    case kEE:
      priv = hs->e_private, pub = hs->re, ok = hs->has_e && hs->has_re;
      break;
    case kES:  // initiator's e with responder's s
      if (init) {
        priv = hs->e_private, pub = hs->remote_static.public_key;
        ok = hs->has_e && hs->remote_static.has_public;
      } else {
        priv = hs->local_static.private_key, pub = hs->re;
        ok = hs->local_static.has_private && hs->has_re;
      }
      break;
    case kSE:  // initiator's s with responder's e
      if (init) {
        priv = hs->local_static.private_key, pub = hs->re;
        ok = hs->local_static.has_private && hs->has_re;
      } else {
        priv = hs->e_private, pub = hs->remote_static.public_key;
        ok = hs->has_e && hs->remote_static.has_public;
      }
      break;
    case kSS:
      priv = hs->local_static.private_key, pub = hs->remote_static.public_key;
      ok = hs->local_static.has_private && hs->remote_static.has_public;
      break;
    default:
      break;
  }
  // Catches a token whose keys are not there yet, before zeroed key bytes could enter a DH.
  if (!ok) return NOISE_ERROR_INVALID_STATE;
  return Dh(priv, pub, out);
}

// Feeds one DH result into the chaining key, which also gives the cipher state a key. What is
// encrypted after the first DH token therefore carries a tag. The shared secret is wiped on
// failure as well.
int MixDh(NoiseHandshakeState* hs, Token t) {
  uint8_t shared[kDhLen];
  int err = TokenDh(hs, t, shared);
  if (err == NOISE_ERROR_NONE) hs->symmetric.MixKey(shared, kDhLen);
  sodium_memzero(shared, sizeof(shared));
  return err;
}

// Length of the message about to be written with a payload of plen bytes.
size_t WriteLength(const NoiseHandshakeState* hs, size_t plen) {
  // Replays the token list on a local flag, without touching the state, to learn where tags will
  // appear. First IK message with an empty payload: e adds 32, es turns keyed on, s adds 32 + 16,
  // ss adds nothing, and the payload tag adds 16, giving 96. First KK message: 32 + 16 = 48. This
  // must stay in step with the write loop, since the output buffer is allocated from it.
  bool keyed = hs->symmetric.cs.has_key;
  size_t len = 0;
  for (const Token* t = MessageTokens(hs); *t != kEnd; ++t) {
    if (*t == kE) len += kDhLen;
    else if (*t == kS) len += kDhLen + (keyed ? kTagLen : 0);
    else keyed = true;
  }
  return len + plen + (keyed ? kTagLen : 0);
}

// Finishes a message that was written or read successfully.
void Advance(NoiseHandshakeState* hs) {
  hs->message_index++;
  if (hs->message_index == 2) {
    // No DH token is left after the second message, so the ephemeral private key can go now. The
    // chaining key has to stay, because the split derives the transport keys from it.
    hs->action = NOISE_ACTION_SPLIT;
    sodium_memzero(hs->e_private, sizeof(hs->e_private));
    sodium_memzero(hs->fixed_e, sizeof(hs->fixed_e));
    hs->has_fixed_e = false;
  } else {
    // The sides take turns, so a side that has just written reads next and the other way round.
    hs->action = hs->action == NOISE_ACTION_WRITE_MESSAGE ? NOISE_ACTION_READ_MESSAGE
                                                          : NOISE_ACTION_WRITE_MESSAGE;
  }
}

}  // namespace

extern "C" {

int noise_handshakestate_new_by_name(NoiseHandshakeState** state, const char* protocol_name,
                                     int role) {
  // The output pointer is nulled before the remaining checks, so a caller sees null after any
  // later failure.
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  *state = nullptr;
  if (!protocol_name) return NOISE_ERROR_INVALID_PARAM;
  if (role != NOISE_ROLE_INITIATOR && role != NOISE_ROLE_RESPONDER) {
    return NOISE_ERROR_INVALID_PARAM;
  }
  NoisePattern pattern;
  if (std::strcmp(protocol_name, kIKName) == 0) {
    pattern = NoisePattern::IK;
  } else if (std::strcmp(protocol_name, kKKName) == 0) {
    pattern = NoisePattern::KK;
  } else {
    return NOISE_ERROR_UNKNOWN_NAME;
  }
  // sodium_init returns 1 when the library was already initialised, so only negative values are
  // errors.
  if (sodium_init() < 0) return NOISE_ERROR_SYSTEM;
  // The zeroed memory is the starting state: message_index 0, no keys present, no prologue set,
  // nothing frozen.
  auto* hs = static_cast<NoiseHandshakeState*>(std::calloc(1, sizeof(NoiseHandshakeState)));
  if (!hs) return NOISE_ERROR_NO_MEMORY;
  hs->pattern = pattern;
  hs->role = role;
  hs->action = NOISE_ACTION_NONE;
  // Both DH states are embedded in this allocation, so they must not be freed by themselves; the
  // owned mark records that.
  hs->local_static.owned = true;
  hs->remote_static.owned = true;
  // The name is known now, so h and ck start here; a test's prologue is
  // mixed in as it is set, the empty one at start.
  hs->symmetric.Initialize(protocol_name);
  *state = hs;
  return NOISE_ERROR_NONE;
}

int noise_handshakestate_free(NoiseHandshakeState* state) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  // One wipe covers the embedded DH states too. Pointers obtained from the two getters below
  // dangle after this call.
  sodium_memzero(state, sizeof(*state));
  std::free(state);
  return NOISE_ERROR_NONE;
}

NoiseDHState* noise_handshakestate_get_local_keypair_dh(const NoiseHandshakeState* state) {
  // Points into the handshake rather than at a copy, so a key set through it before the start is
  // the one the handshake uses. The pointer is valid until the handshake is freed.
  return state ? const_cast<NoiseDHState*>(&state->local_static) : nullptr;
}

NoiseDHState* noise_handshakestate_get_remote_public_key_dh(const NoiseHandshakeState* state) {
  return state ? const_cast<NoiseDHState*>(&state->remote_static) : nullptr;
}

int noise_handshakestate_needs_local_keypair(const NoiseHandshakeState* state) {
  // Both patterns give each side a static key pair.
  return state && state->action == NOISE_ACTION_NONE && !state->local_static.has_private;
}

int noise_handshakestate_has_remote_public_key(const NoiseHandshakeState* state) {
  return state && state->remote_static.has_public;
}

int noise_handshakestate_start(NoiseHandshakeState* state) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  // The checks from here to the first MixHash change nothing, so after a missing-key error the
  // caller can supply the key and call start again.
  if (state->action != NOISE_ACTION_NONE) return NOISE_ERROR_INVALID_STATE;
  const bool init = IsInitiator(state);
  if (!state->local_static.has_private) return NOISE_ERROR_LOCAL_KEY_REQUIRED;
  // The remote static key is known beforehand in KK on both sides and in
  // IK by the initiator; the IK responder learns it from message 1.
  const bool remote_premessage = state->pattern == NoisePattern::KK || init;
  if (remote_premessage && !state->remote_static.has_public) {
    return NOISE_ERROR_REMOTE_KEY_REQUIRED;
  }
  // An IK responder takes the initiator's key from the first message, so one set beforehand is
  // refused rather than silently overwritten.
  if (!remote_premessage && state->remote_static.has_public) {
    return NOISE_ERROR_NOT_APPLICABLE;
  }
  SymmetricState& ss = state->symmetric;
  // Hashing empty input still changes h, so this step cannot be skipped when there is no prologue:
  // both peers must perform the same sequence of hashes.
  if (!state->prologue_set) ss.MixHash(nullptr, 0);
  // The static keys are named by role, not by side, so that both peers hash them in the same
  // order. On a KK responder, initiator_s is the remote key and responder_s its own.
  const uint8_t* initiator_s =
      init ? state->local_static.public_key : state->remote_static.public_key;
  const uint8_t* responder_s =
      init ? state->remote_static.public_key : state->local_static.public_key;
  // IK leaves the initiator's key out here, as the responder does not know it yet; it enters the
  // hash later in its encrypted form.
  if (state->pattern == NoisePattern::KK) ss.MixHash(initiator_s, kDhLen);
  ss.MixHash(responder_s, kDhLen);
  // The keys are now part of h, and changing one afterwards would make the DH results disagree
  // with the hash.
  state->local_static.frozen = true;
  state->remote_static.frozen = true;
  state->action = init ? NOISE_ACTION_WRITE_MESSAGE : NOISE_ACTION_READ_MESSAGE;
  return NOISE_ERROR_NONE;
}

int noise_handshakestate_get_action(const NoiseHandshakeState* state) {
  return state ? state->action : NOISE_ACTION_NONE;
}

int noise_handshakestate_write_message(NoiseHandshakeState* state, NoiseBuffer* message,
                                       const NoiseBuffer* payload) {
  // Argument and state errors return directly and leave the handshake usable; from the payload
  // length check on, errors go through Fail.
  if (!state || !message) return NOISE_ERROR_INVALID_PARAM;
  if (payload && !payload->data && payload->size) return NOISE_ERROR_INVALID_PARAM;
  if (state->action != NOISE_ACTION_WRITE_MESSAGE) return NOISE_ERROR_INVALID_STATE;
  const size_t plen = payload ? payload->size : 0;
  // Bounding plen first keeps the sum in WriteLength from wrapping around.
  if (plen > kMaxMessage) return Fail(state, NOISE_ERROR_INVALID_LENGTH);
  const size_t total = WriteLength(state, plen);
  if (!message->data || total > message->max_size || total > kMaxMessage) {
    return Fail(state, NOISE_ERROR_INVALID_LENGTH);
  }
  // Built beside the caller's buffer, so that a payload inside it is read
  // before anything is written there.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(total));
  if (!out) return Fail(state, NOISE_ERROR_NO_MEMORY);
  SymmetricState& ss = state->symmetric;
  size_t pos = 0;
  int err = NOISE_ERROR_NONE;
  for (const Token* t = MessageTokens(state); *t != kEnd && err == NOISE_ERROR_NONE; ++t) {
    switch (*t) {
      case kE: {
        // The ephemeral key is produced when its token is reached, since the DH tokens after it
        // need it.
        if (state->has_fixed_e) {
          std::memcpy(state->e_private, state->fixed_e, kDhLen);
        } else {
          randombytes_buf(state->e_private, kDhLen);
        }
        if (crypto_scalarmult_base(state->e_public, state->e_private) != 0) {
          err = NOISE_ERROR_INVALID_PRIVATE_KEY;
          break;
        }
        state->has_e = true;
        std::memcpy(out + pos, state->e_public, kDhLen);
        pos += kDhLen;
        // The ephemeral public key travels in the clear, but hashing it binds it to the tags that
        // follow: a changed key makes the peer's next tag check fail.
        ss.MixHash(state->e_public, kDhLen);
        break;
      }
      case kS: {
        size_t n = 0;
        // In IK the es token precedes this one, so a key is already set and the static key goes
        // out encrypted, with n = 48.
        err = ss.EncryptAndHash(state->local_static.public_key, kDhLen, out + pos, &n);
        pos += n;
        break;
      }
      default:
        err = MixDh(state, *t);
        break;
    }
  }
  // Runs for an empty payload as well. By then a DH token has set a key, so an empty payload still
  // yields a 16-byte tag that authenticates the message.
  if (err == NOISE_ERROR_NONE) {
    size_t n = 0;
    err = ss.EncryptAndHash(plen ? payload->data : nullptr, plen, out + pos, &n);
    pos += n;
  }
  if (err == NOISE_ERROR_NONE) {
    // The caller's buffer is written only after all steps have succeeded; on failure its contents
    // and size stay as they were.
    std::memcpy(message->data, out, pos);
    message->size = pos;
    Advance(state);
  }
  sodium_memzero(out, total);
  std::free(out);
  return err == NOISE_ERROR_NONE ? err : Fail(state, err);
}

int noise_handshakestate_read_message(NoiseHandshakeState* state, NoiseBuffer* message,
                                      NoiseBuffer* payload) {
  if (!state || !message || (!message->data && message->size)) return NOISE_ERROR_INVALID_PARAM;
  if (payload && !payload->data && payload->max_size) return NOISE_ERROR_INVALID_PARAM;
  if (state->action != NOISE_ACTION_READ_MESSAGE) return NOISE_ERROR_INVALID_STATE;
  if (message->size > kMaxMessage) return Fail(state, NOISE_ERROR_INVALID_LENGTH);
  SymmetricState& ss = state->symmetric;
  const uint8_t* in = message->data;
  const size_t len = message->size;
  size_t pos = 0;
  int err = NOISE_ERROR_NONE;
  for (const Token* t = MessageTokens(state); *t != kEnd && err == NOISE_ERROR_NONE; ++t) {
    switch (*t) {
      case kE:
        // Each length check precedes its read, which keeps pos at or below len, so the unsigned
        // len - pos cannot wrap.
        if (len - pos < kDhLen) {
          err = NOISE_ERROR_INVALID_LENGTH;
          break;
        }
        std::memcpy(state->re, in + pos, kDhLen);
        state->has_re = true;
        pos += kDhLen;
        ss.MixHash(state->re, kDhLen);
        break;
      case kS: {
        // The tag counts once a key is set: in the first IK message es has run, so n is 32 + 16 =
        // 48.
        const size_t n = kDhLen + ss.Overhead();
        if (len - pos < n) {
          err = NOISE_ERROR_INVALID_LENGTH;
          break;
        }
        uint8_t rs[kDhLen];
        size_t got = 0;
        // Decrypts into a local so that an unverified key never reaches remote_static. The ss
        // token comes next and uses the key stored here.
        err = ss.DecryptAndHash(in + pos, n, rs, &got);
        if (err == NOISE_ERROR_NONE) {
          // Written directly into the struct, since the state was frozen at start and this is the
          // one key that arrives later.
          std::memcpy(state->remote_static.public_key, rs, kDhLen);
          state->remote_static.has_public = true;
          state->remote_static.has_private = false;
        }
        pos += n;
        break;
      }
      default:
        err = MixDh(state, *t);
        break;
    }
  }
  if (err == NOISE_ERROR_NONE) {
    // What the tokens left over is the payload with its tag. A 96-byte first IK message has pos =
    // 32 + 48 = 80 here, so rest is 16 and plen is 0.
    const size_t rest = len - pos;
    if (rest < ss.Overhead()) return Fail(state, NOISE_ERROR_INVALID_LENGTH);
    const size_t plen = rest - ss.Overhead();
    // A payload buffer that is too small ends the handshake: the tokens have already changed the
    // keys and hash, so the message could not be read a second time.
    if (payload && plen > payload->max_size) return Fail(state, NOISE_ERROR_INVALID_LENGTH);
    // The payload's tag is checked even when the caller drops the payload.
    uint8_t* plain = static_cast<uint8_t*>(std::malloc(plen ? plen : 1));
    if (!plain) return Fail(state, NOISE_ERROR_NO_MEMORY);
    size_t got = 0;
    err = ss.DecryptAndHash(in + pos, rest, plain, &got);
    if (err == NOISE_ERROR_NONE) {
      if (payload) {
        if (got) std::memcpy(payload->data, plain, got);
        payload->size = got;
      }
      // The message is wiped after the payload has been copied out, so payload must use memory
      // separate from message.
      sodium_memzero(message->data, len);
      message->size = 0;
      Advance(state);
    }
    sodium_memzero(plain, plen ? plen : 1);
    std::free(plain);
  }
  return err == NOISE_ERROR_NONE ? err : Fail(state, err);
}

int noise_handshakestate_split(NoiseHandshakeState* state, NoiseCipherState** send,
                               NoiseCipherState** receive) {
  // Equal output pointers are refused because the second store would overwrite the first and lose
  // a cipher state.
  if (!state || !send || !receive || send == receive) return NOISE_ERROR_INVALID_PARAM;
  if (state->action != NOISE_ACTION_SPLIT) return NOISE_ERROR_INVALID_STATE;
  // Both objects are allocated before any key is derived, so running out of memory leaves the
  // action at NOISE_ACTION_SPLIT and the call can be repeated. Zeroed memory also provides the
  // starting nonce of 0.
  auto* c1 = static_cast<NoiseCipherState*>(std::calloc(1, sizeof(NoiseCipherState)));
  auto* c2 = static_cast<NoiseCipherState*>(std::calloc(1, sizeof(NoiseCipherState)));
  if (!c1 || !c2) {
    std::free(c1);
    std::free(c2);
    return NOISE_ERROR_NO_MEMORY;
  }
  state->symmetric.Split(c1->core.k, c2->core.k);
  c1->core.has_key = c2->core.has_key = true;
  // c1 carries initiator to responder, c2 responder to initiator.
  if (IsInitiator(state)) {
    *send = c1;
    *receive = c2;
  } else {
    *send = c2;
    *receive = c1;
  }
  // Blocks a second split, which would hand out the same keys with nonces restarting at 0.
  // WipeSecrets leaves h in place for noise_handshakestate_get_handshake_hash.
  state->action = NOISE_ACTION_COMPLETE;
  WipeSecrets(state);
  return NOISE_ERROR_NONE;
}

int noise_handshakestate_get_handshake_hash(const NoiseHandshakeState* state, uint8_t* hash,
                                            size_t max_len) {
  if (!state || (!hash && max_len)) return NOISE_ERROR_INVALID_PARAM;
  // The hash is final once both messages are processed. A failed handshake is refused as well,
  // although its h is not wiped.
  if (state->action != NOISE_ACTION_SPLIT && state->action != NOISE_ACTION_COMPLETE) {
    return NOISE_ERROR_INVALID_STATE;
  }
  // A max_len of 32 yields the first 32 bytes; 80 yields all 64 followed by 16 zero bytes.
  if (max_len <= kHashLen) {
    std::memcpy(hash, state->symmetric.h, max_len);
  } else {
    std::memcpy(hash, state->symmetric.h, kHashLen);
    std::memset(hash + kHashLen, 0, max_len - kHashLen);
  }
  return NOISE_ERROR_NONE;
}

}  // extern "C"
