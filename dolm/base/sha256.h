// SHA-256 (FIPS 180-4): the name of an image by its content, which a print server checks against
// the bytes it receives before it keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dolm {

class sha256 {
  public:
    sha256();
    void update(const void* data, std::size_t size);
    // The digest of everything given so far; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();
    // finish() as 64 lower-case hexadecimal digits.
    std::string finish_hex();

  private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

// Whether `text` is 64 lower-case hexadecimal digits, as finish_hex writes a digest.
bool is_sha256_hex(const std::string& text);

}  // namespace dolm
