// Scoped owners of the library's resources and secrets, declared once.
//
// Conventions:
// - A heap object of a C interface is held by `Owner<T, Free>`, a
//   std::unique_ptr whose deleter calls Free. Each such owner is declared
//   once, as an alias: the OpenSSL ones here, the others beside the interface
//   they belong to (the JWT object in the codec, the Noise states in the
//   channel, the host's text lists in the relay check).
// - A file descriptor is held by `UniqueFd`.
// - A secret is wiped with `Wipe` (libsodium's sodium_memzero, which the
//   compiler cannot drop) on every path; a fixed-size secret lives in a
//   `SecretBuffer`, which wipes itself when its scope ends.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvo {

// Overwrites `size` bytes at `data` with zeros.
inline void Wipe(void* data, size_t size) {
  if (size > 0) sodium_memzero(data, size);
}

// Overwrites the characters of `text` with zeros (its length stays).
inline void Wipe(std::string& text) {
  if (!text.empty()) Wipe(&text[0], text.size());
}

// A std::unique_ptr deleter that calls Free; Free's result, if any, is not
// used.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) Free(object);
  }
};

template <class T, auto Free>
using Owner = std::unique_ptr<T, FreeWith<Free>>;

using BioOwner = Owner<BIO, BIO_free_all>;
using PkeyOwner = Owner<EVP_PKEY, EVP_PKEY_free>;
using MdCtxOwner = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using MacCtxOwner = Owner<EVP_MAC_CTX, EVP_MAC_CTX_free>;

// Memory from malloc (or a C interface that hands out malloc'd memory).
template <class T>
using MallocOwner = Owner<T, std::free>;

// A buffer from libsodium's guarded allocator; sodium_free wipes it as it
// releases it.
template <class T>
using GuardedOwner = Owner<T, sodium_free>;

// `size` bytes from sodium_malloc as a buffer of T, or null.
template <class T>
GuardedOwner<T> GuardedAlloc(size_t size) {
  return GuardedOwner<T>(static_cast<T*>(sodium_malloc(size)));
}

// Owns an open file descriptor and closes it when its scope ends. Close()
// closes it early and reports close's result, with errno kept for the
// caller.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

  // Closes the descriptor held (errno kept) and takes `fd`.
  void Reset(int fd = -1) {
    if (m_fd >= 0) {
      const int saved = errno;
      close(m_fd);
      errno = saved;
    }
    m_fd = fd;
  }

  // Closes the descriptor now; false with errno set when close fails.
  bool Close() { return m_fd < 0 || close(Release()) == 0; }

 private:
  int m_fd = -1;
};

// A fixed-size buffer for secret bytes: zeroed when made, wiped when its
// scope ends, never copied.
template <size_t N>
struct SecretBuffer {
  unsigned char data[N] = {};

  SecretBuffer() = default;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { Wipe(data, N); }

  static constexpr size_t size() { return N; }
};

}  // namespace orvo
