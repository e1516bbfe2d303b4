/*
 * Shows one web address at a time in a dialog: as text, with a button for the browser and, when
 * the build has a QR library, as a code painted module by module. Every address goes through
 * showUrl(), which fills the text, the list and the modules together; paint() and resized() only
 * read the modules. The constructor calls it before choosing a height, since that depends on there
 * being a code.
 */
#include "RemotePagePanel.h"
#include "AppTexts.h"

#if ORVO_QR_CODE
 #include <qrcodegen.hpp>
#endif

namespace orvo::app
{
namespace
{
constexpr int margin = 16, codeSide = 320, rowHeight = 28;
// The white border a scanner needs around the code, in modules.
constexpr int quietZone = 4;
} // namespace

RemotePagePanel::RemotePagePanel (const juce::StringArray& urls)
{
    help.setText (texts::remotePageHelp, juce::dontSendNotification);
    help.setJustificationType (juce::Justification::topLeft);
    help.setColour (juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible (help);

    // Ids start from 1 because a ComboBox keeps 0 for nothing selected.
    choice.addItemList (urls, 1);
    choice.onChange = [this]
    {
        showUrl (choice.getText());
    };
    addChildComponent (choice);
    choice.setVisible (urls.size() > 1);

    address.setReadOnly (true);
    address.setCaretVisible (true);
    addAndMakeVisible (address);

    open.setButtonText (texts::remotePageOpen);
    open.onClick = [this]
    {
        juce::URL (address.getText()).launchInDefaultBrowser();
    };
    addAndMakeVisible (open);

    close.setButtonText (texts::closeButton);
    close.onClick = [this]
    {
        // Ends the modal state launchAsync() began, which deletes the dialog and with it the panel
        // it owns.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
    };
    addAndMakeVisible (close);

    showUrl (urls[0]);
    // setSize() runs resized(), which reads the modules and the list's visibility, so both must be
    // settled by now.
    const int codeHeight = modules.empty() ? 0 : codeSide + margin;
    const int choiceHeight = choice.isVisible() ? rowHeight + margin / 2 : 0;
    setSize (codeSide + 2 * margin + 120, codeHeight + choiceHeight + 5 * rowHeight + 3 * margin);
}

void RemotePagePanel::show (const juce::StringArray& urls)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (new RemotePagePanel (urls));
    options.dialogTitle = texts::remotePageTitle;
    options.dialogBackgroundColour = juce::Colours::white;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

void RemotePagePanel::showUrl (const juce::String& url)
{
    address.setText (url, false);
    // Without a notification, or the change would come back through onChange into this method.
    choice.setText (url, juce::dontSendNotification);
    modules.clear();

   #if ORVO_QR_CODE
    const auto code = qrcodegen::QrCode::encodeText (url.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM);

    for (int y = 0; y < code.getSize(); ++y)
    {
        auto& row = modules.emplace_back();

        for (int x = 0; x < code.getSize(); ++x)
            row.push_back (code.getModule (x, y));
    }
   #endif

    repaint();
}

juce::Rectangle<int> RemotePagePanel::codeArea() const
{
    return { (getWidth() - codeSide) / 2, margin, codeSide, codeSide };
}

void RemotePagePanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);

    if (modules.empty())
        return;

    const auto area = codeArea().toFloat();
    // The quiet zone counts on both sides: a code of 25 modules is drawn 33 wide, so each module
    // is 320 / 33, about 9.7 pixels.
    const auto module = area.getWidth() / (float) (modules.size() + 2 * quietZone);
    g.setColour (juce::Colours::black);

    // Module sizes are rarely whole pixels, so each square grows by 0.01 a side to overlap its
    // neighbours and leave no pale seams.
    for (size_t y = 0; y < modules.size(); ++y)
        for (size_t x = 0; x < modules[y].size(); ++x)
            if (modules[y][x])
                g.fillRect (juce::Rectangle<float> (area.getX() + module * (float) (x + quietZone), area.getY() + module * (float) (y + quietZone),
                                                    module, module)
                                .expanded (0.01f));
}

void RemotePagePanel::resized()
{
    auto area = getLocalBounds().reduced (margin);

    // Having a code depends on the build and not on the address, so a new address needs a repaint
    // but no new layout.
    if (! modules.empty())
        area.removeFromTop (codeSide + margin);

    help.setBounds (area.removeFromTop (3 * rowHeight));
    area.removeFromTop (margin / 2);

    if (choice.isVisible())
    {
        choice.setBounds (area.removeFromTop (rowHeight));
        area.removeFromTop (margin / 2);
    }

    address.setBounds (area.removeFromTop (rowHeight));
    area.removeFromTop (margin);
    auto buttons = area.removeFromTop (rowHeight);
    close.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (margin / 2);
    open.setBounds (buttons.removeFromRight (160));
}
} // namespace orvo::app
