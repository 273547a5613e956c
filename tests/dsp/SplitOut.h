#pragma once

#include "dsp/Crossover.h"

// One band split's output for a test: the bands per channel and the detectors' inputs, with the
// pointer tables split() takes (room for a run rounded up to four samples).
struct SplitOut
{
    alignas (16) float bands[3][2][pelmdsp::crossover::kMaxRun + 4];
    alignas (16) float detect[3][pelmdsp::crossover::kMaxRun + 4];
    float* b[3][2];
    float* d[3];

    SplitOut()
    {
        for (int band = 0; band < 3; ++band)
        {
            b[band][0] = bands[band][0];
            b[band][1] = bands[band][1];
            d[band] = detect[band];
        }
    }
};
