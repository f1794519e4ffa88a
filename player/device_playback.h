// Plays a renderer's song through the output device from the frame it stands
// at: a ring of 100 blocks that a time-critical thread keeps filled from the
// renderer, polling the device every 5 ms, as the process-wide player does.
// Stopping tells the frame the device had reached, so a pause resumes there
// with no sound lost or repeated.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "platform/wave_device.h"
#include "player/block_ring.h"
#include "player/offline_render.h"

namespace xm {

class DevicePlayback {
  public:
    DevicePlayback() = default;
    ~DevicePlayback() { stop(); }
    DevicePlayback(const DevicePlayback&) = delete;
    DevicePlayback& operator=(const DevicePlayback&) = delete;

    // Opens the device at the renderer's rate and starts playing from the
    // renderer's next frame. The renderer belongs to the playback thread
    // until stop(). False when the device does not open or memory runs out.
    bool start(OfflineRenderer& renderer);
    // Ends the thread and the device; the renderer then stands at the frame
    // the device had reached. Does nothing when not playing.
    void stop();
    bool playing() const { return renderer_ != nullptr; }
    // The song frame the device is playing now; only while playing.
    int64_t heard_frame() const;
    // True once the render has ended and the device has played all of it.
    bool finished() const;
    // Where in the song the device is now: the position at the start of the
    // block it plays, with the frame it has reached. Only while playing.
    PlayPosition heard_position() const;

  private:
    static void thread_body(void* context);
    void run();
    void fill_block();

    OfflineRenderer* renderer_ = nullptr;
    WaveHandle device_ = nullptr;
    WaveHeader header_{};
    BlockRing ring_{};
    int64_t start_frame_ = 0;
    std::atomic<int64_t> end_frame_{-1};  // where the render ended, once it has
    // The position at the first frame of each ring block, written by the
    // thread before the block is filled and read for heard_position; the
    // device never plays a block that is being written.
    struct BlockPosition {
        std::atomic<int32_t> order{0}, pattern{0}, row{0}, tick{0}, speed{0}, bpm{0};
    };
    BlockPosition* block_positions_ = nullptr;
    std::atomic<uint8_t> stop_request_{0};
    ThreadHandle thread_ = nullptr;
};

}  // namespace xm
