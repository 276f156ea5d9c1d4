/*
 * Encodes fb ff 00 to base64url and decodes it again, returning 0 when the text is -_8A and three
 * bytes return.
 */
#ifdef HAVE_TOKENS
#include <tokens.h>

#include <cstdio>
#include <string>

int UseTokens() {
  unsigned char bytes[3] = {0xfb, 0xff, 0x00};
  const std::string text = orvojwt::bin_to_base64(bytes, sizeof(bytes));
  unsigned char back[3] = {0};
  const unsigned long n = orvojwt::base64_to_bin(text, back, sizeof(back));
  std::printf("tokens: base64url=%s (%lu bytes back)\n", text.c_str(), n);
  return (text == "-_8A" && n == 3) ? 0 : 1;
}
#endif
