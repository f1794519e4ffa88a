#include <cstdint>

#include "loader/xm_loader.h"
#include "platform/heap.h"
#include "player/output_device.h"

namespace xm {
namespace {

// Releases a part that is not in the module's storage.
void free_part(const Module& module, void* part) {
    const auto at = reinterpret_cast<uintptr_t>(part);
    const auto storage = reinterpret_cast<uintptr_t>(module.storage);
    if (storage != 0 && at >= storage && at - storage < module.storage_size) return;
    platform_free(part);
}

}  // namespace

// Every record starts zero-filled and sample_count is stored only once it
// passed its check, so this releases exactly what a partly built module holds.
bool module_free(Module* module) {
    if (module == nullptr) return false;
    // The process-wide player's thread may be inside a block of this very
    // song. Another engine's song is stopped by its owner before it goes, and
    // a song that plays nowhere stops nothing.
    if (module == process_engine.playing_module) {
        while (process_engine.rendering_busy.load() != 0) {
        }
        playback_stop(process_engine, module);
    }

    if (module->instruments != nullptr) {
        for (int32_t i = 0; i < module->instrument_count; ++i) {
            Instrument& instrument = module->instruments[i];
            for (int32_t s = 0; s < instrument.sample_count; ++s) {
                Sample* sample = instrument.samples[s];
                if (sample == nullptr || sample == &empty_sample) continue;
                free_part(*module, sample->data);
                free_part(*module, sample);
            }
        }
        free_part(*module, module->instruments);
    }
    if (module->patterns != nullptr) {
        for (int32_t p = 0; p < module->pattern_slot_count; ++p)
            free_part(*module, module->patterns[p].cells);
        free_part(*module, module->patterns);
    }
    platform_free_pages(module->storage, module->storage_size);
    platform_free(module);
    return true;
}

}  // namespace xm
