#pragma once

#include <cmath>
#include <initializer_list>

// The key's high- and low-pass: second-order Butterworth sections (12 dB per octave) in the
// state-variable form solved by the trapezoidal rule, which is the bilinear transform of the
// analog prototype prewarped at the cutoff. The form stays well behaved while a cutoff moves,
// and keeps its precision at cutoffs far below the rate, where a direct-form biquad in single
// precision does not.
namespace pelmdsp::keyfilter
{
enum class Pass
{
    high,
    low
};

// The state values that the filters' snapToZero() set to zero, as the framework's filters snap
// theirs: within this of zero (-160 dB), or not a number.
constexpr float kSnapLevel = 1.0e-8f;

inline void snapToZero (float& x) noexcept
{
    if (! (x < -kSnapLevel || x > kSnapLevel))
        x = 0.0f;
}

class Section
{
public:
    // Sets the cutoff at a rate; the state is kept, so that a cutoff can glide.
    void setCutoff (double sampleRate, float cutoff) noexcept
    {
        // 1 / Q of a Butterworth pair of poles
        constexpr double k = 1.4142135623730951;
        const auto g = std::tan (3.14159265358979323846 * (double) cutoff / sampleRate);
        const auto d = 1.0 / (1.0 + g * (g + k));
        a1 = (float) d;
        a2 = (float) (g * d);
        a3 = (float) (g * g * d);
    }

    void reset() noexcept
    {
        for (int c = 0; c < 2; ++c)
            s1[c] = s2[c] = 0.0f;
    }

    // Sets every value of the state near zero to zero (see kSnapLevel).
    void snapToZero() noexcept
    {
        for (auto* s : { s1, s2 })
            for (int c = 0; c < 2; ++c)
                keyfilter::snapToZero (s[c]);
    }

    bool finite() const noexcept
    {
        return std::isfinite (s1[0]) && std::isfinite (s1[1]) && std::isfinite (s2[0]) && std::isfinite (s2[1]);
    }

    // Both channels' state, held apart from the section, so that a caller's loop can keep it in
    // registers while it filters frames one at a time (see frame()).
    struct State
    {
        float a, b, c, d;
    };

    State state() const noexcept { return { s1[0], s2[0], s1[1], s2[1] }; }

    void setState (const State& s) noexcept
    {
        s1[0] = s.a;
        s2[0] = s.b;
        s1[1] = s.c;
        s2[1] = s.d;
    }

    // One frame of both channels in place, as process() filters each.
    void frame (Pass pass, State& s, float& y0, float& y1) const noexcept
    {
        constexpr float k = 1.41421356f;
        const auto in0 = y0, in1 = y1;
        const auto v3 = in0 - s.b, w3 = in1 - s.d;
        const auto v1 = a1 * s.a + a2 * v3, w1 = a1 * s.c + a2 * w3;
        const auto v2 = s.b + a2 * s.a + a3 * v3, w2 = s.d + a2 * s.c + a3 * w3;
        s.a = 2.0f * v1 - s.a;
        s.c = 2.0f * w1 - s.c;
        s.b = 2.0f * v2 - s.b;
        s.d = 2.0f * w2 - s.d;
        y0 = pass == Pass::low ? v2 : in0 - k * v1 - v2;
        y1 = pass == Pass::low ? w2 : in1 - k * w1 - w2;
    }

    // Filters n samples of both channels in place: the two recursions interleaved, so that each
    // one's latency hides behind the other's.
    void processBoth (Pass pass, float* y0, float* y1, int n) noexcept
    {
        auto s = state();
        for (int i = 0; i < n; ++i)
            frame (pass, s, y0[i], y1[i]);
        setState (s);
    }

    // Filters n samples of channel c from x into y (which may be x).
    void process (Pass pass, int c, const float* x, float* y, int n) noexcept
    {
        constexpr float k = 1.41421356f;
        auto a = s1[c], b = s2[c];

        for (int i = 0; i < n; ++i)
        {
            const auto in = x[i];
            const auto v3 = in - b;
            const auto v1 = a1 * a + a2 * v3;
            const auto v2 = b + a2 * a + a3 * v3;
            a = 2.0f * v1 - a;
            b = 2.0f * v2 - b;
            y[i] = pass == Pass::low ? v2 : in - k * v1 - v2;
        }

        s1[c] = a;
        s2[c] = b;
    }

private:
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float s1[2] {}, s2[2] {};
};
} // namespace pelmdsp::keyfilter
