// Responder side of the encrypted channel: the host's static key-pair file,
// the IK and KK responder handshake, and the self-test of the responder key.
#define ORVO_LOG_UNIT "handshake"
#include "orvo_log.h"
#include "fd_read.h"
#include "file_publish.h"
#include "owners.h"

#include "handshake.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <noise/protocol.h>

#include "noise.h"
#include "noise_cipher.h"
#include "noise_client.h"
#include "noise_states.h"
#include "orvo_host.h"
#include "tokens.h"

namespace OrvoPAMLogin {
namespace Noise {
namespace {

// Curve25519 keys, both halves.
constexpr unsigned long kKeyLen = 32;
// Largest handshake message, decoded.
constexpr size_t kMessageMax = 4096;
// BLAKE2b handshake hash.
constexpr size_t kHashLen = 64;

// Mode of the key-pair file (and of its lock file): root alone reads it.
constexpr mode_t kKeyFileMode = S_IRUSR | S_IWUSR;

// The part of a key-pair file line that is kept: a key line's 43 characters
// and the one after them are all the reading rules look at, and a run of
// alphabet characters this long is too long for a key either way.
constexpr size_t kLineKeep = 64;
// Bytes read from the key-pair file at a time.
constexpr size_t kReadChunk = 256;

// Whether a key-pair file line is a good key: its leading run of base64url
// characters is the text of exactly kKeyLen bytes. The kept start of a line
// decides this for the whole line.
bool IsKeyLine(const std::string& line) {
  orvo::SecretBuffer<kKeyLen> key;
  return kKeyLen == orvojwt::base64_to_bin(line, key.data, key.size());
}

// Reads the first two lines of the key-pair file from fd: line 1 up to the
// first line feed, line 2 from there up to the second line feed or the end of
// the file; a read error ends the file there. Each line keeps at most
// kLineKeep bytes, for which the caller has reserved room, so a line never
// moves to a new allocation (no copy of the private key is left in freed
// memory) however long the file's lines are. Reading stops as soon as the
// kept bytes settle the verdict: once line 2 is full, and once line 1 is full
// and no key (the file is broken whatever follows), so a line that never
// ends is not read to the end of the file. The bytes pass through a stack
// buffer that is wiped afterwards.
void ReadKeyLines(int fd, std::string& line1, std::string& line2) {
  orvo::SecretBuffer<kReadChunk> iobuf;
  std::string* line = &line1;
  bool line1_judged = false;
  bool done = false;
  while (!done) {
    const ssize_t n = read(fd, iobuf.data, iobuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      const char c = static_cast<char>(iobuf.data[i]);
      if (c != '\n') {
        if (line->size() < kLineKeep) line->push_back(c);
      } else if (line == &line1) {
        line = &line2;
      } else {
        done = true;
      }
    }
    if (line2.size() == kLineKeep) done = true;
    if (line == &line1 && !line1_judged && line1.size() == kLineKeep) {
      line1_judged = true;
      if (!IsKeyLine(line1)) done = true;
    }
  }
}

void NoiseRemoveKeys() {
  if (OLIBCFileExist(SZF_SESSION_PAIR_KEY_FILE)) {
    unlink(SZF_SESSION_PAIR_KEY_FILE);
  }
}

enum class StoreResult { kStored, kExists, kFailed };

// Logs the failed step of storing the key-pair file, with the expression of
// that step.
void LogStoreFailure(orvo::PendingFile::Step step) {
  switch (step) {
    case orvo::PendingFile::Step::kWrite:
      ORVO_LOG_CHECK("!WriteAll(fd, text)");
      return;
    case orvo::PendingFile::Step::kSync:
      ORVO_LOG_CHECK("0 > fsync(fd)");
      return;
    case orvo::PendingFile::Step::kClose:
      ORVO_LOG_CHECK("0 > close(fd)");
      return;
    case orvo::PendingFile::Step::kPublish:
      ORVO_LOG_CHECK("0 > renameat2(tmp, SZF_SESSION_PAIR_KEY_FILE, RENAME_NOREPLACE)");
      return;
    case orvo::PendingFile::Step::kOpen:
    case orvo::PendingFile::Step::kNone:
      ORVO_LOG_CHECK("!fout.is_open()");
      return;
  }
}

// Writes text as the key-pair file: a new file, mode 0600 from the start,
// written and synced in full before it gets its name, so no reader ever sees
// half a file. It never replaces a key-pair file: when another process
// stored its pair first, that pair stays and kExists tells the caller to
// read it.
StoreResult PublishKeyText(const std::string& text) {
  orvo::PendingFile file;
  const bool published = file.Open(SZF_SESSION_PAIR_KEY_FILE, kKeyFileMode) &&
                         file.Write(text.data(), text.size()) &&
                         file.Publish(orvo::PublishMode::kNoReplace);
  if (published) return StoreResult::kStored;
  if (file.failed_step() == orvo::PendingFile::Step::kPublish && errno == EEXIST)
    return StoreResult::kExists;
  LogStoreFailure(file.failed_step());
  return StoreResult::kFailed;
}

// Stores the pair as the key-pair file: the public key's line, then the
// private key's, each ended by a line feed. kExists when another process
// stored its pair first (see PublishKeyText).
StoreResult StoreKeyPair(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                         unsigned long pri_len) {
  std::string line1, line2;
  if ((line1 = orvojwt::bin_to_base64(pub, pub_len)).empty()) {
    ORVO_LOG_CHECK("\"\" == (line1 = orvojwt::bin_to_base64(pub, pub_len))");
    return StoreResult::kFailed;
  }
  if ((line2 = orvojwt::bin_to_base64(pri, pri_len)).empty()) {
    ORVO_LOG_CHECK("\"\" == (line2 = orvojwt::bin_to_base64(pri, pri_len))");
    return StoreResult::kFailed;
  }
  // Built in one allocation, so no copy of the private key is left behind in
  // a freed buffer.
  std::string text;
  text.reserve(line1.size() + line2.size() + 2);
  text.append(line1).append("\n").append(line2).append("\n");
  orvo::Wipe(line2);
  const StoreResult stored = PublishKeyText(text);
  orvo::Wipe(text);
  if (stored != StoreResult::kStored) return stored;

  if (0 > chmod(SZF_SESSION_PAIR_KEY_FILE, kKeyFileMode)) {
    ORVO_LOG_CHECK("0 > chmod(SZF_SESSION_PAIR_KEY_FILE, 0600)");
    return StoreResult::kFailed;
  }
  return StoreResult::kStored;
}

// Holds the exclusive lock that serialises every change of the key-pair
// file (its removal, its repair, its creation) between processes. Each
// holder opens the lock file itself, so two threads of one process exclude
// each other as well. The lock file stays in place: removing it would let a
// later caller lock a new file while an earlier one still holds the old.
class KeyFileLock {
 public:
  KeyFileLock() = default;
  KeyFileLock(const KeyFileLock&) = delete;
  KeyFileLock& operator=(const KeyFileLock&) = delete;

