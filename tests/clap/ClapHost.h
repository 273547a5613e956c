/*
 * Loads a CLAP module, gives its plug-ins the host side of the interface and prepares the data for
 * one process call. The C callback tables find their C++ object through a context pointer, so
 * those objects must stay at one address while a plug-in can reach them. Calls from the plug-in
 * mostly just set flags, counters or lists, which the caller reads or which idle acts on later.
 * For a block, the caller fills Buffers and InputEvents, joins them with processOf and passes the
 * process call to AudioThread::run, which blocks until it has finished.
 */
#pragma once

#include <clap/clap.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

// A small CLAP host that treats a plug-in as a DAW does: the module is opened and scanned once,
// instances are created, activated and told about parameter changes on the main thread (the thread
// that made the Host), and they process on an audio thread of their own. Requests the plug-in
// makes (a main-thread callback, a restart, timers) are served when the main thread idles.
namespace claphost
{
// The module, opened and initialised once per process, as hosts keep a scanned module.
struct Module
{
    // The first call decides which module is loaded: the static is built once, so a later call
    // with another path gets the same module. Check factory before use, as a failed load still
    // returns an object.
    static Module& get (const char* path)
    {
        static Module module (path);
        return module;
    }

    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    std::string error;

private:
    explicit Module (const char* path)
    {
#ifdef _WIN32
        const auto module = LoadLibraryA (path);
        handle = module;
        if (handle == nullptr)
        {
            error = "LoadLibrary failed with error " + std::to_string (GetLastError());
            return;
        }
        entry = reinterpret_cast<const clap_plugin_entry*> (GetProcAddress (module, "clap_entry"));
#else
        // RTLD_NOW makes an unresolved symbol fail here, with a message, and not later in the
        // middle of a call. RTLD_LOCAL keeps the module's symbols from resolving those of
        // libraries loaded afterwards.
        handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
        entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
#endif
        // The order matters: the version is read only from an entry that exists, and init is
        // called only on a compatible one. Clearing entry on failure keeps callers from using one
        // that was not initialised.
        if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (path))
        {
            error = "no usable clap_entry";
            entry = nullptr;
            return;
        }
        factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }
};

// One thread that plays the audio thread: each job runs there while the caller waits.
class AudioThread
{
public:
    AudioThread() : thread ([this] { loop(); }) {}

    // quit is set under the mutex so that the change cannot fall between the loop's test of its
    // condition and its going to sleep, which would lose the wake-up and hang the join.
    ~AudioThread()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Stores just the address of the job, which is enough because the caller's object outlives
    // this blocking call. There is one slot, so one caller at a time, and a job must not call run
    // itself: its thread already holds the mutex.
    void run (const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock (mutex);
        pending = &job;
        wake.notify_all();
        // Waiting releases the mutex, which lets the loop take it and run the job; pending going
        // back to null is the sign that the job has returned.
        done.wait (lock, [this] { return pending == nullptr; });
    }

    std::thread::id id() const { return thread.get_id(); }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            // The condition is tested before sleeping, so a job posted before the thread got here
            // is still found, and a spurious wake-up goes back to sleep.
            wake.wait (lock, [this] { return quit || pending != nullptr; });
            if (quit)
                return;
            (*pending)();
            pending = nullptr;
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void()>* pending = nullptr;
    bool quit = false;
    // Declared last because members are built in order: the loop starts at once and uses the
    // mutex, conditions and flags above.
    std::thread thread;
};

// Events handed to the plug-in, sorted by time by whoever fills them.
struct InputEvents
{
    InputEvents()
    {
        // The callbacks capture nothing, as C function pointers require, and get back to this
        // object through ctx. A copy would still point at the original's values.
        list.ctx = this;
        list.size = [] (const clap_input_events* l) {
            return (uint32_t) static_cast<InputEvents*> (l->ctx)->values.size();
        };
        // The header is the event's first member, so the plug-in can cast the pointer back to the
        // full event once it has seen the type. The index must be below size, and a later add may
        // move the events.
        list.get = [] (const clap_input_events* l, uint32_t i) -> const clap_event_header_t* {
            return &static_cast<InputEvents*> (l->ctx)->values[i].header;
        };
    }

    // time is a frame offset within the block: with 100, the value is due at frame 100. Calls must
    // come in ascending time, as nothing here sorts.
    void add (clap_id param, double value, uint32_t time = 0)
    {
        clap_event_param_value e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = param;
        // In CLAP, -1 in these four fields is a wildcard, so the value addresses the parameter as
        // a whole and not a single note.
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        values.push_back (e);
    }

    std::vector<clap_event_param_value> values;
    clap_input_events list {};
};

// Takes whatever the plug-in sends back (gestures, values from its own changes).
struct OutputEvents
{
    OutputEvents()
    {
        list.ctx = this;
        // Events are dropped, but true tells the plug-in that they were accepted, so it does not
        // see a full queue.
        list.try_push = [] (const clap_output_events*, const clap_event_header*) { return true; };
    }

    clap_output_events list {};
};

