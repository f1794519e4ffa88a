/*
 * Writes an output so that it appears whole or not at all, where the target allows it. open()
 * picks between standard output, a device or pipe written in place, and a temporary file; an empty
 * temporary_ marks the first two. The caller writes to stream() and then calls commit(), which
 * also reports earlier failed writes. abandon() undoes an output that was not committed: it runs
 * when open() starts, after failures and in the destructor.
 */
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>

#include "platform/posix/file_mode.h"
#endif

namespace xm::cli {

namespace {

// A code of 0 becomes EIO, so a failure is not reported with the text for success.
std::string reason_of(int code) { return std::strerror(code != 0 ? code : EIO); }

// Keeps the final separator, so folder and leaf join back into the path: "out/a.xm" gives "out/"
// and "a.xm", while "a.xm" gives "" and "a.xm".
std::string folder_of(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string leaf_of(const std::string& path) { return path.substr(folder_of(path).size()); }

// Exists as something other than a regular file (a device, a pipe): written in place.
bool exists_as_non_regular(const std::string& path) {
#if defined(_WIN32)
    struct _stat64 status {};
    if (_stat64(path.c_str(), &status) != 0) return false;
    return (status.st_mode & _S_IFMT) != _S_IFREG || path == "NUL" || path == "nul";
#else
    struct stat status {};
    // stat follows links, so a link to a device counts as the device. A path that does not exist
    // gives false and takes the temporary file route.
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
#endif
}

#if defined(_WIN32)
// Volume serial number and file index together identify a file. Opening with no access rights is
// enough to query them, and the backup flag lets a directory be opened too.
bool file_identity(const std::string& path, DWORD* volume, DWORD* high, DWORD* low) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool got = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    *volume = information.dwVolumeSerialNumber;
    *high = information.nFileIndexHigh;
    *low = information.nFileIndexLow;
    return got;
}
#endif

}  // namespace

bool same_file(const std::string& first, const std::string& second) {
    // "-" stands for a stream here, not for a file of that name.
    if (first == "-" || second == "-") return false;
#if defined(_WIN32)
    DWORD volume[2], high[2], low[2];
    return file_identity(first, &volume[0], &high[0], &low[0]) &&
           file_identity(second, &volume[1], &high[1], &low[1]) && volume[0] == volume[1] &&
           high[0] == high[1] && low[0] == low[1];
#else
    struct stat a {};
    struct stat b {};
    // Inode numbers repeat between file systems, so the device must match as well. If either path
    // does not exist, the answer is false.
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
#endif
}

bool OutputFile::open(const std::string& path, std::string& problem) {
    // Opening again without a commit discards the output that was still being written.
    abandon();
    path_ = path;
    name_ = path == "-" ? "standard output" : path;
    if (path == "-") {
        file_ = stdout;
#if defined(_WIN32)
        // Text mode would write each line feed byte as two bytes and spoil binary data.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        return true;
    }
    // A directory lands here too, and fopen then fails with the reason.
    if (exists_as_non_regular(path)) {
        errno = 0;
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            problem = name_ + ": cannot open for writing: " + reason_of(errno);
            return false;
        }
        return true;
    }
#if !defined(_WIN32)
    // Through a link the file it names is replaced, and the link stays.
    struct stat link {};
    // Only path_ moves to the link's target; name_ keeps what the user typed, for messages.
    // realpath allocates its result, hence the free.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* target = realpath(path.c_str(), nullptr)) {
            path_ = target;
            std::free(target);
        }
    }
#endif
    // A hidden name beside the output, so the rename stays in one file
    // system and a folder listing does not show it as a result.
    const std::string stem = folder_of(path_) + "." + leaf_of(path_) + ".";
#if defined(_WIN32)
    // Static, so several outputs of one process get different names.
    static unsigned counter = 0;
    int descriptor = -1;
    // _O_EXCL refuses a name that is already taken, and only then is the next number tried. For
    // "out/a.xm" in process 42 the first name can be "out/.a.xm.42-1.tmp".
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary_ = stem + std::to_string(_getpid()) + "-" + std::to_string(++counter) + ".tmp";
        descriptor =
            _open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    // Saved at once, as later calls may change errno before the message is built.
    const int code = errno;
    if (descriptor >= 0) file_ = _fdopen(descriptor, "wb");
#else
    std::string pattern = stem + "XXXXXX";
    // mkstemp creates the file and writes its name over the six X's in place, so it needs a
    // writable buffer.
    const int descriptor = mkstemp(pattern.data());
    const int code = errno;
    temporary_ = pattern;
    // mkstemp gives access to the owner alone, which the rename would carry over to the output, so
    // the mode is set here.
    if (descriptor >= 0) {
        (void)fchmod(descriptor, mode_for_replacing(path_));
        file_ = fdopen(descriptor, "wb");
    }
#endif
    if (descriptor < 0) {
        // Nothing was created, so abandon() must not remove a file of that name.
        temporary_.clear();
        const std::string folder = folder_of(path).empty() ? std::string(".") : folder_of(path);
        problem = name_ + ": cannot create a file in " + folder + ": " + reason_of(code);
        return false;
    }
    if (file_ == nullptr) {
        problem = name_ + ": cannot open for writing: " + reason_of(errno);
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& problem) {
    if (file_ == nullptr) {
        problem = name_ + ": not open";
        return false;
    }
    errno = 0;
    // ferror remembers failed writes from before, so callers need not check each fwrite.
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    int code = errno;
    // The data must reach the disk before the rename; otherwise a crash could leave the output's
    // name on an incomplete file. Pipes and devices are not synced, as many cannot be.
    if (ok && !temporary_.empty()) {
#if defined(_WIN32)
        ok = _commit(_fileno(file_)) == 0;
#else
        ok = fsync(fileno(file_)) == 0;
#endif
        code = errno;
    }
    // Closing can still report a write error, but an earlier failure keeps its own code. Standard
    // output stays open for the process.
    if (file_ != stdout) {
        errno = 0;
        const bool closed = std::fclose(file_) == 0;
        if (ok && !closed) {
            ok = false;
            code = errno;
        }
    }
    // fclose ends the stream even when it fails, so abandon() must not see it again.
    file_ = nullptr;
    if (!ok) {
        problem = name_ + ": write failed: " + reason_of(code);
        abandon();
        return false;
    }
    if (temporary_.empty()) return true;
#if defined(_WIN32)
    const bool renamed = MoveFileExA(temporary_.c_str(), path_.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    // MoveFileExA does not report through errno, so a fixed code is used for the message.
    code = renamed ? 0 : EACCES;
#else
    const bool renamed = std::rename(temporary_.c_str(), path_.c_str()) == 0;
    code = errno;
#endif
    if (!renamed) {
        problem = name_ + ": cannot replace it: " + reason_of(code);
        abandon();
        return false;
    }
    // The file now bears the output's name, so the destructor has nothing left to remove.
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    // Closed before it is removed, as Windows does not delete a file that is open this way.
    // Standard output is only let go.
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

}  // namespace xm::cli
