#include "OrvoAudioProcessor.h"

#include <algorithm>
#include <cmath>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
// JUCE's XML reader expects valid UTF-8 and can read past the end of text that
// is not, so the text of a block, taken as getXmlFromBinary takes it, is
// checked first. Blocks too short to hold text are left to getXmlFromBinary.
bool hasUtf8Text (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto textBytes = std::min (length, static_cast<juce::uint32> (sizeInBytes - 8));
    return juce::CharPointer_UTF8::isValidString (bytes + 8, static_cast<int> (textBytes));
}

// Repeated attribute names make a document ill-formed, but JUCE's reader keeps
// them; the value tree would then take one of them while its XML shows another.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (names.contains (element.getAttributeName (i)))
            return true;

        names.add (element.getAttributeName (i));
    }

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;

    return false;
}
} // namespace

// clang-format off
OrvoAudioProcessor::OrvoAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      masterValue (parameters.getRawParameterValue (parameterIds::master)),
      bandValues (makePerBand ([this] (int band) { return BandParameterValues (parameters, band); }))
{
}
// clang-format on

OrvoAudioProcessor::~OrvoAudioProcessor() = default;

const juce::String OrvoAudioProcessor::getName() const
{
    return "Orvo";
}

void OrvoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate.store (static_cast<float> (sampleRate), std::memory_order_relaxed);
    design.prepare (sampleRate);
    fade.prepare (sampleRate);
    dry.setSize (EqDesign::maxChannels, std::max (maximumExpectedSamplesPerBlock, shortestDryLength));
    analyser.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void OrvoAudioProcessor::releaseResources()
{
}

void OrvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), EqDesign::maxChannels);

    if (numSamples == 0 || numChannels == 0)
        return;

    analyser.pushInput (buffer, numChannels);
    processEqualiser (buffer, numChannels);
    analyser.pushOutput (buffer, numChannels);
}

void OrvoAudioProcessor::processEqualiser (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();

    // The settings are read as a sequence lock's reader does: read while an
    // atomic change was under way, or across one, they are not taken, and the
    // block runs with the previous block's.
    const auto sequenceBefore = changeSequence.load (std::memory_order_acquire);
    const float newMasterDb = std::clamp (masterValue->load (std::memory_order_relaxed), static_cast<float> (outputGainRangeDb.minimum),
                                          static_cast<float> (outputGainRangeDb.maximum));
    std::array<BandSettings, EqDesign::numBands> newBands;

    for (size_t i = 0; i < newBands.size(); ++i)
        newBands[i] = readBandSettings (bandValues[i]);

    std::atomic_thread_fence (std::memory_order_acquire);

    if ((sequenceBefore & 1) == 0 && changeSequence.load (std::memory_order_relaxed) == sequenceBefore)
    {
        // Gain and coefficients are pure functions of the settings and the rate, which
        // prepare already applied: recomputing only what changed gives the same bits.
        if (newMasterDb != masterDb)
        {
            masterDb = newMasterDb;
            design.setMasterGain (std::pow (10.0f, masterDb * 0.05f));
        }

        for (int i = 0; i < EqDesign::numBands; ++i)
            design.setBand (i, newBands[(size_t) i]);
    }

    const juce::ScopedNoDenormals noDenormals;
    const bool bypass = bypassed.load (std::memory_order_relaxed);

    if (! fade.isProcessing (bypass))
        return processFading (buffer, numChannels, bypass);

    const bool stereo = numChannels == 2;
    const float* input[] { buffer.getReadPointer (0), stereo ? buffer.getReadPointer (1) : nullptr };
    float* output[] { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr };
    design.process (input, output, numChannels, numSamples);
}

// The equaliser keeps running while bypassed, so that it comes back without a
// jump in its filters' history.
void OrvoAudioProcessor::processFading (juce::AudioBuffer<float>& buffer, int numChannels, bool bypass)
{
    const int part = dry.getNumSamples();

    for (int start = 0; start < buffer.getNumSamples(); start += part)
    {
        const int length = std::min (part, buffer.getNumSamples() - start);
        const float* dryPart[EqDesign::maxChannels] {};
        float* wetPart[EqDesign::maxChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            dry.copyFrom (ch, 0, buffer, ch, start, length);
            dryPart[ch] = dry.getReadPointer (ch);
            wetPart[ch] = buffer.getWritePointer (ch, start);
        }

        design.process (wetPart, wetPart, numChannels, length);
        fade.process (dryPart, wetPart, numChannels, length, bypass);
    }
}

