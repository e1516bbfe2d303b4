/*
 * Joins the standalone window to the controller, the Options menu, the plot views and files
 * dropped on it. The constructor attaches the plot views to the editor and then places the window
 * on the screen; setSurfaces connects the controller later and disconnects it when given null.
 * Menu clicks and keys go to OptionsMenu, while the controller's reports come back through
 * controlChanged to the title. fitScale is shared state: fitOntoScreen sets it, and the desktop
 * scale and the reported position follow from it.
 */
#include "OrvoAudioEditor.h"
#include "OrvoWindow.h"
#include "FilterListFile.h"
#include "AppTexts.h"
#include "WindowFit.h"
#include "WorkArea.h"

#include <optional>

namespace orvo::app
{
OrvoWindow::OrvoWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
    : StandaloneFilterWindow (title, backgroundColour, settings, false, {}, nullptr, {})
{
    // The call names Component because ResizableWindow's own version asserts in debug builds:
    // children are normally added to its content component.
    juce::Component::addChildComponent (deviceNotice);
    optionsMenu.setPlotViews (&plotViews);
    showPlotViewsOnEditor();
    // Runs here and not in the base constructor, where virtual calls would not yet reach this
    // class's getDesktopScaleFactor.
    fitOntoScreen();
}

OrvoWindow::~OrvoWindow()
{
    // Takes this window off the controller's listeners while its members still exist.
    setSurfaces (nullptr, nullptr);
}

void OrvoWindow::setSurfaces (Controller* controllerToUse, MidiSurface* midiToUse)
{
    // Leaves the old controller before the pointer changes. Given the same controller again, the
    // window is removed and added back, so it is not registered twice.
    if (controller != nullptr)
        controller->removeListener (*this);

    controller = controllerToUse;
    optionsMenu.setSurfaces (controllerToUse, midiToUse);
    plotViews.setController (controllerToUse);

    if (controller != nullptr)
        controller->addListener (*this);

    showTitle();
}

float OrvoWindow::getDesktopScaleFactor() const
{
    return juce::Desktop::getInstance().getGlobalScaleFactor() * (float) fitScale;
}

juce::Point<int> OrvoWindow::getPositionOnScreen() const
{
    // The component's position is in units that fitScale shrinks: at 0.8, (100, 50) is reported as
    // (80, 40).
    return (getPosition().toDouble() * fitScale).roundToInt();
}

void OrvoWindow::showDeviceNotice (const juce::String& text)
{
    deviceNotice.setText (text);
    placeDeviceNotice();
}

void OrvoWindow::resized()
{
    StandaloneFilterWindow::resized();
    placeDeviceNotice();
}

bool OrvoWindow::isInterestedInFileDrag (const juce::StringArray& files)
{
    // filesDropped reads only the first file, so a drag of several is refused as a whole.
    return files.size() == 1;
}

void OrvoWindow::filesDropped (const juce::StringArray& files, int, int)
{
    const juce::File file (files[0]);
    auto* processor = pluginHolder->processor.get();

    if (processor == nullptr)
        return;

    const auto list = plugin::readFilterList (file, true);

    if (! list.settings)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (texts::unusableFilterListTitle)
                                          .withMessage (texts::unusableFilterList (file.getFileName(), list.error))
                                          .withButton (texts::okButton),
                                      nullptr);
        return;
    }

    if (! list.fitted)
    {
        plugin::applyFilterList (*processor, *list.settings);
        return;
    }

    // The message box returns at once and the answer comes later, when the window may be gone:
    // hence the safe pointer, the copied settings and the second look at the processor.
    const juce::Component::SafePointer<OrvoWindow> window (this);
    // clang-format off
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (texts::fitFilterListTitle)
                                      .withMessage (texts::fitFilterList (file.getFileName(), list.error,
                                                                          juce::String (list.deviation.describe())))
                                      .withButton (texts::applyButton)
                                      .withButton (texts::cancelButton),
                                  [window, settings = *list.settings] (int button)
                                  {
                                      // Button 1 is Apply, the first one added; any other result
                                      // leaves the parameters as they are.
                                      if (button == 1 && window != nullptr && window->pluginHolder->processor != nullptr)
                                          plugin::applyFilterList (*window->pluginHolder->processor, settings);
                                  });
    // clang-format on
}

