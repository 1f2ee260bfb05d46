#pragma once
// SHA-256 (FIPS 180-4), for checking downloaded programs against the
// checksums their publisher lists.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // Lower-case hex of the digest; the object is spent afterwards.
    std::string hex_digest();

private:
    void compress(const std::uint8_t* block);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

std::string sha256_hex(std::string_view data);

// nullopt when the file cannot be read to its end.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace orvane::tools
