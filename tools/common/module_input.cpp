/*
 * Turns a path or standard input into what the loader takes. take_input() does the work for both
 * public entry points: it resets the input, opens the path and looks at what kind of file it got.
 * A regular file may stay open, and read_file_at() then serves it by offset to the loader or to
 * read_file_image(). What is not kept open goes through read_all() into the block. Failures come
 * back as a whole message, except in read_file_at(), which leaves a code in read_error for
 * read_problem() to word.
 */
#include "tools/common/module_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "loader/loader_internals.h"

namespace xm::cli {

namespace {

using loader_detail::kMagic;
using loader_detail::kMagicSize;
// Room for the length in front of the image. ModuleInput::image() skips the same 4 bytes, so the
// two must change together.
constexpr size_t kPrefixBytes = 4;
constexpr size_t kFirstStreamBytes = size_t{1} << 16;

// The block comes from malloc and realloc, so its deleter has to be free, not delete[].
void release(uint8_t* bytes) { std::free(bytes); }

std::string too_large(const std::string& name) {
    return name + " is larger than " + std::to_string(kMaxModuleImageBytes) +
           " bytes (2 GiB) and cannot be a module it can play";
}

// Whether `file` is a regular file, with its size and time of change.
bool is_regular(std::FILE* file, uint64_t* size, int64_t* changed_ns = nullptr) {
#if defined(_WIN32)
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
    // Whole seconds scaled to nanoseconds, the unit the other branch gives.
    const int64_t changed = static_cast<int64_t>(status.st_mtime) * 1000000000;
#else
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const int64_t changed = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
#endif
    *size = static_cast<uint64_t>(status.st_size);
    if (changed_ns != nullptr) *changed_ns = changed;
    return true;
}

// Reads `count` bytes at `offset` of the open file; false with the reason
// kept in the input.
bool read_file_at(void* context, uint64_t offset, void* destination, size_t count) {
    ModuleInput& input = *static_cast<ModuleInput*>(context);
    auto* bytes = static_cast<uint8_t*>(destination);
#if defined(_WIN32)
    std::FILE* file = input.file.get();
    // Cleared first, so a value left by an earlier call is not reported. EIO stands in when none
    // is set, because load_module_input() takes a read_error of 0 to mean that no read failed.
    errno = 0;
    if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) {
        input.read_error = errno != 0 ? errno : EIO;
        return false;
    }
    const size_t got = std::fread(bytes, 1, count, file);
    if (got != count) {
        input.read_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : kBecameShorter;
        return false;
    }
#else
    const int descriptor = fileno(input.file.get());
    // pread may return less than was asked for, so the loop moves on by what came: of 100 bytes
    // wanted, a first read of 60 leaves 40 at offset + 60. It takes its own offset and leaves the
    // stream's position alone.
    while (count > 0) {
        const ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the end of the file came before `count` bytes did, so the file is now shorter
        // than the caller expected.
        if (got <= 0) {
            input.read_error = got < 0 ? errno : kBecameShorter;
            return false;
        }
        bytes += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
#endif
    return true;
}

// Reads to the end or one byte past the bound, growing the buffer as it
// goes; realloc of a large block remaps it rather than copying it.
bool read_all(std::FILE* file, const std::string& name, size_t first_capacity, bool check_magic,
              ModuleInput& input, std::string& problem) {
    size_t capacity = kPrefixBytes + first_capacity;
    auto* bytes = static_cast<uint8_t*>(std::malloc(capacity));
    if (bytes == nullptr) {
        problem = name + ": out of memory";
        return false;
    }
    // Owned by the input from here on, so the early returns below need no free.
    input.block = {bytes, release};
    // Data goes in behind the prefix, which is filled last, when the length is known.
    size_t used = kPrefixBytes;
    bool magic_checked = !check_magic;
    while (true) {
        // The buffer may hold one byte more than the bound allows. Filling it completely proves
        // the image too large, and the size check after the loop then refuses it.
        if (used == capacity) {
            constexpr size_t kMost = kPrefixBytes + kMaxModuleImageBytes + 1;
            if (capacity >= kMost) break;
            // Doubles, as from 65540 to 131080 bytes, until twice the size would pass kMost, then
            // goes straight to kMost.
            size_t grown = capacity < kMost / 2 ? capacity * 2 : kMost;
            // If realloc fails, the old buffer is still valid and still owned by the block. If it
            // succeeds, the old pointer is dead, so it is released without a free before the new
            // one is stored; otherwise it would be freed twice.
            auto* larger = static_cast<uint8_t*>(std::realloc(input.block.get(), grown));
            if (larger == nullptr) {
                problem = name + ": out of memory";
                return false;
            }
            (void)input.block.release();
            input.block = {larger, release};
            capacity = grown;
        }
        errno = 0;
        const size_t got = std::fread(input.block.get() + used, 1, capacity - used, file);
        used += got;
        // The check waits for enough bytes, as a pipe may deliver them in small pieces.
        if (!magic_checked && used >= kPrefixBytes + kMagicSize) {
            // The loader's own words for it; an endless stream of anything
            // else ends here.
            if (std::memcmp(input.block.get() + kPrefixBytes, kMagic, kMagicSize) != 0) {
                problem = name + ": not an XM module";
                return false;
            }
            magic_checked = true;
        }
        // There was room for at least one byte, so reading none means the end or an error; ferror
        // below tells which.
        if (got == 0) break;
    }
    if (std::ferror(file) != 0) {
        problem = name + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    const size_t image_size = used - kPrefixBytes;
    if (image_size > kMaxModuleImageBytes) {
        problem = too_large(name);
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(image_size);
    // Lowest byte first: a length of 1000 (0x3E8) is stored as E8 03 00 00. The bound checked
    // above keeps the length within 32 bits.
    for (size_t i = 0; i < kPrefixBytes; ++i) input.block.get()[i] = static_cast<uint8_t>(length >> (8 * i));
    input.image_size = image_size;
    return true;
}

// Reads `path` into the block, or with `keep_regular_open` keeps a regular
// file open in `input.file` without reading it.
bool take_input(const std::string& path, ModuleInput& input, std::string& problem, bool keep_regular_open) {
    const bool from_stdin = path == "-";
    input.name = from_stdin ? "standard input" : path;
    // Clears what an earlier call left, so an input can be used again; resetting `file` also
    // closes one that was kept open.
    input.block.reset();
    input.image_size = 0;
    input.file.reset();
    input.file_size = 0;
    input.read_error = 0;
    std::FILE* file = stdin;
    if (from_stdin) {
#if defined(_WIN32)
        // In text mode Windows would change line endings and stop at a Ctrl-Z byte, both of which
        // occur in binary data.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        errno = 0;
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            problem = path + ": cannot read: " + std::strerror(errno);
            return false;
        }
    }
    uint64_t size = 0;
    int64_t changed_ns = 0;
    bool ok;
    // Standard input redirected from a regular file counts as one too, but is always read whole,
    // never kept open.
    if (is_regular(file, &size, &changed_ns)) {
        if (size > kMaxModuleImageBytes) {
            problem = too_large(input.name);
            ok = false;
        } else if (keep_regular_open && !from_stdin) {
            // The input now owns the stream and closes it, so this path returns before the fclose
            // below.
            input.file = {file, std::fclose};
            input.file_size = size;
            input.file_changed_ns = changed_ns;
            return true;
        } else {
            // One byte more than the size, so a file that grows meanwhile is
            // read on rather than cut.
            ok = read_all(file, input.name, static_cast<size_t>(size) + 1, false, input, problem);
        }
    } else {
#if !defined(_WIN32)
        // fopen can succeed on a directory, so it is caught here and gets a clear message.
        struct stat status {};
        if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
            if (!from_stdin) std::fclose(file);
            problem = input.name + ": cannot read: " + std::strerror(EISDIR);
            return false;
        }
#endif
        ok = read_all(file, input.name, kFirstStreamBytes, true, input, problem);
    }
    // Standard input is left open, as it was not opened here. A failed read also drops the partly
    // filled block.
    if (!from_stdin) std::fclose(file);
    if (!ok) input.block.reset();
    return ok;
}

}  // namespace

bool read_module_input(const std::string& path, ModuleInput& input, std::string& problem) {
    return take_input(path, input, problem, false);
}

bool open_module_input(const std::string& path, ModuleInput& input, std::string& problem) {
    return take_input(path, input, problem, true);
}

// The source points at `input` itself, so the input must stay where it is, with its file open, for
// as long as the loader reads.
ModuleSource module_source(ModuleInput& input) { return ModuleSource{&input, input.file_size, read_file_at}; }

std::string read_problem(const ModuleInput& input) {
    // kBecameShorter is -1 and no errno, so it must not reach strerror.
    if (input.read_error == kBecameShorter)
        return input.name + ": cannot read: it became shorter while it was read";
    return input.name + ": cannot read: " + std::strerror(input.read_error);
}

// Size and time of change must both match those noted at opening, so the image is of the file the
// loader was given.
bool read_file_image(ModuleInput& input, std::string& problem) {
    if (input.block != nullptr) return true;
    uint64_t size = 0;
    int64_t changed_ns = 0;
    if (input.file == nullptr || !is_regular(input.file.get(), &size, &changed_ns) ||
        size != input.file_size || changed_ns != input.file_changed_ns) {
        problem = input.name + ": changed while it was read";
        return false;
    }
    // The size equals the one that passed the bound at opening, so adding the prefix cannot
    // overflow.
    auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kPrefixBytes));
    if (bytes == nullptr) {
        problem = input.name + ": out of memory";
        return false;
    }
    input.block = {bytes, release};
    if (size != 0 && !read_file_at(&input, 0, bytes + kPrefixBytes, static_cast<size_t>(size))) {
        problem = read_problem(input);
        // Without this, the next call would find a block and return true with a partly read image.
        input.block.reset();
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    for (size_t i = 0; i < kPrefixBytes; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    input.image_size = static_cast<size_t>(size);
    return true;
}

}  // namespace xm::cli
