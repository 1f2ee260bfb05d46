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

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::download {

class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path destination);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { (void)discard(); }

    // Makes the destination (with any missing parents) if needed, and in it
    // a new, empty folder of this download's own. The system's description
    // of the failure when it cannot.
    [[nodiscard]] std::optional<std::string> create();

    [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }
    // Where every file of this download is written; empty before create().
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Moves `file`, which lies in path(), to `target` in the destination,
    // replacing a file of that name there. The system's description of the
    // failure when it cannot.
    [[nodiscard]] std::optional<std::string> move_out(const std::filesystem::path& file,
                                                      const std::filesystem::path& target) const;

    // Removes the folder with everything in it, then the folders that
    // create() made for the destination when they are left empty. A file
    // that is still held open (Windows, until its writer is gone) is tried
    // again for a few seconds. False when something of it stays.
    bool discard();

    // From now on discard() leaves the folder as it is: it holds what the
    // user must not lose.
    void keep_for_the_user() { kept_ = true; }

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    // The outermost folder that create() made on the way to the destination.
    std::filesystem::path first_made_;
    bool kept_ = false;
};

}  // namespace orvane::download