  // Opens (or creates, mode 0600) the lock file and waits for the lock.
  // Whatever is planted at its path is neither followed (a symbolic link)
  // nor waited on at the open (a FIFO), never becomes the controlling
  // terminal, and is refused unless it is a regular file.
  bool Acquire() {
    orvo::UniqueFd lock(open(SZF_SESSION_PAIR_KEY_LOCK_FILE,
                             O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             kKeyFileMode));
    if (!lock.valid()) {
      ORVO_LOG_CHECK("!fout.is_open()");
      return false;
    }
    struct stat st;
    if (0 > fstat(lock.get(), &st)) {
      ORVO_LOG_CHECK("0 > fstat(lock, &st)");
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      ORVO_LOG_CHECK("!S_ISREG(st.st_mode)");
      return false;
    }
    while (0 > flock(lock.get(), LOCK_EX)) {
      if (errno != EINTR) {
        ORVO_LOG_CHECK("0 > flock(lock, LOCK_EX)");
        return false;
      }
    }
    fd_ = std::move(lock);
    return true;
  }

 private:
  orvo::UniqueFd fd_;  // closing it releases the lock
};

// What a read of the key-pair file found.
enum class KeyRead { kGood, kMissing, kBadPublic, kBadPrivate, kUnopenable };

// Reads the key-pair file and judges it by the reading rules; on kGood pub
// and pri hold its halves. kUnopenable leaves errno as the open set it.
KeyRead ReadKeyPair(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                    unsigned long pri_len) {
  if (!OLIBCFileExist(SZF_SESSION_PAIR_KEY_FILE)) return KeyRead::kMissing;
  // Only a regular file of its own is a key-pair file: a final symbolic link
  // is not followed (it could hand in any file's first bytes as the key
  // pair), and the open never blocks (a FIFO would hang every handshake).
  std::string line1, line2;
  line1.reserve(kLineKeep);
  line2.reserve(kLineKeep);
  {
    orvo::UniqueFd fin(orvo::OpenRegularFile(SZF_SESSION_PAIR_KEY_FILE));
    if (!fin.valid()) {
      // Gone since the test above: another process is replacing it.
      return errno == ENOENT ? KeyRead::kMissing : KeyRead::kUnopenable;
    }
    ReadKeyLines(fin.get(), line1, line2);
  }
  const bool good_pub = pub_len == orvojwt::base64_to_bin(line1, pub, pub_len);
  const bool good_pri = good_pub && pri_len == orvojwt::base64_to_bin(line2, pri, pri_len);
  orvo::Wipe(line2);
  if (!good_pub) return KeyRead::kBadPublic;
  return good_pri ? KeyRead::kGood : KeyRead::kBadPrivate;
}

// Generates a fresh pair into pub and pri and stores it.
StoreResult CreateKeyPair(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                          unsigned long pri_len) {
  orvo::DHStateOwner owner;
  int err = orvo::NewDHState(owner, NOISE_DH_CURVE25519);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519)",
                   NoiseErrorText(err).c_str());
    return StoreResult::kFailed;
  }
  NoiseDHState* dh = owner.get();
  if ((err = noise_dhstate_generate_keypair(dh)) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_generate_keypair(dh)", NoiseErrorText(err).c_str());
    return StoreResult::kFailed;
  }
  if ((err = noise_dhstate_get_keypair(dh, pri, pri_len, pub, pub_len)) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_get_keypair(dh, pri, pri_len, pub, pub_len)",
                   NoiseErrorText(err).c_str());
    return StoreResult::kFailed;
  }
  return StoreKeyPair(pub, pub_len, pri, pri_len);
}

