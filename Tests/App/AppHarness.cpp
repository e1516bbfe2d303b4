#include "AppHarness.h"

#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace app_testing
{
bool runTool (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& logFile)
{
    ChildProcess tool (arguments, environment, logFile);
    const auto status = tool.waitForExit (10s);
    return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}

std::optional<juce::String> toolOutput (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& folder)
{
    const auto output = folder.getNonexistentChildFile ("tool", ".out");
    const bool succeeded = runTool (arguments, environment, output);
    const auto text = output.loadFileAsString();
    output.deleteFile();
    return succeeded ? std::optional<juce::String> (text) : std::nullopt;
}

namespace
{
// D-Bus addresses take only a few characters as they are.
std::string dbusEscaped (const std::string& text)
{
    std::string escaped;
    for (const char c : text)
    {
        if (std::isalnum ((unsigned char) c) || std::string ("-_/.\\*").find (c) != std::string::npos)
            escaped += c;
        else
            escaped += juce::String::formatted ("%%%02x", (unsigned char) c).toStdString();
    }
    return escaped;
}
// Starts a program that reports something on its descriptor 3 once it is
// ready (Xvfb its display, dbus-daemon its address) and reads that line,
// waiting up to 10 s; empty when no whole line came.
std::optional<std::string> startAndReadReadyLine (std::optional<ChildProcess>& process, const std::vector<std::string>& arguments,
                                                  const Environment& environment, const juce::File& logFile)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return std::nullopt;

    process.emplace (arguments, environment, logFile, fds[1]);
    ::close (fds[1]);

    std::string line;
    pollfd readable { fds[0], POLLIN, 0 };
    char c = 0;

    while (::poll (&readable, 1, 10000) > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
        line += c;

    ::close (fds[0]);

    if (line.empty() || c != '\n')
        return std::nullopt;

    return line;
}
} // namespace

PipeWireStack::PipeWireStack (const juce::File& stackFolder, bool withSessionManager)
    : folder (stackFolder), sessionManager (withSessionManager)
{
    const auto runtime = folder.getChildFile ("run"), home = folder.getChildFile ("pipewire-home");
    runtime.createDirectory();
    home.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    environment = { { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                    { "HOME", home.getFullPathName().toStdString() },
                    { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
                    { "XDG_STATE_HOME", home.getChildFile (".local/state").getFullPathName().toStdString() } };

    // The bus prints its address once it listens.
    const auto address = startAndReadReadyLine (bus, { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
                                                       "--address=unix:path=" + dbusEscaped (runtime.getChildFile ("bus").getFullPathName().toStdString()) },
                                                environment, folder.getChildFile ("dbus.log"));

    if (address.has_value())
        environment["DBUS_SESSION_BUS_ADDRESS"] = *address;
}

PipeWireStack::~PipeWireStack()
{
    stop();
}

bool PipeWireStack::tool (const std::vector<std::string>& arguments)
{
    return runTool (arguments, environment, folder.getChildFile ("pipewire-tools.log"));
}

bool PipeWireStack::defaultsSet()
{
    const auto metadata = toolOutput ({ "pw-metadata", "0" }, environment, folder);
    return metadata.has_value() && metadata->contains ("\"orvo-sink\"") && metadata->contains ("\"orvo-source\"");
}

bool PipeWireStack::start()
{
    if (environment.count ("DBUS_SESSION_BUS_ADDRESS") == 0)
        return false;

    const auto socket = juce::File (environment["XDG_RUNTIME_DIR"]).getChildFile ("pipewire-0");
    server.emplace (std::vector<std::string> { "pipewire" }, environment, folder.getChildFile ("pipewire.log"));

    if (! eventually ([&] { return socket.exists() && tool ({ "pw-cli", "info", "0" }); }, 10s))
        return false;

    if (sessionManager)
        manager.emplace (std::vector<std::string> { "wireplumber" }, environment, folder.getChildFile ("wireplumber.log"));

    pulse.emplace (std::vector<std::string> { "pipewire-pulse" }, environment, folder.getChildFile ("pipewire-pulse.log"));

    for (const auto& [name, mediaClass] : { std::pair<std::string, std::string> { "orvo-sink", "Audio/Sink" },
                                            std::pair<std::string, std::string> { "orvo-source", "Audio/Source/Virtual" } })
    {
        if (! tool ({ "pw-cli", "create-node", "adapter",
                      "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=" + name
                          + " media.class=" + mediaClass + " object.linger=true audio.position=[FL FR] audio.rate=48000 }" }))
            return false;
    }

    if (! tool ({ "pw-metadata", "-n", "settings", "0", "clock.force-rate", "48000" })
        || ! tool ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", "1024" }))
        return false;

    return ! sessionManager || eventually ([&] { return defaultsSet(); }, 10s);
}

void PipeWireStack::stop()
{
    pulse.reset();
    manager.reset();
    server.reset();
}

VirtualDisplay::VirtualDisplay (const juce::File& displayFolder, Server kind)
    : folder (displayFolder)
{
    std::vector<std::string> arguments { "Xvfb", "-screen", "0", "1280x800x24" };

    if (kind == Server::xorg)
    {
        // Room for the largest screen a test sets; nothing from the machine's own configuration.
        const auto config = folder.getChildFile ("xorg.conf"), configFolder = folder.getChildFile ("xorg.conf.d");
        configFolder.createDirectory();
        config.replaceWithText ("Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
                                "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
                                "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  DefaultDepth 24\n"
                                "  SubSection \"Display\"\n    Depth 24\n    Virtual 3840 2400\n  EndSubSection\nEndSection\n");
        arguments = { "Xorg", "-config", config.getFullPathName().toStdString(), "-configdir", configFolder.getFullPathName().toStdString(),
                      "-logfile", folder.getChildFile ("xorg-server.log").getFullPathName().toStdString(), "-noreset", "-novtswitch", "-sharevts" };
    }

    arguments.insert (arguments.end(), { "-displayfd", "3", "-nolisten", "tcp" });

    // The server picks a free display and reports its number once it accepts clients.
    if (const auto number = startAndReadReadyLine (server, arguments, Environment {}, folder.getChildFile (kind == Server::xorg ? "xorg.log" : "xvfb.log")))
        name = ":" + *number;
}

VirtualDisplay::~VirtualDisplay()
{
    settingsDaemon.reset();
    server.reset();
}

bool VirtualDisplay::tool (const std::vector<std::string>& arguments) const
{
    return runTool (arguments, { { "DISPLAY", name } }, folder.getChildFile ("display-tools.log"));
}

bool VirtualDisplay::setScreen (int width, int height, double scale, juce::Rectangle<int> workArea)
{
    // A mode at 60 Hz with the least blanking the driver takes.
    const auto mode = "orvo-" + std::to_string (width) + "x" + std::to_string (height);
    const auto clockMHz = (width + 32) * (height + 3) * 60 / 1.0e6;
    const auto number = [] (auto value) { return juce::String (value).toStdString(); };

    if (! tool ({ "xrandr", "--newmode", mode, number (clockMHz), number (width), number (width + 8), number (width + 16), number (width + 32),
                  number (height), number (height + 1), number (height + 2), number (height + 3) }))
        tool ({ "xrandr", "--rmmode", mode }); // kept from an earlier screen of that size: it already exists

    tool ({ "xrandr", "--addmode", outputName, mode });

    if (! tool ({ "xrandr", "--output", outputName, "--mode", mode }))
        return false;

    // Toolkits read the scale from XSETTINGS; the daemon reads its file again on
    // SIGHUP, and logs each time it has published what it read.
    const auto settings = folder.getChildFile ("xsettingsd.conf"), log = folder.getChildFile ("xsettingsd.log");
    const auto wholeScale = std::floor (scale) == scale;
    settings.replaceWithText ((wholeScale ? "Gdk/WindowScalingFactor " + juce::String ((int) scale) + "\n" : juce::String())
                              + "Xft/DPI " + juce::String (juce::roundToInt (96 * 1024 * scale)) + "\n");

    const auto published = [&]
    {
        const auto text = log.loadFileAsString();
        const auto lines = juce::StringArray::fromLines (text);
        return text.contains ("Took ownership")
                 ? (int) std::count_if (lines.begin(), lines.end(), [] (const juce::String& line) { return line.contains ("Loaded"); })
                 : 0;
    };
    const auto before = published();

    if (settingsDaemon.has_value())
        settingsDaemon->signal (SIGHUP);
    else
        settingsDaemon.emplace (std::vector<std::string> { "xsettingsd", "-c", settings.getFullPathName().toStdString() },
                                Environment { { "DISPLAY", name } }, log);

    if (! eventually ([&] { return published() > before; }, 5s))
        return false;

    return tool ({ "xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                   number (workArea.getX()) + ", " + number (workArea.getY()) + ", " + number (workArea.getWidth()) + ", " + number (workArea.getHeight()) });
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
    // Windows come and go while the tree is read (Wine makes many); Xlib's
    // default handler would end this process on the first one that went.
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });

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

namespace
{
// The drag source's side of XDND (version 3, the one JUCE speaks), reduced to one file: enter, one
// position, the dragged data on request (text/uri-list), the drop, and the
// target's "finished".
class DragSource
{
public:
    DragSource (::Display* d, ::Window targetWindow, const juce::File& file)
        : display (d), target (targetWindow), uris ("file://" + file.getFullPathName().toStdString() + "\r\n")
    {
        source = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner (display, atom ("XdndSelection"), source, CurrentTime);
    }

    ~DragSource() { XDestroyWindow (display, source); }

    bool drop (int x, int y)
    {
        send ("XdndEnter", 3L << 24, (long) atom ("text/uri-list"));
        send ("XdndPosition", 0, ((long) x << 16) | y, CurrentTime, (long) atom ("XdndActionCopy"));

        bool accepted = false, served = false, dropped = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;

        while (std::chrono::steady_clock::now() < deadline)
        {
            if (XPending (display) == 0)
            {
                juce::Thread::sleep (10);
                continue;
            }

            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == SelectionRequest)
                served = serve (event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndStatus"))
                accepted = (event.xclient.data.l[1] & 1) != 0;
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndFinished"))
                return dropped && accepted;

            if (accepted && served && ! dropped)
            {
                send ("XdndDrop", 0, CurrentTime);
                dropped = true;
            }
        }

        return false;
    }

private:
    Atom atom (const char* name) const { return XInternAtom (display, name, False); }

    void send (const char* type, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = atom (type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) source;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);
    }

    bool serve (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;

        if (request.target == atom ("text/uri-list"))
        {
            XChangeProperty (display, request.requestor, request.property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
            reply.xselection.property = request.property;
        }

        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
        return reply.xselection.property != None;
    }

    ::Display* display;
    ::Window target, source = 0;
    std::string uris;
};
} // namespace

bool VirtualDisplay::dropFile (unsigned long window, int x, int y, const juce::File& file) const
{
    auto* display = XOpenDisplay (name.c_str());

    if (display == nullptr)
        return false;

    bool dropped = false;
    {
        DragSource source (display, (::Window) window, file);
        dropped = source.drop (x, y);
    }

    XCloseDisplay (display);
    return dropped;
}

bool setUbuntuDisplayScale (const juce::File& home, const std::string& output, double scale)
{
    // Ubuntu keeps it in eighths, per output, in a dconf keyfile compiled into the user's database.
    const auto keys = home.getChildFile ("dconf-keys");
    keys.createDirectory();
    keys.getChildFile ("scale").replaceWithText ("[com/ubuntu/user-interface]\nscale-factor={'" + juce::String (output) + "': "
                                                 + juce::String (juce::roundToInt (scale * 8.0)) + "}\n");
    const auto database = home.getChildFile (".config/dconf/user");
    database.getParentDirectory().createDirectory();
    const bool compiled = runTool ({ "dconf", "compile", database.getFullPathName().toStdString(), keys.getFullPathName().toStdString() },
                                   {}, home.getChildFile ("dconf.log"));
    keys.deleteRecursively();
    return compiled;
}

juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config/Orvo.settings");
}

namespace
{
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& home)
{
    return openSettingsFile (settingsFileIn (home));
}
} // namespace

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values)
{
    writeSettingsFile (settingsFileIn (home), values);
}

void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values)
{
    file.getParentDirectory().createDirectory();
    auto settings = openSettingsFile (file);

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
