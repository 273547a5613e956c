#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace response
{
constexpr double kPi = 3.14159265358979323846;

// Magnitude in dB of a real impulse response at frequency f.
inline double magnitudeDb (const std::vector<float>& h, double f, double fs)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -2.0 * kPi * f * (double) n / fs);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace response
