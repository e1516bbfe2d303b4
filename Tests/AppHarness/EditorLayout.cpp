#include "EditorLayout.h"
#include "ComponentSearch.h"
#include "OrvoAudioEditor.h"

#include <cstdlib>

namespace testing_support
{
EditorLayout::EditorLayout()
{
    OrvoAudioProcessor processor;
    OrvoAudioEditor editor (processor);
    editor.setSize (OrvoAudioEditor::defaultWidth, OrvoAudioEditor::defaultHeight);

    width = editor.getWidth();
    height = editor.getHeight();
    freeHeading = editor.getFreeHeadingArea();

    if (auto* label = findByName (editor, "Orvo title"))
        title = label->getBounds();

    for (auto* child : editor.getChildren())
        if (dynamic_cast<tavrin::ResponseGraph*> (child) != nullptr)
            graph = child->getBounds();

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (auto* control = findById (editor, ranged->getParameterID()))
                controls[ranged->getParameterID()] = editor.getLocalArea (control->getParentComponent(), control->getBounds());
}

const EditorLayout& EditorLayout::get()
{
    // Built off-screen, with no X server: without DISPLAY, JUCE would take
    // ":0", which may be a test's own display (the first one -displayfd
    // picks), and its going away would end this process. The programs this
    // process starts are each given a DISPLAY of their own.
    static const EditorLayout layout = []
    {
        ::setenv ("DISPLAY", noDisplay, 1);
        return EditorLayout();
    }();
    return layout;
}

juce::Rectangle<int> EditorLayout::control (const juce::String& parameterId) const
{
    const auto found = controls.find (parameterId);
    jassert (found != controls.end());
    return found != controls.end() ? found->second : juce::Rectangle<int>();
}

EditorOnScreen::EditorOnScreen (const VirtualDisplay::Window& window)
    : windowOrigin (window.x, window.y),
      scale (window.width / (OrvoAudioEditor::defaultWidth + 2.0 * frame)),
      editorTop (window.height / scale - frame - OrvoAudioEditor::defaultHeight)
{
}

juce::Point<int> EditorOnScreen::fromWindow (juce::Point<double> inWindow) const
{
    return windowOrigin + (inWindow * scale).roundToInt();
}

juce::Point<int> EditorOnScreen::operator() (juce::Point<int> inEditor) const
{
    return fromWindow ({ frame + inEditor.x, editorTop + inEditor.y });
}

juce::Rectangle<int> EditorOnScreen::operator() (juce::Rectangle<int> inEditor) const
{
    return juce::Rectangle<int> ((*this) (inEditor.getTopLeft()), (*this) (inEditor.getBottomRight()));
}
} // namespace testing_support