double OrvoAudioProcessor::getTailLengthSeconds() const
{
    return 0.1;
}

bool OrvoAudioProcessor::acceptsMidi() const
{
    return false;
}

bool OrvoAudioProcessor::producesMidi() const
{
    return false;
}

bool OrvoAudioProcessor::hasEditor() const
{
    return true;
}

int OrvoAudioProcessor::getNumPrograms()
{
    return 1;
}

int OrvoAudioProcessor::getCurrentProgram()
{
    return 0;
}

void OrvoAudioProcessor::setCurrentProgram (int)
{
}

const juce::String OrvoAudioProcessor::getProgramName (int)
{
    // Hosts list the one program by this name (a VST3 program list, an LV2
    // preset label); an empty name is invalid in both formats.
    return JucePlugin_Name;
}

void OrvoAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void OrvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Each child gets its parameter's live value written over it: a change made
    // an instant ago is in the block, and so is a value that a loaded tree
    // holds in another form or not at all (a repeated child, a child without a
    // value). The block always says what the processor runs.
    const auto xml = parameters.copyState().createXml();

    for (auto* child : xml->getChildIterator())
        if (const auto* value = parameters.getRawParameterValue (child->getStringAttribute ("id")))
            child->setAttribute ("value", (double) value->load());

    destData.reset();
    copyXmlToBinary (*xml, destData);
}

void OrvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! hasUtf8Text (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()) || hasRepeatedAttributes (*xml))
        return;

    // A parameter that the state does not name keeps its current value: left
    // alone, replacing the tree would send it back to its default.
    auto tree = juce::ValueTree::fromXml (*xml);

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (! tree.getChildWithProperty ("id", withId->paramID).isValid())
                tree.appendChild (juce::ValueTree ("PARAM", { { "id", withId->paramID },
                                                              { "value", (double) parameters.getRawParameterValue (withId->paramID)->load() } }),
                                  nullptr);

    const AtomicChange change (*this);
    parameters.replaceState (tree);
}

void OrvoAudioProcessor::setPlainValuesTogether (const std::vector<std::pair<int, float>>& values)
{
    const AtomicChange change (*this);

    for (const auto& [index, value] : values)
    {
        if (auto* ranged = rangedParameter (*this, index))
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
            ranged->endChangeGesture();
        }
    }
}

OrvoAudioProcessor::AtomicChange::AtomicChange (OrvoAudioProcessor& processorToChange)
    : processor (processorToChange)
{
    processor.changeSequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
}

OrvoAudioProcessor::AtomicChange::~AtomicChange()
{
    processor.changeSequence.fetch_add (1, std::memory_order_release);
}

bool OrvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet().size() <= 2
           && layouts.getMainOutputChannelSet().size() <= 2;
}

bool OrvoAudioProcessor::canApplyBusesLayout (const BusesLayout& layouts) const
{
    return isBusesLayoutSupported (layouts);
}

OrvoAudioProcessor::ResponseInputs OrvoAudioProcessor::readResponseInputs() const
{
    const float rate = getCurrentSampleRate();
    ResponseInputs inputs;
    inputs.sampleRate = rate > 0.0f ? rate : 48000.0f;

    for (int i = 0; i < EqDesign::numBands; ++i)
        inputs.bands[(size_t) i] = readBandSettings (bandValues[(size_t) i]);

    return inputs;
}

void OrvoAudioProcessor::computeResponse (float* out, int count) const
{
    computeResponse (readResponseInputs(), out, count);
}

void OrvoAudioProcessor::computeResponse (const ResponseInputs& inputs, float* out, int count)
{
    if (out == nullptr || count < 1)
        return;

    EqDesign display;
    display.prepare (inputs.sampleRate);

    for (int i = 0; i < EqDesign::numBands; ++i)
        display.setBand (i, inputs.bands[(size_t) i]);

    for (int k = 0; k < count; ++k)
        out[k] = display.magnitudeDb (responseFrequency (k, count));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvoAudioProcessor();
}