// The key pair as the holder of the key-file lock obtains it: the file is
// read again (another process may have repaired or created it since the
// caller looked), a broken file is removed and a missing one created.
bool ObtainKeysLocked(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                      unsigned long pri_len) {
  // A broken file is removed once and a new pair is created once; a file
  // that stays broken after that (it cannot be removed, or someone puts a
  // broken one back at once) ends the call instead of looping.
  bool removed = false;
  bool created = false;
  for (;;) {
    switch (ReadKeyPair(pub, pub_len, pri, pri_len)) {
      case KeyRead::kGood:
        return true;
      case KeyRead::kUnopenable:
        ORVO_LOG_CHECK("!fin.is_open()");
        return false;
      // Logged from separate lines, so the entry tells which line was bad.
      case KeyRead::kBadPublic:
        ORVO_LOG_RAW(LOG_ERR, "%s:%d noise static keys broken.", ORVO_LOG_UNIT, __LINE__);
        break;
      case KeyRead::kBadPrivate:
        ORVO_LOG_RAW(LOG_ERR, "%s:%d noise static keys broken.", ORVO_LOG_UNIT, __LINE__);
        break;
      case KeyRead::kMissing:
        if (created) {
          // Another process stored its pair first, and that pair then
          // vanished or was broken and removed: do not start a race of our
          // own.
          ORVO_LOG_RAW(LOG_ERR, "%s:%d noise static keys gone after creation, giving up.",
                       ORVO_LOG_UNIT, __LINE__);
          return false;
        }
        created = true;
        switch (CreateKeyPair(pub, pub_len, pri, pri_len)) {
          case StoreResult::kStored:
            return true;
          case StoreResult::kExists:
            continue;  // another process was first: use its pair
          case StoreResult::kFailed:
            return false;
        }
        continue;
    }
    // The file is broken.
    if (removed) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d noise static keys still broken after removal, giving up.",
                   ORVO_LOG_UNIT, __LINE__);
      return false;
    }
    NoiseRemoveKeys();
    removed = true;
  }
}

