// A file's whole contents, read or replaced: card images and tap schedules.
//
// Reading takes regular files only: a FIFO or a device would block or never
// end, so they are refused before anything is read. Replacing writes a new
// file beside the old one and renames it over it: the old file stays whole
// until the new one is complete and on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvolink::sim {

// What makes a file the same file under every path that names it (device
// and inode; on Windows the volume serial number and file index).
struct FileId {
    uint64_t device = 0;
    uint64_t file = 0;

    bool operator==(const FileId &) const = default;
};

struct FileIdHash {
    std::size_t operator()(const FileId &id) const
    {
        return static_cast<std::size_t>(id.device * 0x9E3779B97F4A7C15u ^ id.file);
    }
};

// Why a file was refused: it could not be read (missing, not a regular
// file, a read error), what it holds is not what it should be, or it could
// not be written.
enum class FileFault : uint8_t { unreadable, malformed, unwritable };

// The whole file at path into text, and its identity. A file that is not a
// regular one, cannot be read or holds more than `most` bytes is refused:
// false, with error "cannot be read: WHY" (WHY in the system's words) or
// "not a regular file" (fault unreadable), or "more than MOST bytes"
// (malformed: too long to be what it should).
bool read_whole_file(const char *path, std::size_t most, std::string &text, FileId &id,
                     std::string &error, FileFault &fault);

// The identity of the file at path (the one a symbolic link points to);
// false when there is none.
bool file_identity(const char *path, FileId &id);

// Replaces the file at path with text: written whole to a new file in the
// same directory (its name unique, created exclusively; the old file's
// permissions, or 0644 less the umask for a new one), flushed to disk, then
// renamed over path (and the directory flushed, on POSIX). A path that is a
// symbolic link replaces the file it points to. On failure the temporary
// file is removed, the old file is as it was, and error is "cannot be
// written: WHY".
bool replace_whole_file(const char *path, std::string_view text, std::string &error);

}  // namespace talvolink::sim
