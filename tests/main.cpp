#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // every test may build components or host plug-ins: the framework is set up once per run
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
