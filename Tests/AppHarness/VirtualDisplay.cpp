#include "VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

namespace testing_support
{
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
    return runProgram (arguments, RunOptions { { { "DISPLAY", name } }, ChildProcess::Output::both, 10s, folder.getChildFile ("display-tools.log") }).succeeded();
}

bool VirtualDisplay::setScreen (int width, int height, double scale, juce::Rectangle<int> workArea)
{
    // A mode at 60 Hz with the least blanking the driver takes.
    const auto mode = "orvo-" + std::to_string (width) + "x" + std::to_string (height);
    const auto clockMHz = (width + 32) * (height + 3) * 60 / 1.0e6;
    const auto number = [] (auto value)
    {
        return juce::String (value).toStdString();
    };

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
                   ? (int) std::count_if (lines.begin(), lines.end(), [] (const juce::String& line)
        {
            return line.contains ("Loaded");
        })
                   : 0;
    };
    const auto before = published();

    if (settingsDaemon.has_value())
        settingsDaemon->signal (SIGHUP);
    else
        settingsDaemon.emplace (std::vector<std::string> { "xsettingsd", "-c", settings.getFullPathName().toStdString() },
                                Environment { { "DISPLAY", name } }, log);

    if (! eventually ([&]
    {
        return published() > before;
    }, 5s))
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
    XSetErrorHandler ([] (::Display*, XErrorEvent*)
    {
        return 0;
    });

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

juce::Image VirtualDisplay::screenshot() const
{
    return takeScreenshot (folder.getChildFile ("screen.png"), { { "DISPLAY", name } });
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
    const bool compiled = runProgram ({ "dconf", "compile", database.getFullPathName().toStdString(), keys.getFullPathName().toStdString() },
                                      RunOptions { {}, ChildProcess::Output::both, 10s, home.getChildFile ("dconf.log") })
                              .succeeded();
    keys.deleteRecursively();
    return compiled;
}
} // namespace testing_support