class Host
{
public:
    Host()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "pelm-tests";
        host.vendor = "Pelm";
        host.url = "https://pelm.audio";
        host.version = "1";
        host.get_extension = [] (const clap_host* h, const char* id) { return self (h).extension (id); };
        // Only notes the wish, since a restart cannot happen inside the plug-in's own call. idle
        // does not act on this flag; the caller has to clear it, deactivate and activate.
        host.request_restart = [] (const clap_host* h) { self (h).restartRequested = true; };
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h) { self (h).callbackRequested = true; };

        threadCheck.is_main_thread = [] (const clap_host* h) {
            return std::this_thread::get_id() == self (h).mainThread;
        };
        threadCheck.is_audio_thread = [] (const clap_host* h) {
            return std::this_thread::get_id() == self (h).audio.id();
        };

        log.log = [] (const clap_host* h, clap_log_severity severity, const char* message) {
            // Severities ranked above error, such as fatal and the misbehaviour reports, are kept
            // too.
            if (severity >= CLAP_LOG_ERROR)
                self (h).errors.push_back (message);
        };

        params.rescan = [] (const clap_host*, clap_param_rescan_flags) {};
        params.clear = [] (const clap_host*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host*) {};

        latency.changed = [] (const clap_host* h) { ++self (h).latencyChanges; };
        state.mark_dirty = [] (const clap_host*) {};

        // Ids are the list's length at registration: the first timer gets 0, the second 1. The
        // period asked for is ignored, as idle fires the timers on each turn.
        timers.register_timer = [] (const clap_host* h, uint32_t, clap_id* id) {
            *id = (clap_id) self (h).timerIds.size();
            self (h).timerIds.push_back (*id);
            return true;
        };
        timers.unregister_timer = [] (const clap_host*, clap_id) { return true; };

        presetLoad.on_error = [] (const clap_host* h, uint32_t, const char*, const char*, int32_t, const char* message) {
            // A null message becomes an empty string, because std::string cannot be built from
            // null and the entry must still count as one refusal.
            self (h).presetErrors.push_back (message != nullptr ? message : "");
        };
        presetLoad.loaded = [] (const clap_host* h, uint32_t, const char* location, const char*) {
            self (h).presetsLoaded.push_back (location != nullptr ? location : "");
        };
    }

    const clap_host* get() const { return &host; }

    // What a DAW's main loop does between other work: the plug-in's callbacks, its timers.
    void idle (const clap_plugin* plugin)
    {
        // The flag is cleared before the call, so a request made from within on_main_thread
        // survives until the next idle.
        if (callbackRequested.exchange (false))
            plugin->on_main_thread (plugin);
        if (const auto* timerSupport = static_cast<const clap_plugin_timer_support*> (
                plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT)))
            for (auto id : timerIds)
                timerSupport->on_timer (plugin, id);
    }

    AudioThread audio;
    std::atomic<bool> restartRequested { false }, callbackRequested { false };
    std::atomic<int> latencyChanges { 0 };
    std::vector<std::string> errors;
    // what the plug-in told of preset loads: the messages of refused ones, the locations loaded
    std::vector<std::string> presetErrors, presetsLoaded;

private:
    static Host& self (const clap_host* h) { return *static_cast<Host*> (h->host_data); }

    // Compares text, not addresses, since the plug-in's id strings are its own copies. The
    // returned tables live inside this Host, which must therefore outlive its plug-ins; null means
    // unsupported.
    const void* extension (const char* id) const
    {
        if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0)
            return &threadCheck;
        if (std::strcmp (id, CLAP_EXT_LOG) == 0)
            return &log;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &params;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
            return &latency;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)
            return &state;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
            return &timers;
        if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0)
            return &presetLoad;
        return nullptr;
    }

    clap_host host {};
    clap_host_thread_check threadCheck {};
    clap_host_log log {};
    clap_host_params params {};
    clap_host_latency latency {};
    clap_host_state state {};
    clap_host_timer_support timers {};
    clap_host_preset_load presetLoad {};
    // Taken during construction, so the thread that builds the Host is the one is_main_thread
    // accepts.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<clap_id> timerIds;
};

// Every audio port's channels, one block's worth each, and the clap_process that points at them.
struct Buffers
{
    Buffers (const clap_plugin* plugin, bool isInput, uint32_t frames)
    {
        const auto* ports = static_cast<const clap_plugin_audio_ports*> (
            plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
        // A plug-in without the audio-ports extension gets no ports, and all three vectors stay
        // empty.
        const auto count = ports != nullptr ? ports->count (plugin, isInput) : 0;
        for (uint32_t p = 0; p < count; ++p)
        {
            clap_audio_port_info info {};
            ports->get (plugin, p, isInput, &info);
            // A stereo port with 512 frames becomes two vectors of 512 zeros.
            channels.emplace_back (info.channel_count, std::vector<float> (frames, 0.0f));
        }
        for (auto& port : channels)
        {
            std::vector<float*> pointers;
            for (auto& c : port)
                pointers.push_back (c.data());
            data.push_back (pointers);
        }
        // buffers points into data, which points into channels: write samples in place, but never
        // resize a channel or copy the whole object. The null is the 64-bit sample pointer, so
        // processing is in 32-bit floats.
        for (size_t p = 0; p < channels.size(); ++p)
            buffers.push_back ({ data[p].data(), nullptr, (uint32_t) data[p].size(), 0, 0 });
    }

    std::vector<std::vector<std::vector<float>>> channels; // port, channel, sample
    std::vector<std::vector<float*>> data;
    std::vector<clap_audio_buffer> buffers;
};

// One block's clap_process over the buffers and event lists given, which it points at.
inline clap_process processOf (Buffers& in, Buffers& out, uint32_t frames, int64_t steadyTime, InputEvents& events,
                               OutputEvents& outEvents)
{
    // Fields not set below stay zero, so transport is null, which CLAP reads as a free-running
    // host. frames must not exceed the size the Buffers were made with.
    clap_process p {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.audio_inputs = in.buffers.data();
    p.audio_outputs = out.buffers.data();
    p.audio_inputs_count = (uint32_t) in.buffers.size();
    p.audio_outputs_count = (uint32_t) out.buffers.size();
    p.in_events = &events.list;
    p.out_events = &outEvents.list;
    return p;
}
} // namespace claphost
