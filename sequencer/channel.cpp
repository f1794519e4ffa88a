#include "sequencer/channel.h"

namespace xm {

Channel channels[kChannelSlots];

}  // namespace xm
