#include "OrvoAudioEditor.h"
#include "OrvoWindow.h"
#include "FilterListFile.h"
#include "RemotePagePanel.h"
#include "AppTexts.h"
#include "WindowFit.h"
#include "WorkArea.h"

#include <optional>

namespace orvo::app
{
OrvoWindow::OrvoWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
    : StandaloneFilterWindow (title, backgroundColour, settings, false, {}, nullptr, {})
{
    juce::Component::addChildComponent (deviceNotice);
    fitOntoScreen();
}

OrvoWindow::~OrvoWindow()
{
    setSurfaces (nullptr, nullptr);
}

void OrvoWindow::setSurfaces (Controller* controllerToUse, MidiSurface* midiToUse)
{
    if (controller != nullptr)
        controller->removeListener (*this);

    controller = controllerToUse;
    midi = midiToUse;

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
                                      if (button == 1 && window != nullptr && window->pluginHolder->processor != nullptr)
                                          plugin::applyFilterList (*window->pluginHolder->processor, settings);
                                  });
    // clang-format on
}

namespace
{
// The Options menu's items after JUCE's own four, and the keys that do the same.
enum MenuItem
{
    resetItem = 4,
    undoItem = 10,
    redoItem,
    switchItem,
    copyAToBItem,
    copyBToAItem,
    bypassItem,
    remotePageShowItem,
    remotePageOpenItem,
    remotePageNewTokenItem,
    midiLearnItem,
    midiClearItem,
    midiImportItem,
    midiExportItem,
    ringingItem,
    storeSnapshotItem = 100, // + number
    recallSnapshotItem = 200, // + number
    applyCutItem = 300 // + number
};

struct MenuKey
{
    juce::KeyPress key;
    MenuItem item;
};

const MenuKey menuKeys[] {
    { juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0), undoItem },
    { juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0), redoItem },
    { juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0), redoItem },
    { juce::KeyPress ('t', juce::ModifierKeys::commandModifier, 0), switchItem },
    { juce::KeyPress ('b', juce::ModifierKeys::commandModifier, 0), bypassItem },
};
} // namespace

void OrvoWindow::buttonClicked (juce::Button*)
{
    // JUCE's own items first, as its wrapper lists them.
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetItem, TRANS ("Reset to default state"));

    if (controller != nullptr)
    {
        const auto& model = controller->getModel();
        const bool onB = model.getActiveSetting() == core::settingB;
        const auto item = [&] (int id, const juce::String& text, bool enabled, bool ticked, const char* key)
        {
            juce::PopupMenu::Item entry (text);
            entry.setID (id).setEnabled (enabled).setTicked (ticked);
            entry.shortcutKeyDescription = key;
            menu.addItem (entry);
        };

        menu.addSeparator();
        item (undoItem, texts::undoItem, model.canUndo(), false, texts::undoKey);
        item (redoItem, texts::redoItem, model.canRedo(), false, texts::redoKey);
        menu.addSeparator();
        item (switchItem, onB ? texts::switchToA : texts::switchToB, true, false, texts::switchKey);
        item (copyAToBItem, texts::copyAToB, true, false, "");
        item (copyBToAItem, texts::copyBToA, true, false, "");
        menu.addSeparator();
        item (bypassItem, texts::bypassItem, true, model.isBypassed(), texts::bypassKey);

        juce::PopupMenu snapshots;

        for (int number = 1; number <= core::numSnapshots; ++number)
            snapshots.addItem (storeSnapshotItem + number, texts::storeSnapshotItem (number));

        snapshots.addSeparator();

        for (int number = 1; number <= core::numSnapshots; ++number)
            snapshots.addItem (recallSnapshotItem + number, texts::recallSnapshotItem (number), controller->hasSnapshot (number));

        menu.addSubMenu (texts::snapshotsMenu, snapshots);

        if (midi != nullptr)
        {
            menu.addSeparator();
            item (midiLearnItem, texts::midiLearnItem, true, false, "");
            item (midiClearItem, texts::midiClearItem, true, false, "");
            item (midiImportItem, texts::midiImportItem, true, false, "");
            item (midiExportItem, texts::midiExportItem, true, false, "");
        }
    }

    juce::PopupMenu remote;

    if (remotePage != nullptr)
    {
        remote.addItem (remotePageShowItem, texts::remotePageShow);
        remote.addItem (remotePageOpenItem, texts::remotePageOpen);
        remote.addItem (remotePageNewTokenItem, texts::remotePageNewToken);
    }
    else
    {
        remote.addItem (remotePageShowItem, texts::remotePageOff, false);
    }

    menu.addSeparator();
    menu.addSubMenu (texts::remotePageMenu, remote);

    if (controller != nullptr)
    {
        const auto reply = controller->handle (core::requestOf (core::ControlRequest::Kind::queryRinging));

        if (const auto* report = std::get_if<core::ControlReport> (&reply); report != nullptr && report->ringing.has_value())
        {
            menu.addSeparator();
            menu.addItem (ringingItem, texts::ringingItem, true, report->ringing->armed);
            int number = 0;

            for (const auto& cut : report->ringing->proposals)
            {
                ++number;
                menu.addItem (applyCutItem + number, texts::applyCutItem (number, (float) cut.ring.frequencyHz, cut.band, cut.settings.gain, cut.settings.q),
                              cut.band.has_value());
            }
        }
    }

    const juce::Component::SafePointer<OrvoWindow> window (this);
    menu.showMenuAsync (juce::PopupMenu::Options(), [window] (int result)
    {
        if (window != nullptr && result != 0)
            window->handleOrvoMenuResult (result);
    });
}

