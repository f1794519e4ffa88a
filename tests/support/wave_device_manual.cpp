// A device for tests: it plays nothing, reports the position the test sets,
// and records its calls so a test can check their order.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/wave_backend.h"
#include "platform/posix/wave_device_choice.h"

namespace xm {

namespace {

// Guards calls and last_format; the other state is atomic and is read without the lock.
std::mutex calls_mutex;
std::vector<WaveCallRecord> calls;
std::atomic<uint32_t> position_bytes{0};
std::atomic<uint64_t> position_queries{0};
std::atomic<bool> fail_next_open{false};
std::atomic<bool> refuse_unprepare{false};
std::atomic<WaveCallObserver> observer{nullptr};
WaveFormat last_format{};  // guarded by calls_mutex

// Stores the header's flags as they are at the moment of the call, because later calls change
// them.
void record(WaveCall call, WaveHeader* header) {
    {
        std::lock_guard lock(calls_mutex);
        calls.push_back({call, header, header == nullptr ? 0u : header->flags});
    }
    // Runs after the lock is released, so an observer can call manual_wave_calls() without
    // deadlocking.
    if (WaveCallObserver watch = observer.load()) watch(call);
}

class ManualWaveDevice final : public WaveDevice {
  public:
    ~ManualWaveDevice() override { record(WaveCall::close, nullptr); }

    bool prepare(WaveHeader* header) override {
        // Recorded before the base class prepares the header, so the stored flags are those it
        // arrived with.
        record(WaveCall::prepare, header);
        return WaveDevice::prepare(header);
    }

    bool write(WaveHeader* header) override {
        record(WaveCall::write, header);
        playing_header = header;
        return true;
    }

    // Queries are counted rather than recorded, so polling does not fill the call list.
    uint32_t position() override {
        position_queries.fetch_add(1);
        return position_bytes.load();
    }

    bool unprepare(WaveHeader* header) override {
        record(WaveCall::unprepare, header);
        // A refused call is still recorded, and the header keeps its prepared flag.
        if (refuse_unprepare.load()) return false;
        header->flags &= ~WAVE_HEADER_PREPARED;
        return true;
    }

    void reset() override {
        record(WaveCall::reset, nullptr);
        playing_header = nullptr;
    }
};

}  // namespace

namespace {

WaveDevice* open_manual_wave_device(const WaveFormat& format, std::string& error) {
    {
        std::lock_guard lock(calls_mutex);
        // Kept even when the open fails below.
        last_format = format;
    }
    // exchange() reads and clears the switch in one step, so one request fails one open. A failed
    // open leaves no open record.
    if (fail_next_open.exchange(false)) {
        error = "the manual device was set to fail";
        return nullptr;
    }
    auto* device = new (std::nothrow) ManualWaveDevice;
    if (device == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    record(WaveCall::open, nullptr);
    return device;
}

// Linked into a test program with the functions below, which the tests call.
const bool registered = (wave_register_manual_device(open_manual_wave_device), true);

}  // namespace

WaveFormat manual_wave_format() {
    std::lock_guard lock(calls_mutex);
    return last_format;
}

void manual_wave_fail_next_open() { fail_next_open.store(true); }
void manual_wave_set_position(uint32_t bytes) { position_bytes.store(bytes); }
void manual_wave_refuse_unprepare(bool refuse) { refuse_unprepare.store(refuse); }

std::vector<WaveCallRecord> manual_wave_calls() {
    std::lock_guard lock(calls_mutex);
    return calls;
}

uint64_t manual_wave_position_queries() { return position_queries.load(); }

// The position, format, observer and both failure switches keep their values; a test that set them
// has to put them back itself.
void manual_wave_clear_calls() {
    std::lock_guard lock(calls_mutex);
    calls.clear();
    position_queries.store(0);
}

void manual_wave_set_observer(WaveCallObserver watch) { observer.store(watch); }

}  // namespace xm
