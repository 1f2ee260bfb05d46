#pragma once
// The names a download's files get in the destination: short enough for
// every file system, valid on this platform, and never one that is taken.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "text/path_normalise.h"

namespace orvane::download {

// Most file systems allow 255 bytes per name; this leaves room for the
// " (n)" of a taken name and for the tools' own endings on the way.
inline constexpr std::size_t NAME_BYTES = 200;

struct NameLimits {
    std::size_t max_bytes = NAME_BYTES;
    // Windows without long paths: the whole path, folder, separator and
    // name, in UTF-16 units (MAX_PATH less its terminating NUL).
    std::optional<std::size_t> max_path_units;
    std::size_t folder_units = 0;
};

// A cleaned title as a file name's stem under `rules`. Windows also takes
// no control characters, no reserved device name (CON, NUL, COM1, ...
// whatever follows a dot) and no trailing dots or spaces. Never empty.
std::string safe_stem(std::string_view stem, text::PathRules rules);

// "stem.ext" for n 0, else "stem (n).ext", with the stem cut at a character
// boundary until the name fits `limits`; the ending is always kept.
std::string numbered_name(std::string_view stem, std::string_view ext, unsigned n, const NameLimits& limits);

// The limits for a name in `folder` on this platform.
NameLimits name_limits(const std::filesystem::path& folder);

struct PlacedFile {
    std::filesystem::path path;  // empty when it could not be moved
    std::string error;           // then why
};

// Told the name a file is about to be moved to, before the move: whoever
// must remember where it went records it while a kill still finds it
// unmoved or moved, never lost.
using BeforeMove = std::function<void(const std::filesystem::path& target)>;

// Moves `file` into `folder` as "stem.ext", or as "stem (1).ext",
// "stem (2).ext", ... when that is taken, as browsers do. Never replaces.
PlacedFile move_to_free_name(const std::filesystem::path& file, const std::filesystem::path& folder,
                             std::string_view stem, std::string_view ext, const BeforeMove& before_move = {});

}  // namespace orvane::download
