/*
 * Builds the Options menu from what is there, shows it without waiting, and carries out the chosen
 * item. A choice in the menu and a key from menuKeys both reach handleResult as an item number, so
 * the two cannot differ in what they do. The controller, the MIDI surface, the remote page and the
 * plot views may each be null, and are tested before use. The menu, the questions and the file
 * chooser answer later, so their callbacks hold a weak reference to this object.
 */
#include "OptionsMenu.h"
#include "AppTexts.h"
#include "RemotePagePanel.h"

namespace orvo::app
{
namespace
{
// The Options menu's items after JUCE's own four, and the keys that do the same.
enum MenuItem
{
    // Numbers below undoItem belong to JUCE's items and are passed on by handleResult; this one is
    // handled here instead.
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
    spectrumItem,
    clearPeaksItem,
    bandsOnCurveItem,
    // Numbers start at 1, so 203 is recalling snapshot 3 and the bases themselves are no items.
    // Each range must stay below 100 entries or it runs into the next.
    storeSnapshotItem = 100, // + number
    recallSnapshotItem = 200, // + number
    applyCutItem = 300 // + number
};

struct MenuKey
{
    juce::KeyPress key;
    MenuItem item;
};

// The menu shows its key names from AppTexts.h, not from this table, so a key changed here must be
// changed there too. Redo has two keys.
const MenuKey menuKeys[] {
    { juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0), undoItem },
    { juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0), redoItem },
    { juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0), redoItem },
    { juce::KeyPress ('t', juce::ModifierKeys::commandModifier, 0), switchItem },
    { juce::KeyPress ('b', juce::ModifierKeys::commandModifier, 0), bypassItem },
    { juce::KeyPress ('e', juce::ModifierKeys::commandModifier, 0), spectrumItem },
    { juce::KeyPress ('g', juce::ModifierKeys::commandModifier, 0), bandsOnCurveItem },
};
} // namespace

OptionsMenu::OptionsMenu (WindowActions actionsToUse)
    : actions (std::move (actionsToUse))
{
}

// Borrowed, not owned: null, or another surface, must be set before one of them goes, because
// later callbacks use whatever is set here.
void OptionsMenu::setSurfaces (Controller* controllerToUse, MidiSurface* midiToUse)
{
    controller = controllerToUse;
    midi = midiToUse;
}

void OptionsMenu::show()
{
    // JUCE's own items first, as its wrapper lists them.
    juce::PopupMenu menu;
    // The numbers 1 to 3 go back unchanged to actions.juceItem.
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetItem, TRANS ("Reset to default state"));

    const auto item = [&] (int id, const juce::String& text, bool enabled, bool ticked, const char* key)
    {
        juce::PopupMenu::Item entry (text);
        entry.setID (id).setEnabled (enabled).setTicked (ticked);
        // Only shown beside the item; keyPressed is what acts on the key.
        entry.shortcutKeyDescription = key;
        menu.addItem (entry);
    };

    if (controller != nullptr)
    {
        const auto& model = controller->getModel();
        const bool onB = model.getActiveSetting() == core::settingB;

        menu.addSeparator();
        item (undoItem, texts::undoItem, model.canUndo(), false, texts::undoKey);
        item (redoItem, texts::redoItem, model.canRedo(), false, texts::redoKey);
        menu.addSeparator();
        // Names the setting it would switch to, which is the one not active now.
        item (switchItem, onB ? texts::switchToA : texts::switchToB, true, false, texts::switchKey);
        item (copyAToBItem, texts::copyAToB, true, false, "");
        item (copyBToAItem, texts::copyBToA, true, false, "");
        menu.addSeparator();
        item (bypassItem, texts::bypassItem, true, model.isBypassed(), texts::bypassKey);

        juce::PopupMenu snapshots;

        for (int number = 1; number <= core::numSnapshots; ++number)
            snapshots.addItem (storeSnapshotItem + number, texts::storeSnapshotItem (number));

        snapshots.addSeparator();

        // Recalling is offered only for snapshots that hold something, while storing is open for
        // each number.
        for (int number = 1; number <= core::numSnapshots; ++number)
            snapshots.addItem (recallSnapshotItem + number, texts::recallSnapshotItem (number), controller->hasSnapshot (number));

        menu.addSubMenu (texts::snapshotsMenu, snapshots);

        // Inside the controller's block because handleResult comes to the MIDI items only when
        // there is a controller.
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
        // The submenu stays, with one disabled line that says why there is nothing to choose.
        remote.addItem (remotePageShowItem, texts::remotePageOff, false);
    }

    menu.addSeparator();
    menu.addSubMenu (texts::remotePageMenu, remote);

    if (plotViews != nullptr)
    {
        menu.addSeparator();
        item (spectrumItem, texts::spectrumItem, true, plotViews->isSpectrumShown(), texts::spectrumKey);
        item (clearPeaksItem, texts::clearPeaksItem, plotViews->isSpectrumShown(), false, "");
        item (bandsOnCurveItem, texts::bandsOnCurveItem, true, plotViews->areBandsOnCurve(), texts::bandsOnCurveKey);
    }

    if (controller != nullptr)
    {
        // The proposals come as the reply to a query. A reply of another kind, or a report without
        // ringing, leaves this section out.
        const auto reply = controller->handle (core::request::QueryRinging {});

        if (const auto* report = std::get_if<core::ControlReport> (&reply); report != nullptr && report->ringing.has_value())
        {
            menu.addSeparator();
            menu.addItem (ringingItem, texts::ringingItem, true, report->ringing->armed);
            int number = 0;

            for (const auto& cut : report->ringing->proposals)
            {
                // Cuts without a band are listed but disabled, and still counted, so that the
                // number in ApplyCut is the cut's place among the proposals, starting at 1.
                ++number;
                menu.addItem (applyCutItem + number, texts::applyCutItem (number, (float) cut.ring.frequencyHz, cut.band, cut.settings.gain, cut.settings.q),
                              cut.band.has_value());
            }
        }
    }

    // showMenuAsync returns at once, and this object may be gone by the time the user chooses.
    const juce::WeakReference<OptionsMenu> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options(), [self] (int result)
    {
        // 0 means that the menu was dismissed without a choice.
        if (self != nullptr && result != 0)
            self->handleResult (result);
    });
}

