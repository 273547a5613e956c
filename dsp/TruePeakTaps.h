#pragma once

// Written by tools/true_peak_taps.py: the ceiling's 4x interpolator, tap t reading the sample
// t places back, for the points a quarter, a half and three quarters of a sample after the
// sample 8 places back.
namespace pelmdsp::truepeak
{
inline constexpr int kTaps = 16;
inline constexpr int kPointBack = 8;
// clang-format off
alignas (16) inline constexpr float kPhase[3][kTaps] = {
    { -2.223770014e-03f, 5.892617950e-03f, -1.215503371e-02f, 2.218144942e-02f, -3.803174726e-02f, 6.446119708e-02f, -1.170419777e-01f, 2.953481391e-01f, 8.998912150e-01f, -1.717704767e-01f, 8.541969805e-02f, -4.940227859e-02f, 2.918359704e-02f, -1.660067234e-02f, 8.638330204e-03f, -3.790287500e-03f },
    { -4.168756388e-03f, 1.015616234e-02f, -2.016373173e-02f, 3.605705680e-02f, -6.133128070e-02f, 1.047010523e-01f, -1.982235759e-01f, 6.329730734e-01f, 6.329730734e-01f, -1.982235759e-01f, 1.047010523e-01f, -6.133128070e-02f, 3.605705680e-02f, -2.016373173e-02f, 1.015616234e-02f, -4.168756388e-03f },
    { -3.790287500e-03f, 8.638330204e-03f, -1.660067234e-02f, 2.918359704e-02f, -4.940227859e-02f, 8.541969805e-02f, -1.717704767e-01f, 8.998912150e-01f, 2.953481391e-01f, -1.170419777e-01f, 6.446119708e-02f, -3.803174726e-02f, 2.218144942e-02f, -1.215503371e-02f, 5.892617950e-03f, -2.223770014e-03f },
};
// clang-format on
} // namespace pelmdsp::truepeak
