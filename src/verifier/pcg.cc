/*
 * Each draw multiplies and adds on the 128-bit state modulo 2^128, stores both words back, and
 * mixes the new high word into the output. Below and Unit get their randomness through Uint64, so
 * the state moves in one place.
 */
#include "verifier/pcg.h"

namespace marrowtide::verifier {
namespace {

using u128 = unsigned __int128;

constexpr u128 kMultiplier =
    (static_cast<u128>(0x2360ed051fc65da4ULL) << 64) | 0x4385df649fccf645ULL;
constexpr u128 kIncrement =
    (static_cast<u128>(0x5851f42d4c957f2dULL) << 64) | 0x14057b7ef767814fULL;
constexpr uint64_t kDxsmMultiplier = 0xda942042e4dd58b5ULL;

}  // namespace

uint64_t Pcg::Uint64() {
  u128 state = (static_cast<u128>(hi_) << 64) | lo_;
  state = state * kMultiplier + kIncrement;
  hi_ = static_cast<uint64_t>(state >> 64);
  lo_ = static_cast<uint64_t>(state);

  uint64_t h = hi_;
  h ^= h >> 32;
  h *= kDxsmMultiplier;
  h ^= h >> 48;
  // Setting the lowest bit makes the factor odd, so this multiplication loses no information
  // modulo 2^64.
  h *= (lo_ | 1);
  return h;
}

uint64_t Pcg::Below(uint64_t n) {
  if (n == 0) return 0;  // callers never ask; no draw
  if ((n & (n - 1)) == 0) return Uint64() & (n - 1);
  u128 m = static_cast<u128>(Uint64()) * n;
  uint64_t low = static_cast<uint64_t>(m);
  // The threshold is below n, so the costly division is skipped when low >= n. For n = 3 the
  // threshold is 2^64 mod 3 = 1, and just low = 0 is redrawn.
  if (low < n) {
    // Reject the few low products that would over-represent small results.
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<u128>(Uint64()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

double Pcg::Unit() {
  constexpr uint64_t kMask = (uint64_t{1} << 53) - 1;
  return static_cast<double>(Uint64() & kMask) * 0x1p-53;
}

}  // namespace marrowtide::verifier
