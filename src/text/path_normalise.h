#pragma once
#include <filesystem>

namespace orvane::text {

// Lexical clean-up without touching the disk: separators unified to the
// platform's own, repeated ones collapsed, "." and ".." resolved, and a
// trailing separator dropped (the root keeps its own).
std::filesystem::path normalise_lexically(const std::filesystem::path& p);

// `p` made absolute against the working directory, then normalised.
std::filesystem::path absolute_normalised(const std::filesystem::path& p);

}  // namespace orvane::text
