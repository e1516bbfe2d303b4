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
// The first component with this ID in the tree under root; controls bound to a
// parameter carry its identifier.
template <typename ComponentType = juce::Component>
ComponentType* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        if (auto* match = dynamic_cast<ComponentType*> (&root))
            return match;

    for (auto* child : root.getChildren())
        if (auto* found = findById<ComponentType> (*child, id))
            return found;

    return nullptr;
}
} // namespace testing_support