void OptionsMenu::handleResult (int result)
{
    if (result == resetItem)
    {
        // JUCE's reset replaces the processor: the controller lets go of it first.
        if (controller != nullptr)
            controller->processorWillChange();

        actions.resetToDefaultState();

        // Read again after the reset, not remembered from before it, so that the controller told
        // is the one set now.
        if (controller != nullptr)
            controller->processorChanged();

        return;
    }

    // The reset item is also below undoItem and has to be handled before this.
    if (result < undoItem)
        return actions.juceItem (result);

    // The remote page and the plot views come before the test for a controller, since their items
    // work without one. A number that is not theirs falls through to the next group.
    if (remotePage != nullptr)
    {
        switch (result)
        {
            case remotePageShowItem:     return RemotePagePanel::show (remotePage->getUrls());
            // When the page has several addresses the first is opened.
            case remotePageOpenItem:     juce::URL (remotePage->getUrls()[0]).launchInDefaultBrowser(); return;
            case remotePageNewTokenItem: return replaceRemoteToken();
            default:                     break;
        }
    }

    if (plotViews != nullptr)
    {
        switch (result)
        {
            // Turned round from the state at the moment of the choice, not from the tick the menu
            // was built with.
            case spectrumItem:     return plotViews->showSpectrum (! plotViews->isSpectrumShown());
            case clearPeaksItem:   return plotViews->clearPeaks();
            case bandsOnCurveItem: return plotViews->putBandsOnCurve (! plotViews->areBandsOnCurve());
            default:               break;
        }
    }

    if (controller == nullptr)
        return;

    const bool onB = controller->getModel().getActiveSetting() == core::settingB;

    switch (result)
    {
        case undoItem:     return request (core::request::Undo {});
        case redoItem:     return request (core::request::Redo {});
        case switchItem:   return request (core::request::SwitchAb { onB ? core::settingA : core::settingB });
        // The request names the setting copied to: A to B carries B.
        case copyAToBItem: return request (core::request::CopyAb { core::settingB });
        case copyBToAItem: return request (core::request::CopyAb { core::settingA });
        case bypassItem:   return request (core::request::SetBypass { ! controller->getModel().isBypassed() });
        case ringingItem:  return request (core::request::ArmRinging { ! controller->isRingingArmed() });
        // Learning for the next control moved in the window; clearing every binding.
        case midiLearnItem:  return request (core::request::MidiLearn {});
        case midiClearItem:  return request (core::request::MidiClear {});
        case midiImportItem: return chooseMidiMapFile (true);
        case midiExportItem: return chooseMidiMapFile (false);
        default:             break;
    }

    // From the highest base down: 302 is cut 2. Tested the other way round, it would be above
    // storeSnapshotItem and taken for snapshot 202.
    if (result > applyCutItem)
        request (core::request::ApplyCut { result - applyCutItem });
    else if (result > recallSnapshotItem)
        request (core::request::RecallSnapshot { result - recallSnapshotItem });
    else if (result > storeSnapshotItem)
        storeSnapshot (result - storeSnapshotItem);
}

