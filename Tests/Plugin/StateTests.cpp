/*
 * Checks the binary state that OrvoAudioProcessor saves and loads: four magic bytes, a
 * little-endian text length, one line of XML and a closing zero byte. Blocks come from a live
 * processor or from a hand-made frame around chosen text, are loaded into another instance, and
 * the plain parameter values are compared as maps from id to value. The cases cover the exact
 * bytes of a default state, round trips, how loaded values are matched and limited, and blocks
 * that must leave the processor untouched.
 */
#include "OrvoAudioProcessor.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
using Values = std::map<juce::String, float>;

// Values are converted from the normalised 0..1 form to plain units, so expectations can be
// written in dB and Hz, and keyed by id, so two processors compare with one == whatever the
// parameter order.
Values valuesOf (const OrvoAudioProcessor& p)
{
    Values values;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[withId->getParameterID()] = withId->convertFrom0to1 (withId->getValue());
    return values;
}

juce::MemoryBlock stateOf (OrvoAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A block assembled by hand: magic, little-endian length, text, zero byte.
juce::MemoryBlock blockWithText (const std::string& text, juce::uint32 length)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt puts the low byte first, so this arrives as 56 43 32 21, the order the fresh-block
    // test expects.
    out.writeInt (0x21324356);
    // The length is the caller's and isn't checked against text, which lets a case announce zero,
    // too few or too many bytes. The cast keeps all 32 bits, so a length with its top bit set is
    // written as given.
    out.writeInt ((int) length);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock blockWithText (const std::string& text)
{
    return blockWithText (text, (juce::uint32) text.size());
}

std::string document (const std::string& root, const std::string& children)
{
    // The single space after the declaration and the absence of line breaks matter: the
    // fresh-block test compares this text byte for byte with what the processor writes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
}

void load (OrvoAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Every parameter away from its default, on the frequency grid and whole choices.
void setNonDefaults (OrvoAudioProcessor& p)
{
    setPlainValue (p, "master", -7.25f);
    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& ids = parameterIds::band (i);
        setPlainValue (p, ids.type, (float) ((i + 2) % 5));
        // 123.5, 1123.5 and so on up to 5123.5 lie on half hertz, so loading snaps none of them
        // and a round trip can be compared exactly.
        setPlainValue (p, ids.freq, 123.5f + 1000.0f * (float) i);
        setPlainValue (p, ids.gain, 1.5f * (float) i - 4.0f);
        setPlainValue (p, ids.q, 0.3f + (float) i);
        setPlainValue (p, ids.on, 1.0f);
    }
}
} // namespace

TEST (State, FreshBlockIsTheSingleLineParameterDocument)
{
    OrvoAudioProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // Children are expected in alphabetical order of id: within a band freq, gain, on, q, type,
    // and master after all the bands.
    std::string params;
    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        static constexpr const char* types[] { "1.0", "0.0", "0.0", "0.0", "1.0", "3.0" };
        static constexpr const char* freqs[] { "250.0", "1000.0", "1000.0", "1000.0", "250.0", "80.0" };
        const auto prefix = "b" + std::to_string (i) + "_";   // spelled here: saved states keep these bytes
        // The Q default is 0.71f widened to double before it is printed, hence 0.7099999785423279.
        params += "<PARAM id=\"" + prefix + "freq\" value=\"" + freqs[i] + "\"/>"
                  + "<PARAM id=\"" + prefix + "gain\" value=\"0.0\"/>"
                  + "<PARAM id=\"" + prefix + "on\" value=\"0.0\"/>"
                  + "<PARAM id=\"" + prefix + "q\" value=\"0.7099999785423279\"/>"
                  + "<PARAM id=\"" + prefix + "type\" value=\"" + types[i] + "\"/>";
    }
    params += "<PARAM id=\"master\" value=\"0.0\"/>";
    const auto text = document ("PARAMETERS", params);

    // Nine bytes surround the text: four of magic, four of length and one zero. A wrong size stops
    // the test before the reads below rely on it.
    ASSERT_EQ (block.getSize(), text.size() + 9);
    EXPECT_EQ (std::vector<juce::uint8> (bytes, bytes + 4), (std::vector<juce::uint8> { 0x56, 0x43, 0x32, 0x21 }));
    EXPECT_EQ (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, (int) text.size());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes + 8), text.size()), text);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // What other builds write loads here: the hand-made block is the same bytes.
    EXPECT_EQ (blockWithText (text), block);
}

