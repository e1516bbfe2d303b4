#include "OrvoAudioEditor.h"

// Defined beside the editor, so that the plug-in layer never sees the editor's
// headers: the editor depends on the processor, never the other way round.
juce::AudioProcessorEditor* OrvoAudioProcessor::createEditor()
{
    return new OrvoAudioEditor (*this);
}
