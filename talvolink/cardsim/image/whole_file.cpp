/*
 * Reads whole regular files and replaces them through a temporary file and a rename. The small
 * helpers hide what differs between Windows and POSIX, so one read_whole_file() serves both, while
 * replace_whole_file() is written once for each. A reader opens the file, checks the open
 * descriptor, then collects chunks up to the caller's limit. A writer splits the target path,
 * creates a temporary file in the same directory, and fills, flushes and closes it before the
 * rename. The helpers report failure through errno, so callers save it before the next system call
 * can change it.
 */
#include "cardsim/image/whole_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace talvolink::sim {
namespace {

// The size of one read, and on Windows the most handed to one _write, whose count is an unsigned
// int. It also bounds how far read_whole_file() can go past its limit.
constexpr std::size_t kChunk = 64 * 1024;

std::string system_reason(int error)
{
    return std::strerror(error);
}

// The temporary files of one process: a number of its own each, and the
// creation is exclusive, so that two writers never share one.
std::atomic<unsigned> temporaries{0};

#if defined(_WIN32)

using Descriptor = int;

// Binary mode keeps CR LF pairs and 1A bytes as they are in the file; text mode would translate
// the first and take the second for the end.
int open_for_reading(const char *path)
{
    return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Writes id when both queries succeed, and not before.
bool regular_file(Descriptor fd, FileId &id)
{
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info) == 0)
        return false;
    id.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined:
    // high 1 and low 2 give 0x100000002.
    id.file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
}

long read_some(Descriptor fd, char *into, std::size_t size)
{
    return _read(fd, into, static_cast<unsigned>(size));
}

void close_file(Descriptor fd)
{
    _close(fd);
}

