#pragma once

#include "dsp/Detector.h"

namespace pelmdsp
{
// A single-band transient shaper around shaper::step, for tests and benchmarks that want the
// detector without the engine around it.
class TransientShaper
{
public:
    void prepare (double newSampleRate) noexcept
    {
        fs = (float) newSampleRate;
        reset();
        update();
    }

    void reset() noexcept { state = {}; }

    void setParameters (float speed, float attackPercent, float sustainPercent, float timeScale = 1.0f) noexcept
    {
        q = speedFactorFor (speed);
        a = attackPercent / 100.0f;
        s = sustainPercent / 100.0f;
        k = timeScale;
        update();
    }

    // Returns the linear gain for detector input x (a magnitude).
    float process (float x) noexcept { return shaper::step (state, x, coeffs, a, s); }

    BandState state {};

private:
    void update() noexcept { coeffs = BandCoefficients::make (fs, q, k); }

    float fs = 48000.0f, q = 1.0f, a = 0.0f, s = 0.0f, k = 1.0f;
    BandCoefficients coeffs = BandCoefficients::make (48000.0f, 1.0f, 1.0f);
};
} // namespace pelmdsp