// Storing over a snapshot that holds settings asks first.
void OptionsMenu::storeSnapshot (int number)
{
    // Needs a controller; handleResult has tested for it. An empty snapshot has nothing to lose
    // and is stored at once.
    if (! controller->hasSnapshot (number))
        return request (core::request::StoreSnapshot { number });

    const juce::WeakReference<OptionsMenu> self (this);
    // clang-format off
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (texts::replaceSnapshotTitle)
                                      .withMessage (texts::replaceSnapshot (number))
                                      .withButton (texts::replaceButton)
                                      .withButton (texts::cancelButton),
                                  [self, number] (int button)
                                  {
                                      // Only the replace button, 1, stores. The controller is
                                      // tested again because it may have been set to null while
                                      // the question was open.
                                      if (button == 1 && self != nullptr && self->controller != nullptr)
                                          self->request (core::request::StoreSnapshot { number });
                                  });
    // clang-format on
}

// Every page open loses access: asks first.
void OptionsMenu::replaceRemoteToken()
{
    const juce::WeakReference<OptionsMenu> self (this);
    // clang-format off
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (texts::newTokenTitle)
                                      .withMessage (texts::newTokenMessage)
                                      .withButton (texts::newTokenButton)
                                      .withButton (texts::cancelButton),
                                  [self] (int button)
                                  {
                                      // The page is looked up again at the answer, as it may have
                                      // been switched off while the question was open.
                                      if (button == 1 && self != nullptr && self->remotePage != nullptr)
                                          self->remotePage->replaceToken();
                                  });
    // clang-format on
}

// The controller must be set: callers test for it first. The reply is not used.
void OptionsMenu::request (const core::ControlRequest& request)
{
    controller->handle (request);
}

void OptionsMenu::chooseMidiMapFile (bool forImport)
{
    if (midi == nullptr)
        return;

    const auto title = forImport ? texts::midiImportItem : texts::midiExportItem;
    // Kept as a member because the chooser must live until its callback has run; a local one would
    // be destroyed on return and close the dialog. The title is the menu text without its dots, as
    // "Load..." becomes "Load".
    midiMapChooser = std::make_unique<juce::FileChooser> (juce::String (title).upToLastOccurrenceOf ("...", false, false),
                                                          juce::File::getSpecialLocation (juce::File::userHomeDirectory), texts::midiMapFiles);
    const auto chooserFlags = juce::FileBrowserComponent::canSelectFiles
                              | (forImport ? juce::FileBrowserComponent::openMode : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting);
    const juce::WeakReference<OptionsMenu> self (this);

    midiMapChooser->launchAsync (chooserFlags, [self, forImport] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        // An empty file means that the dialog was cancelled, which needs no message.
        if (self == nullptr || self->midi == nullptr || file == juce::File())
            return;

        // importMap gives a Result with its reason, exportMap only yes or no; the latter is turned
        // into a Result so that one message serves both.
        const auto done = forImport ? self->midi->importMap (file)
                                    : (self->midi->exportMap (file) ? juce::Result::ok() : juce::Result::fail ("it cannot be written"));

        if (done.failed())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (forImport ? texts::midiImportItem : texts::midiExportItem)
                                              .withMessage (texts::cannotReadMidiMap (file.getFullPathName(), done.getErrorMessage()))
                                              .withButton (texts::okButton),
                                          nullptr);
    });
}

// Does what the menu item would do. A key from the table counts as used even when handleResult
// finds nothing to act on, for instance without a controller; others are left to the rest of the
// window.
bool OptionsMenu::keyPressed (const juce::KeyPress& key)
{
    for (const auto& [menuKey, item] : menuKeys)
    {
        if (key == menuKey)
        {
            handleResult (item);
            return true;
        }
    }

    return false;
}

} // namespace orvo::app