void OrvoWindow::buttonClicked (juce::Button*)
{
    optionsMenu.show();
}

bool OrvoWindow::keyPressed (const juce::KeyPress& key)
{
    return optionsMenu.keyPressed (key) || StandaloneFilterWindow::keyPressed (key);
}

void OrvoWindow::controlChanged (const core::ControlReport& change)
{
    // A report carries only what changed, so one with neither field leaves the title alone.
    if (change.activeSetting.has_value() || change.bypassed.has_value())
        showTitle();
}

void OrvoWindow::showTitle()
{
    const auto& model = controller != nullptr ? &controller->getModel() : nullptr;
    setName (texts::windowTitle (model != nullptr && model->getActiveSetting() == core::settingB,
                                 model != nullptr && model->isBypassed()));
}

// JUCE's wrapper centres the window on the whole screen, or puts it back
// where it was, whatever its size: it goes inside the work area instead,
// scaled down when it does not fit there.
void OrvoWindow::fitOntoScreen()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    std::optional<window_fit::Point> saved;

    if (auto* settings = pluginHolder->settings.get(); settings != nullptr && settings->containsKey ("windowX") && settings->containsKey ("windowY"))
        saved = window_fit::Point { (double) settings->getIntValue ("windowX"), (double) settings->getIntValue ("windowY") };

    // A saved position counts only when both coordinates are stored; it then picks the display, so
    // a window left on a second screen is fitted to that one.
    const auto* display = saved.has_value() ? displays.getDisplayForRect (juce::Rectangle<int> ((int) saved->x, (int) saved->y, getWidth(), getHeight()))
                                            : displays.getPrimaryDisplay();

    if (display == nullptr)
        return;

    auto area = display->userArea;

    // The work area can only shrink the display's area: 1080 high with a work area of 1040 gives
    // 1040. One that does not overlap this display is ignored.
    if (const auto workArea = findDesktopWorkArea())
        if (const auto inside = area.getIntersection (displays.physicalToLogical (*workArea)); ! inside.isEmpty())
            area = inside;

    const auto placement = window_fit::place (getWidth(), getHeight(),
                                              { (double) area.getX(), (double) area.getY(), (double) area.getWidth(), (double) area.getHeight() },
                                              saved);

    // fitScale starts at 1, so a window that fits at full size keeps its native window.
    if (placement.scale != fitScale)
    {
        // Set before addToDesktop, which reads it through getDesktopScaleFactor.
        fitScale = placement.scale;

        // The native window takes its scale when it is made.
        removeFromDesktop();
        addToDesktop();
    }

    setTopLeftPosition (placement.x, placement.y);
}

// JUCE's own items, and its reset, which makes a new editor.
OptionsMenu::WindowActions OrvoWindow::menuActions()
{
    return { [this] (int item)
    {
        handleMenuResult (item);
    },
             [this]
    {
        resetToDefaultState();
        // The old editor took its graph with it, so the plot views must be attached to the new
        // one.
        showPlotViewsOnEditor();
    } };
}

void OrvoWindow::showPlotViewsOnEditor()
{
    auto* processor = getAudioProcessor();

    // The cast of a null pointer is null, so a missing processor or editor ends here too.
    if (auto* editor = dynamic_cast<OrvoAudioEditor*> (processor != nullptr ? processor->getActiveEditor() : nullptr))
        plotViews.attachTo (&editor->getGraph());
}

void OrvoWindow::placeDeviceNotice()
{
    auto* processor = getAudioProcessor();

    // The free area is in the editor's coordinates and the notice is the window's child, so it is
    // converted.
    if (auto* editor = dynamic_cast<OrvoAudioEditor*> (processor != nullptr ? processor->getActiveEditor() : nullptr))
        deviceNotice.setBounds (getLocalArea (editor, editor->getFreeHeadingArea()));
}
} // namespace orvo::app
