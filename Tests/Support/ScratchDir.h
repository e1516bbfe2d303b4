#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// A new temporary folder for one test's files, removed with them at the end.
struct ScratchDir
{
    explicit ScratchDir (const char* prefix = "orvo-test")
        : dir (juce::File::createTempFile (prefix))
    {
        dir.createDirectory();
    }

    ~ScratchDir() { dir.deleteRecursively(); }

    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }

    const juce::File dir;

    JUCE_DECLARE_NON_COPYABLE (ScratchDir)
};
} // namespace testing_support
