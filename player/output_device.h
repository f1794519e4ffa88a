// The output device, the ring of output blocks and the mixer thread that
// keeps the ring ahead of the device. All of it is process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include "loader/module.h"
#include "platform/thread.h"
#include "platform/wave_device.h"

namespace xm {

constexpr int32_t kOutputRate = 44100;
constexpr int32_t kBlockMilliseconds = 20;
constexpr int32_t kRingMilliseconds = 1000;

extern WaveHandle output_device;
extern int32_t block_frames;
extern int32_t ring_frames;
extern int16_t* pcm_ring;          // ring_frames stereo frames, left first
extern void* mix_ring_allocation;  // ring_frames * 8 + 256 bytes
extern float* mix_ring;            // 16-byte aligned inside mix_ring_allocation
extern WaveHeader output_header;   // describes pcm_ring to the device
extern int32_t write_block;
extern Module* playing_module;

// The hand-shake between the dialog thread and the mixer thread: one writer
// each, whole bytes, seen in the order they were written.
extern std::atomic<uint8_t> stop_request;
extern std::atomic<uint8_t> rendering_busy;
extern std::atomic<uint8_t> mixer_exited;
extern ThreadHandle mixer_thread_handle;

inline int32_t block_count() { return ring_frames / block_frames; }

// Sets block_frames and ring_frames for the output rate.
void set_ring_geometry(int32_t rate);

// Opens the device for 16-bit stereo at `rate`, sizes the ring and sets up
// the mixer; false (and nothing changed) when the device does not open.
bool output_open(int32_t rate);
// Starts the song, pre-renders the whole ring, starts the device and the
// mixer thread. False when given no module or when a buffer is missing.
bool playback_start(Module* module);
// Ends the mixer thread and releases the float ring; pcm_ring stays until
// the device is reset. False when given no module.
bool playback_stop(Module* module);
// The body of the mixer thread: keeps every block the device has left
// rendered until stop_request is set.
void mixer_thread();

}  // namespace xm
