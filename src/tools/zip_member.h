#pragma once
// Takes one file out of a zip archive, with a reader of our own: the same
// code on every platform, and no unpacking program that one system has and
// another lacks. It reads what release archives use: members stored or
// compressed with Deflate, without encryption or ZIP64.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::tools {

// Members larger than this are refused (a release program is far smaller).
inline constexpr std::uint64_t ZIP_MEMBER_SIZE_LIMIT = std::uint64_t{1} << 30;

// Writes the member named exactly `member` to `destination` (replacing any
// file there) and checks its length and CRC-32 against the archive's
// directory. Empty on success, else why it failed; `destination` may then
// hold a partial file, which the caller removes.
[[nodiscard]] std::string extract_zip_member(const std::filesystem::path& zip, std::string_view member,
                                             const std::filesystem::path& destination);

// CRC-32 as zip uses it (IEEE 802.3), continued from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace orvane::tools
