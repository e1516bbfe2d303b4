#pragma once

// An X server of the test's own (Xvfb or Xorg), found windows on it, files
// dropped on them, screenshots of it, and the desktop's display scale. Every
// process started here is stopped by its id when its owner goes out of scope.

#include "ChildProcess.h"
#include "Screenshot.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support
{
// An X server of the test's own. Xvfb is a bare screen: no RandR outputs, no
// work area, no scale. Xorg with the dummy video driver has them as desktops
// report them, set through setScreen.
class VirtualDisplay
{
public:
    enum class Server
    {
        xvfb,
        xorg
    };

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

    struct Window
    {
        unsigned long id = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The first viewable top-level window with this title, waiting up to the timeout.
    std::optional<Window> waitForWindow (const std::string& title, std::chrono::milliseconds timeout) const;

    // Drops a file onto a window as a file manager does (XDND), the pointer at
    // (x, y) on the screen; true once the window has taken the drop (XdndDrop.cpp).
    // With serverHeld, the drag starts after holding the X server that long, as
    // window managers and screen grabbers hold it.
    bool dropFile (unsigned long window, int x, int y, const juce::File& file, std::chrono::milliseconds serverHeld = {}) const;

    // The whole screen, as it is now (kept as screen.png in the folder).
    juce::Image screenshot() const;

private:
    bool tool (const std::vector<std::string>& arguments) const;

    juce::File folder;
    std::optional<ChildProcess> server, settingsDaemon;
    std::string name;
};

// Ubuntu's per-display scale in the dconf database under a home folder, where
// JUCE looks for a scale when XSETTINGS has none; true once written.
bool setUbuntuDisplayScale (const juce::File& home, const std::string& output, double scale);

} // namespace testing_support
