/*
 * Mutes a channel in a repeating cycle: with tremor_on 2 and tremor_off 1, counts 0 and 1 sound
 * and 2 is silent.
 */
#include "sequencer/periodic_effects.h"

namespace xm {

void tremor(Channel& channel) {
    if (channel.tremor_counter >= channel.tremor_on) channel.volume_offset = -channel.volume;  // silent tick
    channel.tremor_counter = static_cast<uint8_t>(channel.tremor_counter + 1);
    if (channel.tremor_counter >= channel.tremor_on + channel.tremor_off) channel.tremor_counter = 0;
    channel.update_flags |= UPDATE_VOLUME;
}

}  // namespace xm
