#pragma once

// The whole screen of an X display as an image, through ImageMagick's import;
// an invalid image when that failed.

#include "ChildProcess.h"

#include <juce_graphics/juce_graphics.h>

namespace testing_support
{
// The display is DISPLAY of the environment given, or else of this process.
inline juce::Image takeScreenshot (const juce::File& file, const Environment& environment = {})
{
    const auto run = runProgram ({ "import", "-window", "root", file.getFullPathName().toStdString() }, RunOptions { environment });

    if (! run.succeeded())
        return {};

    return juce::ImageFileFormat::loadFrom (file);
}
} // namespace testing_support
