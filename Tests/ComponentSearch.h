#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
// The first component named so in the tree under root, root included.
inline juce::Component* findByName (juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;

    for (auto* child : root.getChildren())
        if (auto* found = findByName (*child, name))
            return found;

    return nullptr;
}
} // namespace testing_support
