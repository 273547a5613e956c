/*
 * Measures levels, sets parameters from text and drives an audio processor over a buffer held in
 * memory. Parameters are set first, then process runs the buffer through the processor and
 * overwrites it, so the input's levels have to be measured before that call. Nothing is kept here
 * between calls: the processor and the buffer passed in carry the state.
 */
#include "tools/render/Render.h"

#include <cmath>

namespace render
{
// Both figures cover the samples of all channels together, so a stereo file with one silent
// channel reads about 3 dB lower in RMS than its other channel alone.
Stats measure (const juce::AudioBuffer<float>& buffer)
{
    Stats s;
    double sumSquares = 0.0;
    float peak = 0.0f;
    const auto n = (double) buffer.getNumSamples() * buffer.getNumChannels();

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* d = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            peak = std::max (peak, std::abs (d[i]));
            sumSquares += (double) d[i] * d[i];
        }
    }

    // An amplitude of 1.0 gives 0 dB and 0.5 about -6. Zero has no logarithm, so silence gets the
    // same -100 floor as very quiet audio.
    auto toDb = [] (double v) { return v > 0.0 ? (float) std::max (-100.0, 20.0 * std::log10 (v)) : -100.0f; };
    s.peakDb = toDb (peak);
    // An empty buffer would divide by zero here.
    s.rmsDb = n > 0 ? toDb (std::sqrt (sumSquares / n)) : -100.0f;
    return s;
}

juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    juce::RangedAudioParameter* param = nullptr;
    juce::StringArray ids;

    for (auto* p : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            ids.add (ranged->getParameterID());
            if (ranged->getParameterID() == id)
                param = ranged;
        }
    }

    if (param == nullptr)
        return "unknown parameter '" + id + "' (valid: " + ids.joinIntoString (", ") + ")";

    const auto& range = param->getNormalisableRange();
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // Names are tried before digits, so a choice whose name is itself a number wins over the
        // index.
        const auto index = choice->choices.indexOf (text.trim(), true);
        if (index >= 0)
            value = (float) index;
        else if (text.trim().containsOnly ("0123456789") && text.trim().isNotEmpty())
            value = (float) text.trim().getIntValue();
        else
            return "bad value '" + text + "' for " + id + " (use " + choice->choices.joinIntoString (", ") + " or 0.."
                 + juce::String (choice->choices.size() - 1) + ")";
    }
    else
    {
        const auto t = text.trim();
        // The character check refuses "40ms", which a plain conversion would read as 40.
        if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE") || ! std::isfinite (t.getDoubleValue()))
            return "bad value '" + text + "' for " + id + " (a number is expected)";
        value = (float) t.getDoubleValue();
    }

    // This also bounds an index typed for a choice: with three choices, "3" gets past the digits
    // check and is refused here.
    if (value < range.start || value > range.end)
        return "value " + text + " for " + id + " is outside " + juce::String (range.start) + " .. "
             + juce::String (range.end) + (param->getLabel().isNotEmpty() ? " " + param->getLabel() : juce::String());

    // The processor's parameters take 0 to 1, hence the conversion from the checked value.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    return {};
}

void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
              const std::function<void (double)>& progress)
{
    const auto channels = buffer.getNumChannels();
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    // Layout, rate and block size must be settled before prepareToPlay, which sets the processor
    // up for them.
    processor.setBusesLayout (buses);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;
    const auto total = buffer.getNumSamples();

    for (int pos = 0; pos < total; pos += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 give 512 and 488.
        const auto n = std::min (blockSize, total - pos);
        // The view refers to the buffer's own samples without copying, which is what makes the
        // processing in place.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, pos, n);
        processor.processBlock (view, midi);

        if (progress)
            progress ((double) (pos + n) / total);
    }

    processor.releaseResources();
}
} // namespace render
