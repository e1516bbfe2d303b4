#pragma once

// Runs the real desktop application the way a user does: its own virtual X
// display, its own home folder (and so its own settings file), optionally a
// JACK server on the dummy backend or a PipeWire stack. Every process started
// here is stopped by its id when its owner goes out of scope, whatever
// happened in between.

#include "ChildProcess.h"
#include "JackLoop.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>
#include <vector>

namespace app_testing
{
using namespace testing_support;

// Runs a short tool (xdotool, import) to its end.
bool runTool (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& logFile);

// Runs a short tool to its end and returns what it printed, if it succeeded.
std::optional<juce::String> toolOutput (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& folder);

// An X server of the test's own. Xvfb is a bare screen: no RandR outputs, no
// work area, no scale. Xorg with the dummy video driver has them as desktops
// report them, set through setScreen.
class VirtualDisplay
{
public:
    enum class Server { xvfb, xorg };

    explicit VirtualDisplay (const juce::File& folder, Server server = Server::xvfb);
    ~VirtualDisplay();

    // Xorg only: the screen's size in physical pixels, the scale the desktop
    // reports, and the work area a window manager publishes (_NET_WORKAREA,
    // physical pixels). True once all three are set. A whole scale goes to
    // XSETTINGS as GNOME's and other desktops publish it; XSETTINGS has no
    // fractional one, which a session gives through its own settings
    // (setUbuntuDisplayScale).
    bool setScreen (int width, int height, double scale, juce::Rectangle<int> workArea);

    // The one output every screen of setScreen is on.
    static constexpr auto outputName = "DUMMY0";

    bool ready() const noexcept { return ! name.empty(); }
    const std::string& getName() const noexcept { return name; }

    struct Window { unsigned long id = 0; int x = 0, y = 0, width = 0, height = 0; };

    // The first viewable top-level window with this title, waiting up to the timeout.
    std::optional<Window> waitForWindow (const std::string& title, std::chrono::milliseconds timeout) const;

    // Drops a file onto a window as a file manager does (XDND), the pointer at
    // (x, y) on the screen; true once the window has taken the drop.
    bool dropFile (unsigned long window, int x, int y, const juce::File& file) const;

private:
    bool tool (const std::vector<std::string>& arguments) const;

    juce::File folder;
    std::optional<ChildProcess> server, settingsDaemon;
    std::string name;
};

// PipeWire as a desktop runs it (the server, its session manager WirePlumber
// unless left out, its PulseAudio service) on a private runtime folder, home
// and session bus, with two virtual devices at 48 kHz that WirePlumber makes
// the defaults: the sink "orvo-sink" and the source "orvo-source". The graph
// runs at a fixed quantum of 1024 frames: smaller ones drop periods on a
// loaded machine even without the application in the path.
class PipeWireStack
{
public:
    PipeWireStack (const juce::File& folder, bool withSessionManager);
    ~PipeWireStack();

    // Starts the server processes and the devices; true once clients can use them.
    bool start();
    // Stops the server processes; the session bus stays.
    void stop();

    // What a client needs to reach this server (runtime folder, session bus).
    const Environment& getEnvironment() const noexcept { return environment; }

private:
    bool tool (const std::vector<std::string>& arguments);
    bool defaultsSet();

    juce::File folder;
    bool sessionManager;
    Environment environment;
    std::optional<ChildProcess> bus, server, manager, pulse;
};

// Ubuntu's per-display scale in the dconf database under a home folder, where
// JUCE looks for a scale when XSETTINGS has none; true once written.
bool setUbuntuDisplayScale (const juce::File& home, const std::string& output, double scale);

// The settings file the application keeps under a home folder.
juce::File settingsFileIn (const juce::File& home);

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values);
void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values);
juce::String readSetting (const juce::File& home, const juce::String& key);

// The state block the settings file holds under "filterState" (empty if none).
juce::MemoryBlock savedState (const juce::File& home);

} // namespace app_testing