// The path as the wide-character functions take it, in the code page the
// narrow ones (_open, fopen) read it in.
std::wstring wide(const std::string &path)
{
    // A length of -1 makes the count include the terminating null: "ab" gives 3, and the resize
    // below cuts the string back to 2.
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

std::string windows_reason(DWORD code)
{
    std::array<char, 256> text{};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string reason(text.data(), n);
    // System messages end in a full stop and a line break, which would spoil an error text of one
    // line. When there is no message n is 0, and the number stands in, as in "error 5".
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

#else

using Descriptor = int;

// O_NONBLOCK: the open of a FIFO with no writer returns at once, to be
// refused by regular_file().
int open_for_reading(const char *path)
{
    // O_NOCTTY: a terminal opened by mistake does not become the process's controlling terminal
    // before it is refused.
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Looks at the open descriptor and not the path, so the file checked is the file read even if the
// path is replaced meanwhile. A file of another kind returns false without touching errno, which
// is how the caller tells it from a failed call.
bool regular_file(Descriptor fd, FileId &id)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    // F_SETFL sets the status flags as a whole, so they are fetched first and O_NONBLOCK alone is
    // taken out; it was needed for the open, not for the reads.
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long read_some(Descriptor fd, char *into, std::size_t size)
{
    return static_cast<long>(read(fd, into, size));
}

void close_file(Descriptor fd)
{
    close(fd);
}

#endif

// The directory a path's file is in, and its name there.
void split(const std::string &path, std::string &dir, std::string &name)
{
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.rfind('/');
#endif
    // A bare name is in the current directory; "." gives the temporary file and the directory
    // flush a path to use.
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
        return;
    }
    // A file in the root keeps the slash as its directory: on POSIX "/a" gives "/" and "a", while
    // "/x/a" gives "/x" and "a".
    dir = path.substr(0, slash == 0 ? 1 : slash);
#if defined(_WIN32)
    if (path[slash] == ':')
        dir = path.substr(0, slash + 1);
#endif
    name = path.substr(slash + 1);
}

// In the target's own directory, because a rename does not cross file systems. With process 42 and
// a first call, "/x/a" gets "/x/.a.42-0.tmp". Each call takes a new number, so a retry gets past a
// file left by an earlier process with the same id.
std::string temporary_name(const std::string &dir, const std::string &name)
{
#if defined(_WIN32)
    const auto pid = static_cast<unsigned long>(_getpid());
    const char *sep = dir.ends_with(':') ? "" : "\\";
#else
    const auto pid = static_cast<unsigned long>(getpid());
    const char *sep = dir == "/" ? "" : "/";
#endif
    return dir + sep + "." + name + "." + std::to_string(pid) + "-" +
           std::to_string(temporaries.fetch_add(1)) + ".tmp";
}

// One write may take less than it is given, so the loop goes on with the rest. On false, errno
// holds the reason; a write of 0 bytes sets none, so EIO is put there.
bool write_all(Descriptor fd, std::string_view text)
{
    while (!text.empty()) {
#if defined(_WIN32)
        const int n = _write(fd, text.data(),
                             static_cast<unsigned>(std::min<std::size_t>(text.size(), kChunk)));
#else
        const ssize_t n = write(fd, text.data(), text.size());
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// text and id are assigned at the very end, so a refused file leaves the caller's values as they
// were. fault starts as unreadable and changes only for a file that is too long; it means nothing
// when the result is true.
bool read_whole_file(const char *path, std::size_t most, std::string &text, FileId &id,
                     std::string &error, FileFault &fault)
{
    fault = FileFault::unreadable;
    const Descriptor fd = open_for_reading(path);
    if (fd < 0) {
        const int why = errno;
#if defined(_WIN32)
        // Windows refuses to open a directory at all.
        struct _stat64 st {};
        // EACCES also comes from a regular file that may not be read, so the file's type decides
        // which error is given.
        if (why == EACCES && _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) {
            error = "not a regular file";
            return false;
        }
#endif
        error = "cannot be read: " + system_reason(why);
        return false;
    }
    FileId found;
    // Cleared so that a 0 after regular_file() fails means "wrong kind of file" and not an old
    // error.
    errno = 0;
    if (!regular_file(fd, found)) {
        const int why = errno;
        close_file(fd);
        error = why != 0 ? "cannot be read: " + system_reason(why) : "not a regular file";
        return false;
    }
    std::string read_text;
    std::array<char, kChunk> chunk{};
    for (;;) {
        const long n = read_some(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int why = errno;
            close_file(fd);
            error = "cannot be read: " + system_reason(why);
            return false;
        }
        if (n == 0)
            break;
        read_text.append(chunk.data(), static_cast<std::size_t>(n));
        // Stops at the first chunk that passes the limit, so a huge file is never held whole. With
        // a limit of 100000, a full first chunk of 65536 goes on and a full second one, at 131072,
        // stops. A file of exactly `most` bytes is accepted.
        if (read_text.size() > most)
            break;
    }
    close_file(fd);
    if (read_text.size() > most) {
        fault = FileFault::malformed;
        error = "more than " + std::to_string(most) + " bytes";
        return false;
    }
    text = std::move(read_text);
    id = found;
    return true;
}

// Windows gives the file index through an open handle, so there the file must open for reading and
// be a regular one. POSIX needs just stat(), which follows links and asks no read permission on
// the file.
bool file_identity(const char *path, FileId &id)
{
#if defined(_WIN32)
    const Descriptor fd = open_for_reading(path);
    if (fd < 0)
        return false;
    const bool known = regular_file(fd, id);
    close_file(fd);
    return known;
#else
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    return true;
#endif
}

#if defined(_WIN32)

bool replace_whole_file(const char *path, std::string_view text, std::string &error)
{
    const std::string target = path;
    struct _stat64 old {};
    if (_stat64(path, &old) == 0 && (old.st_mode & _S_IFMT) != _S_IFREG) {
        error = "cannot be written: not a regular file";
        return false;
    }
    std::string dir;
    std::string name;
    split(target, dir, name);
    std::string temporary;
    int fd = -1;
    // Another name is tried only when the last one exists; any other error would come back each
    // time.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporary_name(dir, name);
        fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot be written: " + system_reason(errno);
        return false;
    }
    bool written = write_all(fd, text);
    std::string reason = written ? std::string() : system_reason(errno);
    // Flushed before the move, so the target's name never leads to contents still waiting to be
    // written. This call reports through GetLastError(), not errno.
    if (written && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == 0) {
        written = false;
        reason = windows_reason(GetLastError());
    }
    // _close() stands first in the condition so that it runs after a failed write too; an open
    // file could be neither moved nor deleted here. The first failure keeps its reason.
    if (_close(fd) != 0 && written) {
        written = false;
        reason = system_reason(errno);
    }
    if (written && MoveFileExW(wide(temporary).c_str(), wide(target).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        written = false;
        reason = windows_reason(GetLastError());
    }
    if (!written) {
        _unlink(temporary.c_str());
        error = "cannot be written: " + reason;
    }
    return written;
}

#else

bool replace_whole_file(const char *path, std::string_view text, std::string &error)
{
    std::string target = path;
    struct stat link {};
    // A rename over a link would replace the link itself. The directory is taken from the resolved
    // target too, so the temporary file lies beside the real file.
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        std::array<char, PATH_MAX> resolved{};
        if (realpath(path, resolved.data()) != nullptr)
            target = resolved.data();
    }
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        error = "cannot be written: not a regular file";
        return false;
    }
    std::string dir;
    std::string name;
    split(target, dir, name);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporary_name(dir, name);
        // When replacing, the file starts readable by its owner alone, so contents meant to be
        // private are not exposed before the old permissions are set below.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  replacing ? S_IRUSR | S_IWUSR : 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot be written: " + system_reason(errno);
        return false;
    }
    bool written = true;
    int why = 0;
    // Keeps the errno of the first failure. The argument is evaluated before the call, so close()
    // runs even after a failed write; the rename has its own test of written for that reason.
    const auto step = [&](bool ok) {
        if (written && !ok) {
            written = false;
            why = errno;
        }
    };
    if (replacing) {
        // The old file's owner and permissions; another owner stays only for
        // a writer allowed to give it.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)!fchown(fd, old.st_uid, old.st_gid);
        // After fchown(), which may clear the set-user-ID and set-group-ID bits. The mask drops
        // the file type: 0100640 becomes 0640.
        step(fchmod(fd, old.st_mode & 07777) == 0);
    }
    step(write_all(fd, text));
    // Before the rename: otherwise a crash could leave the new name on a file whose contents never
    // reached the disk.
    step(fsync(fd) == 0);
    step(close(fd) == 0);
    step(written && rename(temporary.c_str(), target.c_str()) == 0);
    if (!written) {
        unlink(temporary.c_str());
        error = "cannot be written: " + system_reason(why);
        return false;
    }
    // The rename itself on disk. A file system that cannot flush a
    // directory has renamed the file all the same.
    if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        (void)fsync(d);
        close(d);
    }
    return true;
}

#endif

}  // namespace talvolink::sim
