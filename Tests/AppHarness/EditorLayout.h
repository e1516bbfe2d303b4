#pragma once

// Where things are in the application's window, from the editor's own layout:
// an editor built in the test's process at its default size says where its
// controls are, and the window the harness finds on the screen says where the
// editor is.

#include "VirtualDisplay.h"

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace testing_support
{
// The editor laid out at its default size, in its own coordinates.
struct EditorLayout
{
    EditorLayout();

    // Measured once per test program, which keeps away from X servers from then on.
    static const EditorLayout& get();

    // A display nobody serves.
    static constexpr auto noDisplay = ":4095";

    int width = 0, height = 0;
    juce::Rectangle<int> title;          // the label "Orvo"
    juce::Rectangle<int> graph;          // the response graph
    juce::Rectangle<int> freeHeading;    // the heading right of the title, where the window puts its notice

    // The control bound to a parameter ("b0_gain", "b3_on", ...).
    juce::Rectangle<int> control (const juce::String& parameterId) const;

    std::map<juce::String, juce::Rectangle<int>> controls;
};

// From the window's and the editor's coordinates to the screen's, for a window
// as the harness found it on the screen: the editor fills JUCE's window inside
// its frame, under the title bar, all of it scaled alike.
class EditorOnScreen
{
public:
    explicit EditorOnScreen (const VirtualDisplay::Window& window);

    // Screen pixels per unit of the window's own.
    double getScale() const noexcept { return scale; }

    juce::Point<int> fromWindow (juce::Point<double> inWindow) const;
    juce::Point<int> operator() (juce::Point<int> inEditor) const;
    juce::Rectangle<int> operator() (juce::Rectangle<int> inEditor) const;

    // Where the editor's top is in the window, under the title bar, in the window's units.
    double getEditorTop() const noexcept { return editorTop; }

    // The editor's top-left corner on the screen.
    juce::Point<int> origin() const { return (*this) (juce::Point<int>()); }

    // JUCE's window frame, on each side of the editor, in the window's units.
    static constexpr double frame = 4.0;
    // The centre of the Options button, in the window's title bar: JUCE's
    // standalone window lays it out, not the editor.
    static constexpr juce::Point<double> optionsButton { 30.0, 14.0 };

private:
    juce::Point<int> windowOrigin;
    double scale = 1.0, editorTop = 0.0;
};
} // namespace testing_support
