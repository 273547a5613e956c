#pragma once

#include <cmath>
#include <complex>
#include <vector>

// Spectra of test signals: a Blackman-Harris window (sidelobes below -92 dB, so that a tone's
// leakage stays under what a test looks for) and a radix-2 FFT.
namespace spectrum
{
constexpr double kPi = 3.14159265358979323846;

inline void fft (std::vector<std::complex<double>>& a)
{
    const auto n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * kPi / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0);
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The level in dBFS of each bin from 0 to half the rate, of x[0..n) with n a power of two: a
// full-scale sine on a bin reads 0 there.
inline std::vector<double> levelsDb (const float* x, size_t n)
{
    std::vector<std::complex<double>> a (n);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = 2.0 * kPi * (double) i / (double) n;
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        a[i] = (double) x[i] * w;
        sum += w;
    }
    fft (a);
    std::vector<double> db (n / 2 + 1);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10 (std::max (2.0 * std::abs (a[k]) / sum, 1.0e-20));
    return db;
}

// The strongest line that is no harmonic of f (nor DC): what a non-linearity folded back.
inline double strongestAliasDb (const std::vector<double>& db, double f, double fs)
{
    const auto n = (double) (db.size() - 1) * 2.0;
    const auto binOf = [&] (double hz) { return hz * n / fs; };
    constexpr double kGuard = 6.0; // bins either side of a harmonic: the window's main lobe and some
    auto worst = -400.0;
    for (size_t k = 0; k < db.size(); ++k)
    {
        const auto b = (double) k;
        const auto harmonic = std::round (b / binOf (f));
        if (std::abs (b - harmonic * binOf (f)) <= kGuard)
            continue;
        worst = std::max (worst, db[k]);
    }
    return worst;
}
} // namespace spectrum
