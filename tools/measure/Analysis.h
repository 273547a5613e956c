#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// The figures pelm-measure reports, on plain sample arrays: levels over windows, the share of a
// window's energy above a frequency, the distortion left when a steady tone is taken out, and the
// strongest line of a spectrum that is no harmonic of a tone.
namespace analysis
{
constexpr double kPi = 3.14159265358979323846;

inline double db (double ratio)
{
    return 10.0 * std::log10 (std::max (ratio, 1.0e-30));
}

inline double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < std::min (to, x.size()); ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

// The gain in dB from x to y over [from, to).
inline double gainDb (const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t to)
{
    return db (energy (y, from, to) / energy (x, from, to));
}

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

// The power spectrum of x[from, to) under a four-term Blackman-Harris window (sidelobes below
// -92 dB, so a strong low tone does not leak into the bins above it), zero-padded to a power of
// two; bin k is k fs / size, scaled so that a full-scale sine on a bin reads 1.
inline std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from, size_t to, size_t& size)
{
    const auto n = to - from;
    size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::complex<double>> a (size);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = 2.0 * kPi * (double) i / (double) n;
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        a[i] = (double) x[from + i] * w;
        sum += w;
    }
    fft (a);
    std::vector<double> p (size / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm (2.0 * a[k] / sum);
    return p;
}

// The share in dB of the energy of x[from, to) that lies above f.
inline double shareAboveDb (const std::vector<float>& x, size_t from, size_t to, double f, double fs)
{
    size_t size = 0;
    const auto p = powerSpectrum (x, from, to, size);
    double above = 0.0, all = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
    {
        all += p[k];
        if ((double) k * fs / (double) size > f)
            above += p[k];
    }
    return db (above / all);
}

// A steady tone of frequency f in x[from, to): its level change against the input's and the
// distortion and noise left when the best-fitting sine (and any offset) is taken out, re the tone.
struct Tone
{
    double changeDb, thdnDb;
};

inline Tone tone (const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to, double f, double fs)
{
    // least squares of out against sin, cos and 1 at f
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    for (auto i = from; i < to; ++i)
    {
        const auto t = 2.0 * kPi * f * (double) i / fs;
        const auto s = std::sin (t), c = std::cos (t), y = (double) out[i];
        ss += s * s, sc += s * c, s1 += s, cc += c * c, c1 += c, n += 1.0;
        ys += y * s, yc += y * c, y1 += y;
    }
    // solve the 3 x 3 normal equations by Cramer's rule
    const auto det = [] (double a, double b, double c, double d, double e, double f2, double g, double h, double k) {
        return a * (e * k - f2 * h) - b * (d * k - f2 * g) + c * (d * h - e * g);
    };
    const auto d = det (ss, sc, s1, sc, cc, c1, s1, c1, n);
    const auto a = det (ys, sc, s1, yc, cc, c1, y1, c1, n) / d;
    const auto b = det (ss, ys, s1, sc, yc, c1, s1, y1, n) / d;
    const auto c0 = det (ss, sc, ys, sc, cc, yc, s1, c1, y1) / d;

    double residual = 0.0, fitted = 0.0;
    for (auto i = from; i < to; ++i)
    {
        const auto t = 2.0 * kPi * f * (double) i / fs;
        const auto fit = a * std::sin (t) + b * std::cos (t);
        residual += std::pow ((double) out[i] - fit - c0, 2.0);
        fitted += fit * fit;
    }
    return { gainDb (in, out, from, to), db (residual / fitted) };
}

// The crest factor (peak over RMS) of x in dB.
inline double crestDb (const std::vector<float>& x)
{
    double peak = 0.0;
    for (auto v : x)
        peak = std::max (peak, (double) std::abs (v));
    return db (peak * peak / (energy (x, 0, x.size()) / (double) x.size()));
}

// The strongest line in dBFS of x[from, from + 2^k) that is no harmonic of f, nor DC: what a
// non-linearity folded back from above half the rate.
inline double strongestAliasDb (const std::vector<float>& x, size_t from, size_t to, double f, double fs)
{
    size_t size = 0;
    const auto p = powerSpectrum (x, from, to, size);
    const auto binOf = f * (double) size / fs;
    constexpr double kGuard = 6.0; // bins either side of a harmonic: the window's main lobe and a margin
    double worst = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
    {
        const auto harmonic = std::round ((double) k / binOf);
        if (std::abs ((double) k - harmonic * binOf) > kGuard)
            worst = std::max (worst, p[k]);
    }
    return db (worst);
}

// Windows of a signal: from and to seconds after each onset.
struct Windows
{
    std::vector<size_t> onsets;
    double from, to;
};

// The pooled share above f of the windows after each onset.
inline double bodyShareAboveDb (const std::vector<float>& y, const Windows& w, double f, double fs)
{
    double above = 0.0, all = 0.0;
    for (auto onset : w.onsets)
    {
        const auto a = onset + (size_t) (w.from * fs), b = onset + (size_t) (w.to * fs);
        const auto share = std::pow (10.0, shareAboveDb (y, a, b, f, fs) / 10.0);
        const auto e = energy (y, a, b);
        above += share * e;
        all += e;
    }
    return db (above / all);
}

// The pooled gain of y against x over the windows.
inline double windowGainDb (const std::vector<float>& x, const std::vector<float>& y, const Windows& w, double fs)
{
    double ex = 0.0, ey = 0.0;
    for (auto onset : w.onsets)
    {
        const auto a = onset + (size_t) (w.from * fs), b = onset + (size_t) (w.to * fs);
        ex += energy (x, a, b);
        ey += energy (y, a, b);
    }
    return db (ey / ex);
}

// What a slowly moving gain cannot explain of y against x over the windows: y - g (t) x, g the
// ratio of their RMS over one period of the fundamental f0 around t, its energy at and above
// 2.5 f0 (the distortion a gain moving within each cycle puts on a low tone), pooled over the
// windows, relative to y's energy there.
inline double residualAboveDb (const std::vector<float>& x, const std::vector<float>& y, const Windows& w, double f0,
                               double fs)
{
    const auto period = std::max ((size_t) 1, (size_t) std::lround (fs / f0));
    double above = 0.0, all = 0.0;
    for (auto onset : w.onsets)
    {
        const auto a = onset + (size_t) (w.from * fs), b = onset + (size_t) (w.to * fs);
        std::vector<float> r (b - a);
        for (size_t i = a; i < b; ++i)
        {
            const auto lo = i - std::min (i, period / 2), hi = std::min (x.size(), lo + period);
            const auto g = std::sqrt (energy (y, lo, hi) / std::max (energy (x, lo, hi), 1.0e-30));
            r[i - a] = (float) ((double) y[i] - g * (double) x[i]);
        }
        size_t size = 0;
        const auto p = powerSpectrum (r, 0, r.size(), size);
        const auto q = powerSpectrum (y, a, b, size);
        for (size_t k = 0; k < p.size(); ++k)
        {
            all += q[k];
            if ((double) k * fs / (double) size >= 2.5 * f0)
                above += p[k];
        }
    }
    return db (above / all);
}
} // namespace analysis
