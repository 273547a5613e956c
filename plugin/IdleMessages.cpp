#include "plugin/IdleMessages.h"

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
 #if JUCE_MAJOR_VERSION >= 8
namespace detail
{
 #endif
// the framework's own step of its Linux message loop: one message, or false when there is none
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
 #if JUCE_MAJOR_VERSION >= 8
} // namespace detail
using detail::dispatchNextMessageOnSystemQueue;
 #endif
} // namespace juce
#endif

namespace
{
// The wrappers name their thread so (JUCE 8 puts its version in front).
constexpr const char* kWrapperThreadName = "Plugin Message Thread";
} // namespace

IdleMessages::IdleMessages()
{
#if JUCE_LINUX || JUCE_BSD
    // the first look soon, so that a new instance's thread goes quiet at once
    startTimer (kFirstCheckMs);
#endif
}

IdleMessages::~IdleMessages()
{
    stopTimer();
}

void IdleMessages::timerCallback()
{
    if (getTimerInterval() != kCheckMs)
        startTimer (kCheckMs);

    waitForMessagesOnWrapperThread();
}

void IdleMessages::waitForMessagesOnWrapperThread()
{
#if JUCE_LINUX || JUCE_BSD
    // the timer fires again inside the loop below: that call returns at once
    thread_local bool running = false;
    auto* thread = juce::Thread::getCurrentThread();
    if (running || thread == nullptr || ! thread->getThreadName().endsWith (kWrapperThreadName))
        return;

    const juce::ScopedValueSetter<bool> guard (running, true);

    // the wrapper's name is longer than the system keeps, which leaves the host's on the thread
    juce::Thread::setCurrentThreadName (kThreadName);

    // Between messages the thread waits on its own event, which the wrapper's stop signals: it
    // stops at once, and a message that arrives meanwhile waits kWaitMs at most. (Waiting for the
    // message itself would leave nothing to wake the thread for its stop once the last instance
    // has stopped the message loop, after which no message can be posted.)
    while (! thread->threadShouldExit())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            thread->wait (kWaitMs);
#endif
}