void OrvoWindow::handleOrvoMenuResult (int result)
{
    using Kind = core::ControlRequest::Kind;

    if (result == resetItem && controller != nullptr)
    {
        // JUCE's reset replaces the processor: the controller lets go of it first.
        controller->processorWillChange();
        resetToDefaultState();
        controller->processorChanged();
        return;
    }

    if (result < undoItem)
        return handleMenuResult (result);

    if (remotePage != nullptr)
    {
        switch (result)
        {
            case remotePageShowItem:     return RemotePagePanel::show (remotePage->getUrls());
            case remotePageOpenItem:     juce::URL (remotePage->getUrls()[0]).launchInDefaultBrowser(); return;
            case remotePageNewTokenItem: return replaceRemoteToken();
            default:                     break;
        }
    }

    if (controller == nullptr)
        return;

    const bool onB = controller->getModel().getActiveSetting() == core::settingB;

    switch (result)
    {
        case undoItem:     return request (Kind::undo);
        case redoItem:     return request (Kind::redo);
        case switchItem:   return request (Kind::switchAb, onB ? core::settingA : core::settingB);
        case copyAToBItem: return request (Kind::copyAb, core::settingB);
        case copyBToAItem: return request (Kind::copyAb, core::settingA);
        case bypassItem:   return request (Kind::setBypass, controller->getModel().isBypassed() ? 0 : 1);
        case ringingItem:  return request (Kind::armRinging, controller->isRingingArmed() ? 0 : 1);
        // Learning for the next control moved in the window; clearing every binding.
        case midiLearnItem:  return request (Kind::midiLearn);
        case midiClearItem:  return request (Kind::midiClear);
        case midiImportItem: return chooseMidiMapFile (true);
        case midiExportItem: return chooseMidiMapFile (false);
        default:             break;
    }

    if (result > applyCutItem)
        request (Kind::applyCut, result - applyCutItem);
    else if (result > recallSnapshotItem)
        request (Kind::recallSnapshot, result - recallSnapshotItem);
    else if (result > storeSnapshotItem)
        storeSnapshot (result - storeSnapshotItem);
}

// Storing over a snapshot that holds settings asks first.
void OrvoWindow::storeSnapshot (int number)
{
    if (! controller->hasSnapshot (number))
        return request (core::ControlRequest::Kind::storeSnapshot, number);

    const juce::Component::SafePointer<OrvoWindow> window (this);
    // clang-format off
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (texts::replaceSnapshotTitle)
                                      .withMessage (texts::replaceSnapshot (number))
                                      .withButton (texts::replaceButton)
                                      .withButton (texts::cancelButton),
                                  [window, number] (int button)
                                  {
                                      if (button == 1 && window != nullptr && window->controller != nullptr)
                                          window->request (core::ControlRequest::Kind::storeSnapshot, number);
                                  });
    // clang-format on
}