TEST (State, RoundTripKeepsEveryValueIncludingChangesJustBeforeSaving)
{
    OrvoAudioProcessor source;
    setNonDefaults (source);
    // No message loop runs here, so the value tree's own copying never ran:
    // the block must hold the values set an instant ago.
    const auto block = stateOf (source);

    OrvoAudioProcessor target;
    load (target, block);
    EXPECT_EQ (valuesOf (target), valuesOf (source));
    // Without this the comparison above could pass with both processors still at their defaults.
    EXPECT_NE (valuesOf (target), valuesOf (OrvoAudioProcessor()));

    // What is saved next is built on the loaded tree.
    setPlainValue (target, "b3_gain", 17.0f);
    OrvoAudioProcessor again;
    load (again, stateOf (target));
    EXPECT_EQ (valuesOf (again), valuesOf (target));
}

TEST (State, LoadedValuesAreMatchedByIdLimitedAndSnapped)
{
    // children is the XML inside the root element; changed holds the values expected after
    // loading, and ids it leaves out must stay as they were.
    struct Case
    {
        const char* children;
        Values changed;
    };

    // An unknown id, or a child without one, has no effect. 30000 Hz is limited to 19000 and type
    // 7 to 4; 1000.3 Hz snaps to 1000.5, type 2.6 to 3 and on 0.7 to 1. Text that is no number
    // reads as 0, which the Q range lifts to 0.1. The non-ASCII id is split into two literals
    // because the letter after the last hex escape would otherwise be taken as one more hex digit.
    const Case cases[] {
        { R"(<PARAM id="master" value="3"/><PARAM id="b2_gain" value="-7.5"/>)", { { "master", 3.0f }, { "b2_gain", -7.5f } } },
        { R"(<PARAM id="b9_gain" value="5"/><PARAM value="2"/>)", {} },
        { "<PARAM id=\"master\" value=\"3\"/><PARAM id=\"se\xc3\xb1"
          "al\" value=\"1\"/>",
          { { "master", 3.0f } } },
        { R"(<PARAM id="b0_freq" value="30000"/><PARAM id="b1_type" value="7"/>)", { { "b0_freq", 19000.0f }, { "b1_type", 4.0f } } },
        { R"(<PARAM id="b0_freq" value="1000.3"/><PARAM id="b1_type" value="2.6"/><PARAM id="b1_on" value="0.7"/>)",
          { { "b0_freq", 1000.5f }, { "b1_type", 3.0f }, { "b1_on", 1.0f } } },
        { R"(<PARAM id="b4_q" value="-1"/><PARAM id="b4_gain" value="99"/><PARAM id="master" value="-1e9"/><PARAM id="b5_freq" value="1"/>)",
          { { "b4_q", 0.1f }, { "b4_gain", 18.0f }, { "master", -24.0f }, { "b5_freq", 20.0f } } },
        { R"(<PARAM id="b2_q" value="not a number"/>)", { { "b2_q", 0.1f } } },
    };

    for (const auto& c : cases)
    {
        // A parameter that no child names keeps the value it had.
        OrvoAudioProcessor p;
        // Starting away from the defaults tells a kept value apart from one that was reset.
        setNonDefaults (p);
        auto expected = valuesOf (p);
        for (const auto& [id, value] : c.changed)
            expected[id] = value;

        load (p, blockWithText (document ("PARAMETERS", c.children)));
        EXPECT_EQ (valuesOf (p), expected) << c.children;
    }
}