// Reads the host's static key pair into pub and pri, or creates and stores a
// fresh one when the file is missing or broken. Root only. A good file is
// read without the lock; only a missing or broken one takes it, and is then
// judged again under it.
bool NoiseGetOrCreateKeys(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                          unsigned long pri_len) {
  if (ZEL_ROOT_UID != geteuid()) {
    ORVO_LOG_CHECK("ZEL_ROOT_UID != geteuid()");
    return false;
  }
  if (pub_len != kKeyLen) {
    ORVO_LOG_CHECK("pub_len != noise_dhstate_get_public_key_length(dh)");
    return false;
  }
  if (pri_len != kKeyLen) {
    ORVO_LOG_CHECK("pri_len != noise_dhstate_get_private_key_length(dh)");
    return false;
  }
  switch (ReadKeyPair(pub, pub_len, pri, pri_len)) {
    case KeyRead::kGood:
      return true;
    case KeyRead::kUnopenable:
      ORVO_LOG_CHECK("!fin.is_open()");
      return false;
    default:
      break;
  }
  KeyFileLock lock;
  if (!lock.Acquire()) return false;
  return ObtainKeysLocked(pub, pub_len, pri, pri_len);
}

// Removes the key-pair file when it still holds the pair pub and pri, which
// failed the self-test. A pair that another process stored meanwhile stays.
// False when the lock cannot be had.
bool RemoveKeysIfStored(const unsigned char* pub, const unsigned char* pri) {
  KeyFileLock lock;
  if (!lock.Acquire()) return false;
  unsigned char stored_pub[kKeyLen];
  orvo::SecretBuffer<kKeyLen> stored_pri;
  const bool same =
      ReadKeyPair(stored_pub, kKeyLen, stored_pri.data, kKeyLen) == KeyRead::kGood &&
      0 == memcmp(stored_pub, pub, kKeyLen) && 0 == sodium_memcmp(stored_pri.data, pri, kKeyLen);
  if (same) NoiseRemoveKeys();
  return true;
}