// Every page open loses access: asks first.
void OrvoWindow::replaceRemoteToken()
{
    const juce::Component::SafePointer<OrvoWindow> window (this);
    // clang-format off
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (texts::newTokenTitle)
                                      .withMessage (texts::newTokenMessage)
                                      .withButton (texts::newTokenButton)
                                      .withButton (texts::cancelButton),
                                  [window] (int button)
                                  {
                                      if (button == 1 && window != nullptr && window->remotePage != nullptr)
                                          window->remotePage->replaceToken();
                                  });
    // clang-format on
}

void OrvoWindow::request (core::ControlRequest::Kind kind, int number)
{
    core::ControlRequest request;
    request.kind = kind;
    request.number = number;
    controller->handle (request);
}

void OrvoWindow::chooseMidiMapFile (bool forImport)
{
    if (midi == nullptr)
        return;

    const auto title = forImport ? texts::midiImportItem : texts::midiExportItem;
    midiMapChooser = std::make_unique<juce::FileChooser> (juce::String (title).upToLastOccurrenceOf ("...", false, false),
                                                          juce::File::getSpecialLocation (juce::File::userHomeDirectory), texts::midiMapFiles);
    const auto chooserFlags = juce::FileBrowserComponent::canSelectFiles
                              | (forImport ? juce::FileBrowserComponent::openMode : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting);
    const juce::Component::SafePointer<OrvoWindow> window (this);

    midiMapChooser->launchAsync (chooserFlags, [window, forImport] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        if (window == nullptr || window->midi == nullptr || file == juce::File())
            return;

        const auto done = forImport ? window->midi->importMap (file)
                                    : (window->midi->exportMap (file) ? juce::Result::ok() : juce::Result::fail ("it cannot be written"));

        if (done.failed())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (forImport ? texts::midiImportItem : texts::midiExportItem)
                                              .withMessage (texts::cannotReadMidiMap (file.getFullPathName(), done.getErrorMessage()))
                                              .withButton (texts::okButton),
                                          nullptr);
    });
}

bool OrvoWindow::keyPressed (const juce::KeyPress& key)
{
    for (const auto& [menuKey, item] : menuKeys)
    {
        if (key == menuKey)
        {
            handleOrvoMenuResult (item);
            return true;
        }
    }

    return StandaloneFilterWindow::keyPressed (key);
}

void OrvoWindow::controlChanged (const core::ControlReport& change)
{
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

    const auto* display = saved.has_value() ? displays.getDisplayForRect (juce::Rectangle<int> ((int) saved->x, (int) saved->y, getWidth(), getHeight()))
                                            : displays.getPrimaryDisplay();

    if (display == nullptr)
        return;

    auto area = display->userArea;

    if (const auto workArea = findDesktopWorkArea())
        if (const auto inside = area.getIntersection (displays.physicalToLogical (*workArea)); ! inside.isEmpty())
            area = inside;

    const auto placement = window_fit::place (getWidth(), getHeight(),
                                              { (double) area.getX(), (double) area.getY(), (double) area.getWidth(), (double) area.getHeight() },
                                              saved);

    if (placement.scale != fitScale)
    {
        fitScale = placement.scale;

        // The native window takes its scale when it is made.
        removeFromDesktop();
        addToDesktop();
    }

    setTopLeftPosition (placement.x, placement.y);
}

void OrvoWindow::placeDeviceNotice()
{
    auto* processor = getAudioProcessor();

    if (auto* editor = dynamic_cast<OrvoAudioEditor*> (processor != nullptr ? processor->getActiveEditor() : nullptr))
        deviceNotice.setBounds (getLocalArea (editor, editor->getFreeHeadingArea()));
}
} // namespace orvo::app
