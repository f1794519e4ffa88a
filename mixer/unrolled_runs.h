// The runs of a steady voice on a short forward loop, played across the
// loop's turns in one go from its unrolled copy. A turn takes exactly one
// loop length off the position and leaves the fraction, so as long as every
// frame of every run lies inside the loop, frame k of the whole stretch reads
// in the copy what it would read in the loop, and one mixing pass serves many
// runs. Runs that end on the loop-end value or short of the end are left to
// the ordinary run path.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "mixer/run_kernels.h"

namespace xm {

// Frames that can go through the unrolled copy at once from a position, and
// the position after them, with the turns they include taken.
struct UnrolledStretch {
    int32_t frames;
    uint64_t copy_start;  // the first frame's position in the copy
    uint64_t position;    // in the loop, after the stretch
    bool blocked;         // a run after the stretch needs the ordinary path
};

// Plans the next stretch of at most `frames` frames of a forward-moving voice
// at `position` on a sample with an unrolled loop.
UnrolledStretch plan_unrolled_stretch(uint64_t position, uint64_t increment, const Sample& sample,
                                      int32_t frames);

// Mixes as many of the voice's next `frames` frames as the unrolled copy
// allows, stretch after stretch, as the plan has them; moves `position` on
// and returns the frames done. A voice then goes on with an ordinary run.
int32_t mix_unrolled_runs(const RunPlan& plan, float* out, const Sample& sample, uint64_t& position,
                          int32_t frames);

}  // namespace xm
