// A small program built against the installed library: it touches each
// installed subsystem once and prints what it saw.
#include <cstdio>

int UseLogin();
int UseTokens();
int UseNoise();
int UseKeyStore();

int main() {
  int failures = 0;
#ifdef HAVE_LOGIN
  failures += UseLogin();
#endif
#ifdef HAVE_TOKENS
  failures += UseTokens();
#endif
#ifdef HAVE_NOISE
  failures += UseNoise();
#endif
#ifdef HAVE_KEYSTORE
  failures += UseKeyStore();
#endif
  std::printf("consumer: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
