// The spec engine's seeded random source: the 128-bit PCG generator with the
// DXSM output permutation, applied to the state after each advance. A run
// repeated with the same seed makes the same draws, so every choice the spec
// engine makes goes through one Pcg and only through Below and Unit.
//
// Not thread-safe; a Pcg belongs to one Verifier.
#pragma once

#include <cstdint>

namespace marrowtide::verifier {

class Pcg {
 public:
  // Seeds the 128-bit state directly: hi is the high word, lo the low word.
  Pcg(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}

  // Advances the state once and returns the next 64-bit output.
  uint64_t Uint64();

  // A uniform integer in [0, n), drawn without modulo bias (Lemire's
  // multiply-and-reject, which may consume more than one output). n must be
  // at least 1; Below(1) still consumes one output, so the draw order does
  // not depend on how many choices there were.
  uint64_t Below(uint64_t n);

  // A uniform real in [0, 1): the low 53 bits of one output times 2^-53.
  double Unit();

 private:
  uint64_t hi_;
  uint64_t lo_;
};

}  // namespace marrowtide::verifier
