/*
 * Makes a random hex token and compares two tokens; a failing random source becomes an error, so
 * no token is made from unfilled bytes.
 */
#include "agent/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace marrowtide::agent {

Result<std::string> NewToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return MakeError("agent token: the system's random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // The high four bits go first: byte 0x3F becomes "3f", and 16 bytes give 32 digits.
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

bool TokenMatches(std::string_view want, std::string_view got) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
  if (want.empty() || want.size() != got.size()) return false;
  return CRYPTO_memcmp(want.data(), got.data(), want.size()) == 0;
}

}  // namespace marrowtide::agent
