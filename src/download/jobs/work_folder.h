#pragma once
// Which files in the destination folder belong to the running download.
//
// A download writes only into a folder of its own, made for it inside the
// destination: yt-dlp's partial files, fragments and per-format files, the
// merged intermediate and FFmpeg's output all land there. Its result reaches
// the destination by one rename at the very end. So a download that is
// cancelled or fails removes that folder and nothing else: a file that was
// in the destination before (even one of the same name) is never touched,
// and nothing that another program writes into the destination meanwhile
// is taken for ours. The folder is on the destination's own file system,
// so the final rename never copies.
//
// A lock file inside says that a running Orvane holds the folder. One left
// by a run that was killed is found free by the next start's sweep, which
// removes it; a folder kept for the user has no lock file and stays.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/jobs/file_names.h"
#include "platform/files.h"

namespace orvane::download {

class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path destination);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { (void)discard(); }

    // Makes the destination (with any missing parents) if needed, and in it
    // a new, empty, locked folder of this download's own (hidden on
    // Windows). The system's description of the failure when it cannot.
    [[nodiscard]] std::optional<std::string> create();

    [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }
    // Where every file of this download is written; empty before create().
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Moves `file`, which lies in path(), into the destination as
    // "stem.ext", or under the next free numbered name: never replacing.
    [[nodiscard]] PlacedFile move_out(const std::filesystem::path& file, std::string_view stem,
                                      std::string_view ext, const BeforeMove& before_move = {}) const;

    // Removes the folder with everything in it, then the folders that
    // create() made for the destination when they are left empty. A file
    // that is still held open (Windows, until its writer is gone) is tried
    // again for a few seconds. False when something of it stays.
    bool discard();

    // From now on discard() leaves the folder as it is: it holds what the
    // user must not lose. It loses its lock, so no sweep takes it, and moves
    // to a visible free name in the destination where it can; where it is
    // then.
    std::filesystem::path keep_for_the_user();

    // Removes the work folders in `destination` that a killed run left:
    // only folders of this kind whose lock no running Orvane holds.
    static void sweep_stale(const std::filesystem::path& destination);

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    // The outermost folder that create() made on the way to the destination.
    std::filesystem::path first_made_;
    std::unique_ptr<platform::HeldLock> lock_;
    bool kept_ = false;
};

}  // namespace orvane::download
