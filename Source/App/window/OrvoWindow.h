#pragma once

#include "control/Controller.h"
#include "DeviceNotice.h"
#include "OptionsMenu.h"
#include "PlotViews.h"
#include "StandaloneWrapper.h"

#if JUCE_LINUX
 #include "QueuedXEvents.h"
#endif

namespace orvo::app
{
// JUCE's window, also the target of files dropped anywhere on it (the editor
// inside has no drop target of its own): a filter list Orvo makes sets every
// parameter at once; for one it can only approach, the fit's figures are shown
// and it is applied when the user agrees; one it cannot use changes nothing and
// says why in a message box. Its Options menu (OptionsMenu) holds JUCE's items
// and Orvo's, and its title says when B is on or the equaliser is bypassed.
class OrvoWindow final : public juce::StandaloneFilterWindow,
                         public juce::FileDragAndDropTarget,
                         private Controller::Listener
{
public:
    OrvoWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings);
    ~OrvoWindow() override;

    // The controller and the MIDI surface come once the processor runs, and go before it.
    void setSurfaces (Controller* controllerToUse, MidiSurface* midiToUse);

    // The remote page, when Orvo serves it: the Options menu shows its address.
    void setRemotePage (RemotePage* pageToShow) { optionsMenu.setRemotePage (pageToShow); }

    // Below 1 where the screen's work area is too small for the window: the
    // whole window, title bar and editor, is drawn smaller.
    float getDesktopScaleFactor() const override;

    // The top-left corner in the screen's logical pixels, whatever the scale.
    juce::Point<int> getPositionOnScreen() const;

    void showDeviceNotice (const juce::String& text);

    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    bool keyPressed (const juce::KeyPress& key) override;

private:
    void buttonClicked (juce::Button*) override;
    void controlChanged (const core::ControlReport& change) override;
    void showTitle();

    OptionsMenu::WindowActions menuActions();
    void showPlotViewsOnEditor();
    void fitOntoScreen();
    void placeDeviceNotice();

    Controller* controller = nullptr;
    PlotViews plotViews { pluginHolder->settings.get() };
    OptionsMenu optionsMenu { menuActions() };
    double fitScale = 1.0;
    DeviceNotice deviceNotice { [this]
    {
        pluginHolder->showAudioSettingsDialog();
    } };
   #if JUCE_LINUX
    QueuedXEvents queuedXEvents { *this };
   #endif
};
} // namespace orvo::app
