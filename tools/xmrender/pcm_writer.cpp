#include "tools/xmrender/pcm_writer.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace xm::render {

namespace {

// 64 KiB per write: large enough that writing costs little, small enough to
// keep the tool within a few hundred KiB of its rings and module.
constexpr size_t kChunkBytes = size_t{1} << 16;

void put_u32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void wav_header(int64_t frames, const PcmLayout& layout, uint8_t header[kWavHeaderBytes]) {
    const int32_t frame_bytes = layout.bytes_per_frame();
    const uint32_t data_bytes = static_cast<uint32_t>(frames * frame_bytes);
    std::memcpy(header + 0, "RIFF", 4);
    put_u32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_u32(header + 16, 16);
    put_u16(header + 20, layout.float32 ? 3 : 1);  // IEEE float or PCM
    put_u16(header + 22, kChannels);
    put_u32(header + 24, static_cast<uint32_t>(layout.rate));
    put_u32(header + 28, static_cast<uint32_t>(layout.rate * frame_bytes));
    put_u16(header + 32, static_cast<uint16_t>(frame_bytes));
    put_u16(header + 34, layout.float32 ? 32 : 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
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

bool PcmWriter::write(const int16_t* pcm, int32_t frames) {
    return put(reinterpret_cast<const uint8_t*>(pcm), static_cast<size_t>(frames) * 4, sizeof(int16_t));
}

bool PcmWriter::write(const float* pcm, int32_t frames) {
    return put(reinterpret_cast<const uint8_t*>(pcm), static_cast<size_t>(frames) * 8, sizeof(float));
}

bool PcmWriter::put(const uint8_t* source, size_t bytes, size_t value_bytes) {
    while (bytes > 0) {
        size_t room = chunk_.size() - used_;
        size_t take = bytes < room ? bytes : room;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(chunk_.data() + used_, source, take);
        } else {
            // Swapped value by value, none split between two chunks.
            take -= take % value_bytes;
            if (take == 0) {
                if (!flush_chunk()) return false;
                continue;
            }
            for (size_t i = 0; i + value_bytes <= take; i += value_bytes) {
                for (size_t b = 0; b < value_bytes; ++b)
                    chunk_[used_ + i + b] = source[i + value_bytes - 1 - b];
            }
        }
        used_ += take;
        source += take;
        bytes -= take;
        if (used_ == chunk_.size() && !flush_chunk()) return false;
    }
    return true;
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
