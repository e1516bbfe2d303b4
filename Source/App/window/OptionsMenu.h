#pragma once

#include "control/Controller.h"
#include "PlotViews.h"
#include "surfaces/midi/MidiSurface.h"
#include "surfaces/web/RemotePage.h"

#include <functional>

namespace orvo::app
{
// The window's Options menu: JUCE's own four items, then Orvo's (undo, A/B,
// bypass, snapshots, MIDI learning and maps, the remote page, what the plot
// shows, the ringing finder and its cuts), and the keys that do the same. Orvo's items reach the
// controller and the surfaces; JUCE's go back to the window.
class OptionsMenu final
{
public:
    struct WindowActions
    {
        // JUCE's settings, save and load items, by their number in its menu (1 to 3).
        std::function<void (int)> juceItem;
        std::function<void()> resetToDefaultState;
    };

    explicit OptionsMenu (WindowActions actionsToUse);

    // Each may be none: the menu shows what there is.
    void setSurfaces (Controller* controllerToUse, MidiSurface* midiToUse);
    void setRemotePage (RemotePage* pageToUse) { remotePage = pageToUse; }
    void setPlotViews (PlotViews* viewsToUse) { plotViews = viewsToUse; }

    void show();
    // True when the key is one of the menu's.
    bool keyPressed (const juce::KeyPress& key);

private:
    void handleResult (int result);
    void request (const core::ControlRequest& request);
    void storeSnapshot (int number);
    void replaceRemoteToken();
    void chooseMidiMapFile (bool forImport);

    const WindowActions actions;
    Controller* controller = nullptr;
    MidiSurface* midi = nullptr;
    RemotePage* remotePage = nullptr;
    PlotViews* plotViews = nullptr;
    std::unique_ptr<juce::FileChooser> midiMapChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OptionsMenu)
    JUCE_DECLARE_NON_COPYABLE (OptionsMenu)
};
} // namespace orvo::app
