#include "tools/common/module_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace xm::cli {

namespace {

constexpr char kMagic[] = "Extended Module: ";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kPrefixBytes = 4;
constexpr size_t kFirstStreamBytes = size_t{1} << 16;

void release(uint8_t* bytes) { std::free(bytes); }

std::string too_large(const std::string& name) {
    return name + " is larger than " + std::to_string(kMaxModuleImageBytes) +
           " bytes (2 GiB) and cannot be a module it can play";
}

bool is_regular(std::FILE* file, uint64_t* size) {
#if defined(_WIN32)
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
#endif
    *size = static_cast<uint64_t>(status.st_size);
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
    input.block = {bytes, release};
    size_t used = kPrefixBytes;
    bool magic_checked = !check_magic;
    while (true) {
        if (used == capacity) {
            constexpr size_t kMost = kPrefixBytes + kMaxModuleImageBytes + 1;
            if (capacity >= kMost) break;
            size_t grown = capacity < kMost / 2 ? capacity * 2 : kMost;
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
        if (!magic_checked && used >= kPrefixBytes + kMagicSize) {
            // The loader's own words for it; an endless stream of anything
            // else ends here.
            if (std::memcmp(input.block.get() + kPrefixBytes, kMagic, kMagicSize) != 0) {
                problem = name + ": not an XM module";
                return false;
            }
            magic_checked = true;
        }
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
    for (size_t i = 0; i < kPrefixBytes; ++i) input.block.get()[i] = static_cast<uint8_t>(length >> (8 * i));
    input.image_size = image_size;
    return true;
}

}  // namespace

bool read_module_input(const std::string& path, ModuleInput& input, std::string& problem) {
    const bool from_stdin = path == "-";
    input.name = from_stdin ? "standard input" : path;
    input.block.reset();
    input.image_size = 0;
    std::FILE* file = stdin;
    if (from_stdin) {
#if defined(_WIN32)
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
    bool ok;
    if (is_regular(file, &size)) {
        if (size > kMaxModuleImageBytes) {
            problem = too_large(input.name);
            ok = false;
        } else {
            // One byte more than the size, so a file that grows meanwhile is
            // read on rather than cut.
            ok = read_all(file, input.name, static_cast<size_t>(size) + 1, false, input, problem);
        }
    } else {
#if !defined(_WIN32)
        struct stat status {};
        if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
            if (!from_stdin) std::fclose(file);
            problem = input.name + ": cannot read: " + std::strerror(EISDIR);
            return false;
        }
#endif
        ok = read_all(file, input.name, kFirstStreamBytes, true, input, problem);
    }
    if (!from_stdin) std::fclose(file);
    if (!ok) input.block.reset();
    return ok;
}

}  // namespace xm::cli