// One whole responder handshake for protocol: reads message 1 from in, writes
// message 2 into out and opens cipher.
bool NoiseHandShake(const std::string& protocol, const std::string& in, std::string& payload,
                    std::string& out, std::string& ckey, std::string& hsh,
                    std::shared_ptr<NoiseCipher> cipher) {
  uint8_t message[kMessageMax];
  uint8_t pbuffer[kMessageMax];
  unsigned char pkey[kKeyLen];
  // The private key leaves the stack buffer however the call ends.
  orvo::SecretBuffer<kKeyLen> skey;
  unsigned char rkey[kKeyLen];
  unsigned char hkey[kHashLen];
  memset(message, 0, sizeof(message));
  memset(pbuffer, 0, sizeof(pbuffer));
  memset(pkey, 0, sizeof(pkey));
  memset(rkey, 0, sizeof(rkey));
  memset(hkey, 0, sizeof(hkey));

  NoiseBuffer mbuf;
  NoiseBuffer pbuf;
  noise_buffer_set_input(mbuf, message, 0);
  mbuf.max_size = sizeof(message);
  noise_buffer_set_output(pbuf, pbuffer, sizeof(pbuffer));

  if (!NoiseGetOrCreateKeys(pkey, 32, skey.data, 32)) {
    ORVO_LOG_CHECK("!NoiseGetOrCreateKeys(pkey, 32, skey, 32)");
    return false;
  }
  if (0 == (mbuf.size = orvojwt::base64_to_bin(in, message, sizeof(message)))) {
    ORVO_LOG_CHECK("0 == (mbuf.size = orvojwt::base64_to_bin(in, message, sizeof(message)))");
    return false;
  }

  if (!NoiseInit(ORVO_LOG_UNIT, __LINE__)) return false;
  orvo::HandshakeStateOwner owner;
  int err = orvo::NewHandshakeState(owner, protocol.c_str(), NOISE_ROLE_RESPONDER);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_new_by_name (&handshake, protocol.c_str(), NOISE_ROLE_RESPONDER)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  NoiseHandshakeState* handshake = owner.get();

  if (!noise_handshakestate_needs_local_keypair(handshake)) {
    ORVO_LOG_CHECK("!noise_handshakestate_needs_local_keypair(handshake)");
    return false;
  }
  NoiseDHState* dh = noise_handshakestate_get_local_keypair_dh(handshake);
  if ((err = noise_dhstate_set_keypair_private(dh, skey.data, skey.size())) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_set_keypair_private(dh, skey, sizeof(skey))",
                   NoiseErrorText(err).c_str());
    return false;
  }

  if (protocol == kNoiseKKProtocol) {
    if (sizeof(rkey) != orvojwt::base64_to_bin(ckey, rkey, sizeof(rkey))) {
      ORVO_LOG_CHECK("sizeof(rkey) != orvojwt::base64_to_bin(ckey, rkey, sizeof(rkey))");
      return false;
    }
    dh = noise_handshakestate_get_remote_public_key_dh(handshake);
    if ((err = noise_dhstate_set_public_key(dh, rkey, sizeof(rkey))) != NOISE_ERROR_NONE) {
      ORVO_LOG_NOISE("noise_dhstate_set_public_key(dh, rkey, sizeof(rkey))",
                     NoiseErrorText(err).c_str());
      return false;
    }
  }

  if ((err = noise_handshakestate_start(handshake)) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_start(handshake)", NoiseErrorText(err).c_str());
    return false;
  }
  if (NOISE_ACTION_READ_MESSAGE != noise_handshakestate_get_action(handshake)) {
    ORVO_LOG_CHECK("NOISE_ACTION_READ_MESSAGE != noise_handshakestate_get_action(handshake)");
    return false;
  }
  if ((err = noise_handshakestate_read_message(handshake, &mbuf, &pbuf)) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_read_message(handshake, &mbuf, &pbuf)",
                   NoiseErrorText(err).c_str());
    return false;
  }

  // The payload is handed over as text: its bytes up to the first NUL.
  payload.assign(reinterpret_cast<const char*>(pbuf.data),
                 strnlen(reinterpret_cast<const char*>(pbuf.data), pbuf.size));

  if (NOISE_ACTION_WRITE_MESSAGE != noise_handshakestate_get_action(handshake)) {
    ORVO_LOG_CHECK("NOISE_ACTION_WRITE_MESSAGE != noise_handshakestate_get_action(handshake)");
    return false;
  }
  noise_buffer_set_output(mbuf, message, sizeof(message));
  if ((err = noise_handshakestate_write_message(handshake, &mbuf, NULL)) != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_write_message(handshake, &mbuf, NULL)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  if (0 == noise_handshakestate_has_remote_public_key(handshake)) {
    ORVO_LOG_CHECK("0 == noise_handshakestate_has_remote_public_key(handshake)");
    return false;
  }

  if (protocol == kNoiseIKProtocol) {
    dh = noise_handshakestate_get_remote_public_key_dh(handshake);
    if ((err = noise_dhstate_get_public_key(dh, rkey, sizeof(rkey))) != NOISE_ERROR_NONE) {
      ORVO_LOG_NOISE("noise_dhstate_get_public_key(dh, rkey, sizeof(rkey))",
                     NoiseErrorText(err).c_str());
      return false;
    }
    if ("" == (ckey = orvojwt::bin_to_base64(rkey, sizeof(rkey)))) {
      ORVO_LOG_CHECK("\"\" == (ckey = orvojwt::bin_to_base64(rkey, sizeof(rkey)))");
      return false;
    }
  }

  if ("" == (out = orvojwt::bin_to_base64((unsigned char*)mbuf.data, mbuf.size))) {
    ORVO_LOG_CHECK("\"\" == (out = orvojwt::bin_to_base64((unsigned char*) mbuf.data, mbuf.size))");
    return false;
  }
  if (NOISE_ERROR_NONE != noise_handshakestate_get_handshake_hash(handshake, hkey, sizeof(hkey))) {
    ORVO_LOG_CHECK("NOISE_ERROR_NONE != noise_handshakestate_get_handshake_hash(handshake, hkey, sizeof(hkey))");
    return false;
  }
  if ("" == (hsh = orvojwt::bin_to_base64(hkey, sizeof(hkey)))) {
    ORVO_LOG_CHECK("\"\" == (hsh = orvojwt::bin_to_base64(hkey, sizeof(hkey)))");
    return false;
  }
  if (!cipherOpener.do_open(handshake, cipher)) {
    ORVO_LOG_CHECK("!cipherOpener.do_open(handshake, cipher)");
    return false;
  }
  return true;
}

}  // namespace

