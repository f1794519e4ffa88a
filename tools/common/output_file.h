// Output files that never cost the user a file: written under a temporary
// name in the output's folder and renamed over the output only once they
// are complete and flushed, so a failure leaves what was there before.
// Standard output and what is not a regular file (a device, a pipe) are
// written in place, as there is nothing to rename over.
#pragma once

#include <cstdio>
#include <string>

namespace xm::cli {

// True when both paths name one existing file, also through links.
bool same_file(const std::string& first, const std::string& second);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` ("-": standard output) for writing. False with
    // `problem` set (a whole message that begins with the output's name).
    bool open(const std::string& path, std::string& problem);
    std::FILE* stream() const { return file_; }
    // The name for messages: the path, or "standard output".
    const std::string& name() const { return name_; }
    bool is_stdout() const { return file_ == stdout; }
    // Flushes, syncs, closes and renames the file over the output. False
    // with `problem` set; the temporary file is then removed.
    bool commit(std::string& problem);
    // Closes and removes the temporary file; the output stays as it was.
    void abandon();

  private:
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string path_;
    std::string temporary_;  // "" when written in place
};

}  // namespace xm::cli
