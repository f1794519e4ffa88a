#include "tools/xmrender/pcm_writer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace xm::render {

namespace {

// 64 KiB per write: large enough that writing costs little, small enough to
// keep the tool within a few hundred KiB of its rings and module.
constexpr size_t kChunkBytes = size_t{1} << 16;

}  // namespace

void wav_header(int64_t frames, const PcmLayout& layout, uint8_t header[kWavHeaderBytes]) {
    const auto data_bytes = static_cast<uint32_t>(frames * layout.bytes_per_frame());
    write_wav_header(
        header,
        WavLayout{layout.float32 ? kWavFormatFloat : kWavFormatPcm, static_cast<uint16_t>(kChannels),
                  static_cast<uint32_t>(layout.rate), static_cast<uint16_t>(layout.float32 ? 32 : 16)},
        data_bytes);
}

bool PcmWriter::fail(const char* what) {
    error_code_ = errno;
    error_ = what;
    if (error_code_ != 0) {
        error_ += ": ";
        error_ += std::strerror(error_code_);
    }
    return false;
}

void PcmWriter::open(std::FILE* file, const PcmLayout& layout, int64_t frames) {
    chunk_.assign(kChunkBytes, 0);
    used_ = 0;
    frame_bytes_ = static_cast<size_t>(layout.bytes_per_frame());
    error_.clear();
    error_code_ = 0;
    file_ = file;
    // The chunk is the buffer; stdio adds no second copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (layout.wav) {
        wav_header(frames, layout, chunk_.data());
        used_ = kWavHeaderBytes;
    }
}

void* PcmWriter::reserve(int32_t frames, int32_t& room) {
    room = 0;
    // The header's 44 bytes and whole frames keep every frame aligned.
    if (chunk_.size() - used_ < frame_bytes_ && !flush_chunk()) return nullptr;
    const size_t fit = (chunk_.size() - used_) / frame_bytes_;
    room = static_cast<int32_t>(fit < static_cast<size_t>(frames) ? fit : static_cast<size_t>(frames));
    return chunk_.data() + used_;
}

bool PcmWriter::commit(int32_t frames) {
    const size_t bytes = static_cast<size_t>(frames) * frame_bytes_;
    if constexpr (std::endian::native != std::endian::little) {
        // Each value's bytes turned round where they lie.
        const size_t value_bytes = frame_bytes_ / kChannels;
        for (size_t i = 0; i < bytes; i += value_bytes) {
            uint8_t* value = chunk_.data() + used_ + i;
            for (size_t b = 0; b < value_bytes / 2; ++b) std::swap(value[b], value[value_bytes - 1 - b]);
        }
    }
    used_ += bytes;
    return used_ < chunk_.size() || flush_chunk();
}

bool PcmWriter::flush_chunk() {
    if (used_ == 0) return true;
    errno = 0;
    const size_t written = std::fwrite(chunk_.data(), 1, used_, file_);
    if (written != used_) return fail("write failed");
    used_ = 0;
    return true;
}

bool PcmWriter::finish() {
    if (file_ == nullptr) return false;
    bool ok = flush_chunk();
    errno = 0;
    if (ok && (std::fflush(file_) != 0 || std::ferror(file_) != 0)) ok = fail("write failed");
    file_ = nullptr;
    return ok;
}

}  // namespace xm::render
