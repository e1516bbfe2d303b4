#include "AppHarness.h"

#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace app_testing
{
Process::Process (const std::vector<std::string>& arguments, const Environment& extraEnvironment,
                  const juce::File& logFile, int inheritedFd)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        if (extraEnvironment.count (text.substr (0, text.find ('='))) == 0)
            environment.push_back (text);
    }
    for (const auto& [key, value] : extraEnvironment)
        environment.push_back (key + "=" + value);

    const auto pointersTo = [] (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    };

    auto args = arguments;
    const auto argv = pointersTo (args);
    const auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    if (inheritedFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, inheritedFd, 3);

    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

Process::~Process()
{
    if (pid <= 0 || reaped)
        return;

    // Asked first, so that a JACK server removes its shared-memory entries
    // (killed ones pile up until no new server starts); killed if it hangs.
    ::kill (pid, SIGTERM);

    if (! waitForExit (3s).has_value())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

void Process::signal (int signalNumber) const
{
    if (pid > 0 && ! reaped)
        ::kill (pid, signalNumber);
}

std::optional<int> Process::waitForExit (std::chrono::milliseconds timeout)
{
    if (pid <= 0 || reaped)
        return std::nullopt;

    int status = 0;
    const bool ended = eventually ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, timeout);

    if (! ended)
        return std::nullopt;

    reaped = true;
    return status;
}

bool runTool (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& logFile)
{
    Process tool (arguments, environment, logFile);
    const auto status = tool.waitForExit (10s);
    return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}

VirtualDisplay::VirtualDisplay (const juce::File& folder)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    // Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients.
    server.emplace (std::vector<std::string> { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp" },
                    Environment {}, folder.getChildFile ("xvfb.log"), fds[1]);
    ::close (fds[1]);

    std::string number;
    pollfd readable { fds[0], POLLIN, 0 };
    char c = 0;

    while (::poll (&readable, 1, 10000) > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;

    ::close (fds[0]);

    if (! number.empty() && c == '\n')
        name = ":" + number;
}

namespace
{
std::optional<VirtualDisplay::Window> findWindow (::Display* display, ::Window parent, const std::string& title)
{
    ::Window root = 0, grandParent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &grandParent, &children, &count) == 0)
        return std::nullopt;

    std::optional<VirtualDisplay::Window> found;

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        // The title is set as UTF-8 text, which XFetchName would not return.
        XTextProperty windowName {};
        XWindowAttributes attributes {};

        if (XGetWMName (display, children[i], &windowName) != 0 && windowName.value != nullptr)
        {
            const std::string name (reinterpret_cast<const char*> (windowName.value), windowName.nitems);

            if (name == title && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
            {
                int x = 0, y = 0;
                ::Window child = 0;
                XTranslateCoordinates (display, children[i], root, 0, 0, &x, &y, &child);
                found = VirtualDisplay::Window { children[i], x, y, attributes.width, attributes.height };
            }

            XFree (windowName.value);
        }

        if (! found)
            found = findWindow (display, children[i], title);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}
} // namespace

std::optional<VirtualDisplay::Window> VirtualDisplay::waitForWindow (const std::string& title, std::chrono::milliseconds timeout) const
{
    std::optional<Window> window;

    eventually ([&]
    {
        if (auto* display = XOpenDisplay (name.c_str()))
        {
            window = findWindow (display, DefaultRootWindow (display), title);
            XCloseDisplay (display);
        }

        return window.has_value();
    }, timeout);

    return window;
}

juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config/Orvo.settings");
}

namespace
{
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& home)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (settingsFileIn (home), options);
}
} // namespace

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values)
{
    settingsFileIn (home).getParentDirectory().createDirectory();
    auto settings = openSettings (home);

    for (const auto& [key, value] : values)
        settings->setValue (key, value);

    settings->saveIfNeeded();
}

juce::String readSetting (const juce::File& home, const juce::String& key)
{
    return openSettings (home)->getValue (key);
}

juce::MemoryBlock savedState (const juce::File& home)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (readSetting (home, "filterState"));
    return block;
}
} // namespace app_testing
