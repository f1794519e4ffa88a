// The inner loop of a run with constant gains, several frames at a time.
// Dropping the fraction's lowest bit before every step makes the positions
// that frames interpolate at an arithmetic series: frame k reads at
// base + k x stride (forward) or base - k x stride (backward), base being
// the first position without its lowest bit. So all positions of a run are
// known at once and the frames go through SIMD registers, with the same
// double products, sums and f32 stores per element as one frame at a time.
#pragma once

#include <cstdint>

#include "common/arithmetic.h"

// Compilers that build single functions for AVX2 on an x86 target, so that
// the wide loops can be chosen at run time.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XM_HAVE_AVX2_TARGET 1
#endif

namespace xm {

// 2^-31 in single precision: scales the fraction without its lowest bit.
constexpr float kFractionScale = 4.656612873077393e-10f;

// Linear interpolation between pair[0] and pair[1] at the position's
// fraction; exact in double.
inline double interpolate(const int16_t* pair, uint64_t position) {
    const double s0 = pair[0];
    const double s1 = pair[1];
    const double t =
        static_cast<double>(static_cast<uint32_t>(position) >> 1) * static_cast<double>(kFractionScale);
    return s0 + t * (s1 - s0);
}

// One frame: each side's sum rounded to the float that is stored.
inline void add_frame(float* out, double value, double gain_left, double gain_right) {
    out[0] = to_f32(static_cast<double>(out[0]) + value * gain_left);
    out[1] = to_f32(static_cast<double>(out[1]) + value * gain_right);
}

// The interpolation stride of the run: the increment without its lowest bit
// forward, with it rounded up to even backward.
inline uint64_t interpolation_stride(uint64_t increment, bool forward) {
    return forward ? increment & ~uint64_t{1} : increment + (increment & 1);
}

// The exact position after `frames` steps from `position`.
inline uint64_t position_after(uint64_t position, uint64_t increment, bool forward, int32_t frames) {
    if (frames <= 0) return position;
    const uint64_t base = position & ~uint64_t{1};
    const uint64_t later = static_cast<uint64_t>(frames - 1) * interpolation_stride(increment, forward);
    return forward ? base + increment + later : base - increment - later;
}

// The loops that can run here: one frame at a time, SSE2 (two frames per
// iteration), AVX2 with FMA (four) and AVX-512 (eight), all with the same
// results. Each wider one is there only where the narrower ones are.
enum class RunKernel : uint8_t { kScalar, kSse2, kAvx2, kAvx512 };
bool run_kernel_available(RunKernel kernel);
// The widest loop the processor runs, chosen once at start.
extern const RunKernel run_kernel;

// What the runs of one voice in one call share, worked out once before the
// first of them: the loop that takes them, the increment, the gains of runs
// without a ramp, and what the eight-frame loop keeps in its registers: for
// each direction (0 backward, 1 forward) the lanes' distances from the
// lowest frame of a step and their move from step to step, and the gains as
// it multiplies by them.
struct alignas(64) RunPlan {
    uint64_t lane_offsets[2][8];
    uint64_t lane_moves[2][2][8];  // without and with the carry into the index
    double scaled_gains[8];
    double gain_bias[8];
    uint64_t lowest_lead[2];  // from the first frame to the lowest of a step
    int32_t step_index[2];
    uint32_t step_fraction[2];
    bool eight_frames[2];  // the eight-frame loop takes the direction's runs
    bool eight_gains;      // and those at the plan's gains
    bool fused;            // with fused products
    RunKernel kernel;
    uint64_t increment;
    double gain_left;
    double gain_right;
};

// Plans the runs of an increment for a loop; their gains are 0 until
// plan_gains gives them others.
void plan_runs(RunPlan& plan, uint64_t increment, RunKernel kernel = run_kernel);
void plan_gains(RunPlan& plan, double gain_left, double gain_right);

// Adds `frames` frames of the run with the plan's gains into `out`; every
// frame must read inside `data`, which holds `readable` values (index 0 or
// above). Returns the position after the run. A run at gain 0 on both sides
// adds nothing and only moves on.
uint64_t mix_constant_run(const RunPlan& plan, float* out, const int16_t* data, int64_t readable,
                          uint64_t position, bool forward, int32_t frames);

// The same during a ramp: each frame uses the gains and then adds the steps
// to them; the gains reached are left in gain_left and gain_right. The
// plan's own gains play no part.
uint64_t mix_ramp_run(const RunPlan& plan, float* out, const int16_t* data, int64_t readable,
                      uint64_t position, bool forward, int32_t frames, double& gain_left, double& gain_right,
                      double step_left, double step_right);

// A run of its own, planned for itself.
uint64_t mix_constant_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                          uint64_t increment, bool forward, int32_t frames, double gain_left,
                          double gain_right, RunKernel kernel = run_kernel);
uint64_t mix_ramp_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                      uint64_t increment, bool forward, int32_t frames, double& gain_left, double& gain_right,
                      double step_left, double step_right, RunKernel kernel = run_kernel);

// Whether gain + k x step is a double exactly for every k from 0 to
// `frames`: then adding the step frame by frame never rounds, and a ramp's
// gains have a closed form.
bool ramp_sums_exact(double gain, double step, int32_t frames);

}  // namespace xm
