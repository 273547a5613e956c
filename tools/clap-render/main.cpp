// Renders stereo audio through a built CLAP with the project's own small host (tests/clap), so
// that a CLAP built for another platform can be compared with ours sample by sample:
//
//   pelm-clap-render PLUGIN.clap IN.f32 OUT.f32 RATE BLOCK [NAME=VALUE ...]
//
// IN.f32 and OUT.f32 are interleaved stereo 32-bit floats, little-endian; the values are the
// parameters' CLAP values by name, set before activation as a host restoring a session does.
// The key input, where the plug-in has one, stays silent.

#include "tests/clap/ClapHost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

namespace
{
constexpr const char* kId = "audio.pelm.transient";

int fail (const std::string& message)
{
    std::cerr << "pelm-clap-render: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
        return fail ("usage: pelm-clap-render PLUGIN.clap IN.f32 OUT.f32 RATE BLOCK [NAME=VALUE ...]");

    const auto rate = std::atof (argv[4]);
    const auto block = std::atoi (argv[5]);
    if (rate < 8000.0 || block < 1)
        return fail ("the rate and the block size must be positive");

    std::ifstream inFile (argv[2], std::ios::binary);
    if (! inFile)
        return fail (std::string ("cannot read ") + argv[2]);
    std::vector<float> input;
    for (float x; inFile.read (reinterpret_cast<char*> (&x), sizeof (x));)
        input.push_back (x);
    const auto frames = (int) (input.size() / 2);

    // a bare file name is the one in the current folder, not one for the loader to search for
    std::string path (argv[1]);
    if (path.find_first_of ("/\\") == std::string::npos)
        path = "./" + path;
#ifdef _WIN32
    for (auto& c : path)
        if (c == '/')
            c = '\\';
#endif
    auto& module = claphost::Module::get (path.c_str());
    if (module.factory == nullptr)
        return fail ("cannot open " + path + ": " + module.error);

    claphost::Host host;
    const auto* plugin = module.factory->create_plugin (module.factory, host.get(), kId);
    if (plugin == nullptr || ! plugin->init (plugin))
        return fail ("cannot create the plug-in");
    const auto* params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
    if (params == nullptr)
        return fail ("the plug-in has no parameters");

    std::map<std::string, clap_id> ids;
    for (uint32_t i = 0; i < params->count (plugin); ++i)
    {
        clap_param_info info {};
        params->get_info (plugin, i, &info);
        ids[info.name] = info.id;
    }

    claphost::InputEvents settings;
    for (int a = 6; a < argc; ++a)
    {
        const std::string arg (argv[a]);
        const auto eq = arg.find ('=');
        if (eq == std::string::npos || ids.count (arg.substr (0, eq)) == 0)
            return fail ("no parameter in " + arg);
        settings.add (ids[arg.substr (0, eq)], std::atof (arg.c_str() + eq + 1));
    }
    claphost::OutputEvents ignored;
    params->flush (plugin, &settings.list, &ignored.list);

    if (! plugin->activate (plugin, rate, 1, (uint32_t) block))
        return fail ("activation failed");
    bool started = false;
    host.audio.run ([&] { started = plugin->start_processing (plugin); });
    if (! started)
        return fail ("start_processing failed");

    claphost::Buffers in (plugin, true, (uint32_t) block), out (plugin, false, (uint32_t) block);
    if (in.channels.empty() || in.channels[0].size() != 2 || out.channels.empty() || out.channels[0].size() != 2)
        return fail ("the main ports are not stereo");

    std::vector<float> output ((size_t) frames * 2);
    int64_t steadyTime = 0;
    for (int pos = 0; pos < frames; pos += block)
    {
        const auto n = std::min (block, frames - pos);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                in.channels[0][(size_t) ch][(size_t) i] = input[(size_t) (pos + i) * 2 + (size_t) ch];

        claphost::InputEvents none;
        claphost::OutputEvents outEvents;
        auto p = claphost::processOf (in, out, (uint32_t) n, steadyTime, none, outEvents);
        host.audio.run ([&] { plugin->process (plugin, &p); });
        host.idle (plugin);
        steadyTime += n;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                output[(size_t) (pos + i) * 2 + (size_t) ch] = out.channels[0][(size_t) ch][(size_t) i];
    }

    host.audio.run ([&] { plugin->stop_processing (plugin); });
    plugin->deactivate (plugin);
    plugin->destroy (plugin);

    std::ofstream outFile (argv[3], std::ios::binary);
    outFile.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
    if (! outFile)
        return fail (std::string ("cannot write ") + argv[3]);
    return 0;
}
