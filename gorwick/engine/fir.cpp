#include "gorwick/engine/fir.h"

namespace gorwick_engine {

const std::array<float, FIR_TAPS> FIR_COEFFICIENTS{
    0.00208588224f,   0.0161020663f,    0.0623331666f,    0.156523228f,     0.2764768f,
    0.345757931f,     0.280199498f,     0.0812562108f,    -0.123983487f,    -0.177928984f,
    -0.0538162701f,   0.100881599f,     0.118183374f,     -0.00203345972f,  -0.100370876f,
    -0.0606506057f,   0.0493863896f,    0.0800285786f,    0.00150552148f,   -0.0681606755f,
    -0.0363305137f,   0.0408086292f,    0.0512749515f,    -0.0110107083f,   -0.0494541973f,
    -0.0129017122f,   0.0369381085f,    0.0272026602f,    -0.0200913027f,   -0.0317490995f,
    0.00402498897f,   0.0286517665f,    0.00807140209f,   -0.0209961329f,   -0.0149501627f,
    0.0118249087f,    0.0169083811f,    -0.00348497718f,  -0.0151948901f,   -0.00265135849f,
    0.0114093451f,    0.00615428435f,   -0.00702657923f,  -0.007302274f,    0.00311251311f,
    0.00676568551f,   -0.000235826257f, -0.00531535782f,  -0.00148152851f,  0.00359491142f,
    0.00219466072f,   -0.00205375836f,  -0.00221692305f,  0.000902023981f,  0.00186955126f,
    -0.000164381505f, -0.0013934793f,   -0.000229949088f, 0.000936111377f,  0.000383031496f,
    -0.000567861716f, -0.000391408917f, 0.000306856644f,  0.000329545845f,  -0.000141839657f,
    -0.000246354321f, 4.9480459e-05f,   0.000168711078f,  -5.27676639e-06f, -0.000107736254f,
    -1.09045504e-05f, 6.50336224e-05f,  1.31430706e-05f,  -3.76334829e-05f, -9.96224389e-06f,
    2.12232808e-05f,  5.75322565e-06f,  -1.18748585e-05f, -2.27950204e-06f, 6.68126404e-06f,
    -1.57502654e-07f, -3.78110371e-06f, 2.6215771e-06f,   -7.74540752e-07f, 8.91220253e-08f,
};

namespace {

bool has_wide_kernels() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

template <std::size_t N>
inline void zero_lane(std::array<f32x4, 2 * N>& x, std::size_t lane) noexcept {
    for (auto& v : x) v[lane] = 0.0f;
}

} // namespace

FirTable::FirTable(FirKernels kernels) noexcept {
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
        h[k] = FIR_COEFFICIENTS[k];
        h4[k] = splat(h[k]);
    }
    wide = kernels == FirKernels::Fastest && has_wide_kernels();
}

void HostBandBank::process_pair(f32x4 (&pair)[2], const LaneMask& mask, const FirTable& fir) noexcept {
    if (fir.wide)
        run_pair<true>(pair, mask, fir);
    else
        run_pair<false>(pair, mask, fir);
}

void HostBandBank::clear_lane(std::size_t lane) noexcept {
    zero_lane<LENGTH>(x, lane & 3);
}

f32x4 DecimatorBank::process(f32x4 older, f32x4 newer, const FirTable& fir) noexcept {
    return fir.wide ? run<true>(older, newer, fir) : run<false>(older, newer, fir);
}

void DecimatorBank::clear_lane(std::size_t lane) noexcept {
    zero_lane<LENGTH>(x, lane & 3);
}

} // namespace gorwick_engine