TEST (State, SavedBlockHoldsTheLiveValueOfEveryParameter)
{
    // A partial state leaves children without values in the tree, and a
    // repeated child leaves one of them disagreeing with the parameter.
    for (const auto* children : { R"(<PARAM id="b2_gain" value="-7.5"/>)", R"(<PARAM id="b2_gain" value="-7"/><PARAM id="b2_gain" value="-7.5"/>)" })
    {
        OrvoAudioProcessor p;
        setNonDefaults (p);
        load (p, blockWithText (document ("PARAMETERS", children)));

        const auto saved = stateOf (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);

        for (const auto& [id, value] : valuesOf (p))
        {
            // getChildByAttribute returns the first match, so with the repeated b2_gain the first
            // child must be saved with the live value and not with its loaded -7.
            const auto* child = xml->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << id;
            EXPECT_TRUE (child->hasAttribute ("value")) << children << " " << id;
            // The attribute is read as a double; narrowing it must give back the parameter's float
            // exactly, so no tolerance is used.
            EXPECT_EQ ((float) child->getDoubleAttribute ("value"), value) << children << " " << id;
        }
    }
}

TEST (State, RootTagIsComparedIgnoringCase)
{
    const std::string child = R"(<PARAM id="master" value="5"/>)";

    for (const auto* root : { "PARAMETERS", "parameters", "Parameters", "PARAMS", "PARAM", "X" })
    {
        OrvoAudioProcessor p;
        load (p, blockWithText (document (root, child)));
        const bool accepted = juce::String (root).equalsIgnoreCase ("PARAMETERS");
        // A refused root leaves master at its default of 0, so a 5 shows that the document was
        // accepted.
        EXPECT_EQ (valuesOf (p)["master"], accepted ? 5.0f : 0.0f) << root;
    }
}

TEST (State, UnacceptableBlocksAreIgnoredWhole)
{
    OrvoAudioProcessor reference;
    setNonDefaults (reference);
    const auto good = stateOf (reference);
    // Skips the eight header bytes and drops the final zero, 9 bytes in all.
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);

    // The block is taken by value, so good stays intact for the other cases.
    auto withByte = [] (juce::MemoryBlock block, size_t index, char value)
    {
        block[index] = value;
        return block;
    };

    // The short length ends 20 bytes early: the closing PARAMETERS tag takes 13 of them, so the
    // cut falls inside the last PARAM element.
    std::vector<std::pair<std::string, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "wrong magic", withByte (good, 0, 'W') },
        { "length zero", blockWithText (goodText, 0) },
        { "length top bit", blockWithText (goodText, 0x80000000u | (juce::uint32) goodText.size()) },
        { "not xml", blockWithText ("PARAMETERS master=5") },
        { "repeated attribute", blockWithText (document ("PARAMETERS", R"(<PARAM id="master" value="5" value="6"/>)")) },
        { "repeated id", blockWithText (document ("PARAMETERS", R"(<PARAM id="b0_freq" id="master" value="5"/>)")) },
        { "not utf-8", blockWithText (document ("PARAMETERS", "<PARAM id=\"master\" value=\"5\"/>\xed\xed")) },
        { "cut mid-document", blockWithText (goodText.substr (0, goodText.size() / 2)) },
        { "short length", blockWithText (goodText, (juce::uint32) goodText.size() - 20) },
    };
    // Magic and length fill eight bytes, so none of these prefixes reaches the text.
    for (size_t size = 1; size <= 8; ++size)
        cases.push_back ({ std::to_string (size) + " bytes", juce::MemoryBlock (good.getData(), size) });

    for (const auto& [name, block] : cases)
    {
        OrvoAudioProcessor p;
        // Comparing whole saved states would reveal even a single value taken over from a refused
        // block.
        const auto before = stateOf (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (stateOf (p), before) << name;
    }
}

TEST (State, TextBeyondTheBlockIsNotRead)
{
    // A length field larger than what follows reads only what is there.
    OrvoAudioProcessor reference;
    setNonDefaults (reference);
    const auto good = stateOf (reference);
    const std::string text (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);

    OrvoAudioProcessor p;
    load (p, blockWithText (text, (juce::uint32) text.size() + 1000));
    EXPECT_EQ (valuesOf (p), valuesOf (reference));
}
