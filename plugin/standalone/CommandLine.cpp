// The Standalone's command line, answered before the framework starts: --help and --version print
// and exit (the manual page is made from them), and without an X display the app says so rather
// than failing inside the windowing code. glibc hands each .init_array function the program's
// arguments, so this runs before main; it leaves with _Exit, so that none of the statics built so
// far are torn down half-started.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* kHelp =
    "usage: pelm-transient [--help] [--version]\n"
    "Opens Pelm Transient, the transient shaper, as an application of its own: the plug-in's\n"
    "window over the audio and MIDI devices chosen with its Options button. The devices and the\n"
    "plug-in's settings are kept for the next start in ~/.config/Pelm Transient.settings.\n"
    "  --help     prints this and exits\n"
    "  --version  prints the version and exits\n";

__attribute__ ((constructor)) void answerCommandLine (int argc, char** argv, char**)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (kHelp, stdout);
            std::fflush (stdout);
            std::_Exit (0);
        }
        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::printf ("pelm-transient %s\n", JucePlugin_VersionString);
            std::fflush (stdout);
            std::_Exit (0);
        }
    }

    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
    {
        std::fputs ("pelm-transient: no X display (DISPLAY is not set); the window needs one\n", stderr);
        std::_Exit (1);
    }
}
} // namespace
