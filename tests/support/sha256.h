// SHA-256 (FIPS 180-4), small and dependency-free, for the golden hashes of
// rendered PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xm::test {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex_digest();

  private:
    void compress(const uint8_t* chunk);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_bytes_ = 0;
};

std::string sha256_hex(const void* data, size_t size);

}  // namespace xm::test
