/*
 * Makes a key pair and returns 0 only when that succeeded and the public key has 43 characters.
 */
#ifdef HAVE_NOISE
#include <noise.h>

#include <cstdio>

int UseNoise() {
  OrvoPAMLogin::NoiseClient client;
  const bool ok = client.CreateKeys();
  std::printf("noise: fresh key pair %s, public key %zu characters\n",
              ok ? "made" : "failed", client.GetPublicKey().size());
  return (ok && client.GetPublicKey().size() == 43) ? 0 : 1;
}
#endif
