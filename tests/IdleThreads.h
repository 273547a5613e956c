#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

// What the threads of this process do while plug-in instances sit idle (no editor, no audio): each
// thread's context switches (each one a wake-up) and CPU time, from /proc/self/task, over a
// stretch of wall-clock time. Reported, not judged against a time: a loaded machine would move
// the figures, not the threads' own habits.
namespace idlethreads
{
struct Task
{
    juce::String name;
    long long switches = 0; // voluntary and not
    long long ticks = 0;    // user and system CPU time, in clock ticks
};

inline std::map<int, Task> snapshot()
{
    std::map<int, Task> tasks;
    for (const auto& dir : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        Task t;
        t.name = dir.getChildFile ("comm").loadFileAsString().trim();
        juce::StringArray lines;
        lines.addLines (dir.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                t.switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        // the fields after the name, which is in parentheses and may hold spaces: utime, stime
        // are the 12th and 13th of them
        const auto stat = dir.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat, " ", "");
        if (fields.size() > 13)
            t.ticks = fields[12].getLargeIntValue() + fields[13].getLargeIntValue();

        tasks[dir.getFileName().getIntValue()] = t;
    }
    return tasks;
}

// The wake-ups per second and CPU percent of one kind of thread (by name) over the stretch.
struct Figure
{
    int threads = 0;
    double wakeUpsPerSecond = 0.0;
    double cpuPercent = 0.0;
};

// Waits for `seconds` while `idle` runs now and then on this thread (a host's main loop between
// other work; it may do nothing) and reports the threads other than this one by name.
inline std::map<juce::String, Figure> measure (double seconds, const std::function<void()>& idle)
{
    const auto self = (int) juce::String (juce::File ("/proc/thread-self").getLinkedTarget().getFileName()).getIntValue();
    const auto before = snapshot();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < until)
    {
        if (idle != nullptr)
            idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    const auto after = snapshot();
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);

    std::map<juce::String, Figure> figures;
    for (const auto& [tid, task] : after)
    {
        if (tid == self)
            continue;
        const auto old = before.find (tid);
        const auto switches = task.switches - (old != before.end() ? old->second.switches : 0);
        const auto ticks = task.ticks - (old != before.end() ? old->second.ticks : 0);
        auto& f = figures[task.name];
        ++f.threads;
        f.wakeUpsPerSecond += (double) switches / elapsed;
        f.cpuPercent += 100.0 * (double) ticks / ticksPerSecond / elapsed;
    }
    return figures;
}

// One line a kind of thread; the totals count only the kinds named in `own`.
inline juce::String describe (const std::map<juce::String, Figure>& figures, int instances, const juce::StringArray& own)
{
    juce::String text;
    double total = 0.0, cpu = 0.0;
    for (const auto& [name, f] : figures)
    {
        const auto ours = own.contains (name);
        text << "  " << name.paddedRight (' ', 16) << (ours ? "           " : " (host's)  ") << "threads " << f.threads
             << ", wake-ups " << juce::String (f.wakeUpsPerSecond, 1) << "/s, CPU " << juce::String (f.cpuPercent, 2)
             << " %\n";
        if (ours)
        {
            total += f.wakeUpsPerSecond;
            cpu += f.cpuPercent;
        }
    }
    text << "  the plug-in's threads: " << juce::String (total, 1) << " wake-ups/s, "
         << juce::String (cpu / instances, 2) << " % CPU per instance (" << instances << " instances)\n";
    return text;
}
} // namespace idlethreads
