// File: runner/siphash.h
//
// SipHash with a chosen number of compression and finalisation rounds. The
// shuffle uses the 1-3 variant with the all-zero key (`siphash13` in
// runner/selection.h); the general form exists so that the implementation
// can be checked against the published 2-4 vectors.
#pragma once

#include <cstdint>
#include <string_view>

namespace runner {

struct SipKey {
  std::uint64_t k0 = 0;  // key bytes 0-7, little-endian
  std::uint64_t k1 = 0;  // key bytes 8-15, little-endian
};

// SipHash-c-d of `bytes` under `key`: `compression_rounds` rounds per 8-byte
// block and `finalization_rounds` rounds at the end.
std::uint64_t siphash(int compression_rounds, int finalization_rounds,
                      const SipKey& key, std::string_view bytes);

}  // namespace runner
