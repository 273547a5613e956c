#pragma once

#include <juce_events/juce_events.h>

// The framework's LV2 and VST3 wrappers on Linux run the plug-in's messages, while no host loop
// drives them (no editor open), on a thread of their own that looks for a message every
// millisecond: a thousand wake-ups a second for an instance that does nothing. Held by each
// instance of those formats, this finds that thread from a slow timer and has it look kWaitMs
// apart instead, until the wrapper stops it (an editor opens, the last instance goes). When the
// wrapper starts the thread again, the next tick takes it over again.
class IdleMessages : private juce::Timer
{
public:
    static constexpr int kFirstCheckMs = 50, kCheckMs = 1000;
    static constexpr int kWaitMs = 50;

    // what the thread is called while it waits so, as the system shows it (top -H, /proc)
    static constexpr const char* kThreadName = "Pelm messages";

    IdleMessages();
    ~IdleMessages() override;

    // Runs the messages of the calling thread until it is asked to stop, waiting for each, when
    // that thread is the wrappers' message thread; returns at once elsewhere. Does not use this
    // object, which may go while it runs.
    static void waitForMessagesOnWrapperThread();

private:
    void timerCallback() override;
};
