#pragma once

// True peak measured from outside the engine: the signal interpolated at a factor of points per
// sample by a long Kaiser-windowed sinc in double (64 taps per point), its largest magnitude in
// dB. Factor 4 is BS.1770-4's measure; 16 finds what lies between its points.

#include <algorithm>
#include <cmath>
#include <vector>

namespace truepeak
{
inline double besselI0 (double x)
{
    double s = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        s += term;
    }
    return s;
}

// The largest magnitude of the interpolated signal from sample `from` on, linear. The last
// samples are left out: a signal cut off there has a step that no stream has.
inline double peak (const std::vector<float>& x, int factor, int from = 0)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kHalf = 32;
    constexpr double kBeta = 9.0;
    const int n = (int) x.size();

    std::vector<std::vector<double>> taps ((size_t) factor);
    for (int j = 0; j < factor; ++j)
    {
        const auto frac = (double) j / factor;
        for (int t = -kHalf + 1; t <= kHalf; ++t)
        {
            const auto d = (double) t - frac;
            const auto sinc = std::abs (d) < 1e-12 ? 1.0 : std::sin (kPi * d) / (kPi * d);
            const auto r = d / (kHalf + 1.0);
            const auto w = besselI0 (kBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (kBeta);
            taps[(size_t) j].push_back (sinc * w);
        }
    }

    double best = 0.0;
    for (int i = std::max (0, from); i < n - kHalf; ++i)
    {
        // a point 9 dB above both samples either side of it is not met in these signals: the
        // stretches far below the peak found so far are left out
        const auto near = std::max (std::abs ((double) x[(size_t) i]), std::abs ((double) x[(size_t) i + 1]));
        if (near < 0.35 * best)
            continue;
        for (int j = 0; j < factor; ++j)
        {
            // the point frac after sample i: sum over x[i + t]·h(t - frac)
            double v = 0.0;
            int k = 0;
            for (int t = -kHalf + 1; t <= kHalf; ++t, ++k)
            {
                const int at = i + t;
                if (at >= 0 && at < n)
                    v += (double) x[(size_t) at] * taps[(size_t) j][(size_t) k];
            }
            best = std::max (best, std::abs (v));
        }
    }
    return best;
}

inline double peakDb (const std::vector<float>& x, int factor, int from = 0)
{
    return 20.0 * std::log10 (std::max (1.0e-30, peak (x, factor, from)));
}
} // namespace truepeak
