// Writes stereo PCM, 16-bit or 32-bit float, to an open stream, raw or as
// WAV, in large chunks. Every failed write is reported: a full disk or a closed pipe never
// passes as a short file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/wav_header.h"

namespace xm::render {

constexpr int32_t kChannels = 2;

struct PcmLayout {
    bool wav = true;
    bool float32 = false;  // 32-bit IEEE floats instead of 16-bit integers
    int32_t rate = 44100;
    int32_t bytes_per_frame() const { return float32 ? 8 : 4; }
    // The RIFF size fields are 32-bit.
    int64_t max_wav_frames() const { return (0xFFFFFFFFll - 36) / bytes_per_frame(); }
};

// The canonical 44-byte header of a WAV file with `frames` frames.
void wav_header(int64_t frames, const PcmLayout& layout, uint8_t header[kWavHeaderBytes]);

class PcmWriter {
  public:
    PcmWriter() = default;
    PcmWriter(const PcmWriter&) = delete;
    PcmWriter& operator=(const PcmWriter&) = delete;

    // Writes into `file` (which stays the caller's), starting with the WAV
    // header for `frames` frames when `wav` is set.
    void open(std::FILE* file, const PcmLayout& layout, int64_t frames);
    // Room for up to `frames` frames straight in the chunk (at least one,
    // writing a full chunk first), for the caller to fill in the host's
    // byte order and then queue with commit(); null if that write failed.
    void* reserve(int32_t frames, int32_t& room);
    // Queues the first `frames` frames of the room reserve() lent.
    bool commit(int32_t frames);
    // Writes what is queued and flushes; false if any write failed.
    bool finish();
    // The reason of the last failure, and its errno value.
    const std::string& error() const { return error_; }
    int error_code() const { return error_code_; }

  private:
    bool flush_chunk();
    bool fail(const char* what);

    std::FILE* file_ = nullptr;
    int error_code_ = 0;
    std::vector<uint8_t> chunk_;
    size_t used_ = 0;
    size_t frame_bytes_ = 4;
    std::string error_;
};

}  // namespace xm::render
