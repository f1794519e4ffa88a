// POSIX only: the permissions for a file written under a temporary name and
// renamed over `path`, so the result looks as if it had been written there.
#pragma once

#include <sys/stat.h>

#include <string>

namespace xm {

// The mode of the file at `path` when there is one, else the mode a new file
// would get under the process's umask.
inline mode_t mode_for_replacing(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return status.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace xm