bool HandShake_ik(const std::string& in, std::string& out, std::string& payload,
                  std::string& ckey, std::string& hsh, std::shared_ptr<NoiseCipher> cipher) {
  return NoiseHandShake(kNoiseIKProtocol, in, payload, out, ckey, hsh, cipher);
}

bool HandShake_kk(const std::string& in, std::string& out, std::string& payload,
                  std::string& ckey, std::string& hsh, std::shared_ptr<NoiseCipher> cipher) {
  return NoiseHandShake(kNoiseKKProtocol, in, payload, out, ckey, hsh, cipher);
}

bool TestResponseKey(const std::string& rpkey) {
  NoiseClient nc;
  std::shared_ptr<NoiseCipher> cipher = std::make_shared<NoiseCipher>();
  std::string msgA, msgB, payload, out_ipkey, hsh, ipkey;

  if (!nc.SetRemoteKey(rpkey).SetPrivateKey().SetProtocol(kNoiseIKProtocol)) {
    ORVO_LOG_CHECK("!nc.SetRemoteKey(rpkey).SetPrivateKey().SetProtocol(kNoiseIKProtocol)");
    return false;
  }
  if (!nc.Write(msgA)) {
    ORVO_LOG_CHECK("!nc.Write(msgA)");
    return false;
  }
  if (!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)) {
    ORVO_LOG_CHECK("!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)");
    return false;
  }
  if (!nc.Read(msgB)) {
    ORVO_LOG_CHECK("!nc.Read(msgB)");
    return false;
  }
  ipkey = nc.GetPublicKey();
  if (ipkey != out_ipkey) {
    ORVO_LOG_CHECK("ipkey != out_ipkey");
    return false;
  }
  return true;
}

bool GetOrCreateKeys(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                     unsigned long pri_len) {
  for (int attempts = 2; attempts > 0; --attempts) {
    if (!NoiseGetOrCreateKeys(pub, pub_len, pri, pri_len)) return false;
    if (TestResponseKey(orvojwt::bin_to_base64(pub, 32))) return true;
    // The test also fails when another process replaced the pair after it
    // was read here; that pair stays, and the next attempt tests it.
    if (!RemoveKeysIfStored(pub, pri)) return false;
    if (attempts == 1) {
      ORVO_LOG_RAW(LOG_DEBUG, "%s:%d Already try 2 time to get or create keys", ORVO_LOG_UNIT,
                   __LINE__);
    }
  }
  return false;
}

}  // namespace Noise
}  // namespace OrvoPAMLogin
