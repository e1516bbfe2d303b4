/*
 * Pins down how the plug-in's parameters look from outside: their order and ids, ranges and
 * defaults, the text shown for a value, the value read from typed text, and the settings a band
 * yields. Every test builds its own processor, so each starts from the defaults. Values appear in
 * two forms, plain units and the normalised 0 to 1 that JUCE passes around, and the tests convert
 * between them before comparing. Most comparisons are exact float equality, so a change in
 * snapping or rounding shows up as a failure.
 */
#include "OrvoAudioProcessor.h"
#include "StableParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo::plugin;

namespace
{
// The id must exist in the layout, as the result is dereferenced; the message prints the id that
// was asked for.
juce::RangedAudioParameter& parameter (OrvoAudioProcessor& p, const juce::String& id)
{
    auto* found = p.parameters.getParameter (id);
    EXPECT_NE (found, nullptr) << id;
    return *found;
}

// The raw value is in plain units, such as Hz or dB, not the normalised 0 to 1.
float plainValue (OrvoAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (Parameters, ThirtyOneInLayoutOrder)
{
    OrvoAudioProcessor p;
    const auto& params = p.getParameters();
    // Six bands of five parameters plus the master make 31. This has to stop the test on failure,
    // because the loops below index by this count.
    ASSERT_EQ (params.size(), 31);

    const auto expected = testing_support::parameterIds();

    // Requests number the parameters by the engine's description, as the processor lists them.
    ASSERT_EQ (orvo::core::parameterIdList().size(), (size_t) params.size());

    // Rebuilds each id from band and quantity, so band 2 with the quantity q must sit where "b2_q"
    // is expected.
    for (int band = 0; band < orvo::core::EqDesign::numBands; ++band)
        for (const auto quantity : orvo::core::bandQuantities)
            EXPECT_EQ (expected[orvo::core::parameterIndex (band, quantity)],
                       "b" + juce::String (band) + "_" + orvo::core::nameOf (quantity));

    // The master belongs to no band, which is why its index is looked up with band -1.
    EXPECT_EQ (expected[orvo::core::parameterIndex (-1, orvo::core::Quantity::master)], "master");

    for (int i = 0; i < params.size(); ++i)
    {
        // The id and version hint live in this subclass, not in the base type that getParameters()
        // returns.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), expected[i]) << i;
        EXPECT_EQ (orvo::core::parameterIdList()[(size_t) i], expected[i].toStdString()) << i;
        EXPECT_EQ (withId->getVersionHint(), 0);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
    }

    // A position given as a plain number, so that the order stays fixed even if the lists compared
    // above were changed together.
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[14])->getParameterID(), "b2_q");
}

TEST (Parameters, NamesRangesLabelsAndDefaults)
{
    OrvoAudioProcessor p;

    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
        const char* label;
    };
    // Bands differ in their default type and frequency: 0 and 4 start as type 1 at 250 Hz, 1 and 3
    // as type 0 at 1000 Hz, 5 as type 3 at 80 Hz. An interval of 0 means a continuous range.
    const Row rows[] {
        { "master", "Ganancia", -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB" },
        { "b0_type", "Tipo", 0.0f, 4.0f, 1.0f, 1.0f, 1.0f, "" },
        { "b0_freq", "Frec", 20.0f, 19000.0f, 0.5f, 0.25f, 250.0f, "Hz" },
        { "b0_gain", "Gan", -18.0f, 18.0f, 0.0f, 1.0f, 0.0f, "dB" },
        { "b0_q", "Q", 0.1f, 12.0f, 0.0f, 1.0f, 0.71f, "" },
        { "b0_on", "Activa", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "" },
        { "b1_type", "Tipo", 0.0f, 4.0f, 1.0f, 1.0f, 0.0f, "" },
        { "b1_freq", "Frec", 20.0f, 19000.0f, 0.5f, 0.25f, 1000.0f, "Hz" },
        { "b3_type", "Tipo", 0.0f, 4.0f, 1.0f, 1.0f, 0.0f, "" },
        { "b3_freq", "Frec", 20.0f, 19000.0f, 0.5f, 0.25f, 1000.0f, "Hz" },
        { "b4_type", "Tipo", 0.0f, 4.0f, 1.0f, 1.0f, 1.0f, "" },
        { "b4_freq", "Frec", 20.0f, 19000.0f, 0.5f, 0.25f, 250.0f, "Hz" },
        { "b5_type", "Tipo", 0.0f, 4.0f, 1.0f, 1.0f, 3.0f, "" },
        { "b5_freq", "Frec", 20.0f, 19000.0f, 0.5f, 0.25f, 80.0f, "Hz" },
        { "b5_q", "Q", 0.1f, 12.0f, 0.0f, 1.0f, 0.71f, "" },
    };

    for (const auto& row : rows)
    {
        auto& param = parameter (p, row.id);
        const auto& range = param.getNormalisableRange();
        EXPECT_EQ (param.getName (100), row.name) << row.id;
        EXPECT_EQ (range.start, row.start) << row.id;
        EXPECT_EQ (range.end, row.end) << row.id;
        EXPECT_EQ (range.interval, row.interval) << row.id;
        // A skew of 0.25 raises the travel to the fourth power, so halfway gives 20 + 18980 *
        // 0.0625 Hz.
        EXPECT_EQ (range.skew, row.skew) << row.id;
        EXPECT_EQ (param.getLabel(), row.label) << row.id;
        EXPECT_EQ (plainValue (p, row.id), row.defaultValue) << row.id;
        // The default is kept normalised, so it has to survive the trip back to plain units
        // without drifting from the value a new processor holds.
        EXPECT_EQ (param.convertFrom0to1 (param.getDefaultValue()), row.defaultValue) << row.id;
    }

    // Gain, q and on share their defaults across all six bands, including those with no row above.
    for (int band = 0; band < 6; ++band)
    {
        const auto& ids = parameterIds::band (band);
        EXPECT_EQ (plainValue (p, ids.gain), 0.0f);
        EXPECT_EQ (plainValue (p, ids.q), 0.71f);
        EXPECT_EQ (plainValue (p, ids.on), 0.0f);
    }

    // The frequency's skew puts the middle of the travel at 1206.25 Hz.
    EXPECT_NEAR (parameter (p, "b1_freq").getNormalisableRange().convertFrom0to1 (0.5f), 1206.25f, 1e-2f);
}

TEST (Parameters, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The frequency's format is chosen from the value before rounding: 99.5 still counts as below
    // 100 and shows "100" without a unit, and 999.5 shows "1000 Hz" rather than kHz. Halves go to
    // the even neighbour, so 20.5 gives "20" and 21.5 gives "22".
    const Case cases[] {
        { "b0_freq", 20.0f, "20" },
        { "b0_freq", 20.5f, "20" },
        { "b0_freq", 21.5f, "22" },
        { "b0_freq", 99.0f, "99" },
        { "b0_freq", 99.5f, "100" },
        { "b0_freq", 100.0f, "100 Hz" },
        { "b0_freq", 999.0f, "999 Hz" },
        { "b0_freq", 999.5f, "1000 Hz" },
        { "b0_freq", 1000.0f, "1.00 kHz" },
        { "b0_freq", 19000.0f, "19.00 kHz" },
        { "b0_gain", 0.0f, "+0.00 dB" },
        { "b0_gain", -0.5f, "-0.50 dB" },
        { "b0_gain", 18.0f, "+18.00 dB" },
        { "master", -24.0f, "-24.00 dB" },
        { "master", 6.5f, "+6.50 dB" },
        { "b0_q", 0.1f, "0.10" },
        { "b0_q", 12.0f, "12.00" },
        { "b0_q", 0.71f, "0.71" },
        { "b0_on", 0.0f, "Off" },
        { "b0_on", 1.0f, "On" },
        { "b0_type", 0.0f, "Campana" },
        { "b0_type", 1.0f, "Baja shelf" },
        { "b0_type", 2.0f, "Aguda shelf" },
        { "b0_type", 3.0f, "Paso alto" },
        { "b0_type", 4.0f, "Paso bajo" },
    };

    OrvoAudioProcessor p;

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.value), 100), c.text) << c.id << " " << c.value;
    }

    // Called directly because no parameter reaches -100 dB; the lowest, the master, stops at -24.
    EXPECT_EQ (formatGain (-100.0f, 0), "-INF dB");
}

TEST (Parameters, OutsideValuesAreSnappedAndLimited)
{
    struct Case
    {
        const char* id;
        float given, stored;
    };
    // Frequencies snap to steps of 0.5 counted from 20, so 440.3 is nearest to 440.5; types snap
    // to whole numbers, and anything past an end takes that end.
    const Case cases[] {
        { "b0_freq", 440.3f, 440.5f },
        { "b0_freq", 30000.0f, 19000.0f },
        { "b0_freq", 10.0f, 20.0f },
        { "b0_q", 20.0f, 12.0f },
        { "b0_gain", -30.0f, -18.0f },
        { "master", 30.0f, 24.0f },
        { "b1_type", 7.0f, 4.0f },
        { "b1_type", 2.4f, 2.0f },
    };

    for (const auto& c : cases)
    {
        OrvoAudioProcessor p;
        setPlainValue (p, c.id, c.given);
        EXPECT_EQ (plainValue (p, c.id), c.stored) << c.id << " " << c.given;
    }
}

TEST (Parameters, TypedTextReadsValueTextsAndPlainNumbers)
{
    struct Case
    {
        const char* id;
        const char* text;
        float stored;
    };
    // Typed text gets the same snapping and limits as a set value. A "k" multiplies by 1000 with
    // or without "Hz", and "-INF dB" lands on the parameter's own minimum: -18 for a band, -24 for
    // the master.
    const Case cases[] {
        { "b0_freq", "1.00 kHz", 1000.0f },
        { "b0_freq", "1.5 kHz", 1500.0f },
        { "b0_freq", "2.5k", 2500.0f },
        { "b0_freq", "250 Hz", 250.0f },
        { "b0_freq", "80", 80.0f },
        { "b0_freq", "440.3", 440.5f },
        { "b0_freq", "19.00 kHz", 19000.0f },
        { "b0_freq", "25 kHz", 19000.0f },
        { "b0_freq", "5", 20.0f },
        { "b0_gain", "+6.00 dB", 6.0f },
        { "b0_gain", "-0.50 dB", -0.5f },
        { "b0_gain", "-INF dB", -18.0f },
        { "b0_gain", "7", 7.0f },
        { "master", "-INF dB", -24.0f },
        { "master", "+24.00 dB", 24.0f },
        { "b0_q", "0.71", 0.71f },
        { "b0_q", "12.00", 12.0f },
        { "b0_q", "30", 12.0f },
        { "b0_type", "Paso alto", 3.0f },
        { "b0_on", "On", 1.0f },
    };

    OrvoAudioProcessor p;

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        EXPECT_EQ (param.convertFrom0to1 (param.getValueForText (c.text)), c.stored) << c.id << " '" << c.text << "'";
    }
}

TEST (Parameters, EveryFloatParameterReadsBackItsOwnTexts)
{
    OrvoAudioProcessor p;
    int floatParameters = 0;

    for (auto* base : p.getParameters())
    {
        // Choices and switches show names rather than numbers, so the digit tolerance below would
        // not fit them.
        if (dynamic_cast<juce::AudioParameterFloat*> (base) == nullptr)
            continue;

        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);
        ++floatParameters;
        const auto id = param->getParameterID();

        // Both ends of the travel are included, giving 4001 positions for each parameter.
        for (int step = 0; step <= 4000; ++step)
        {
            const float value = param->convertFrom0to1 ((float) step / 4000.0f);
            const auto text = param->getText (param->convertTo0to1 (value), 100);
            const float typed = param->convertFrom0to1 (param->getValueForText (text));

            // The typed value is the one the text shows, to the text's last digit...
            const double lastDigit = id.endsWith ("freq") ? (value < 999.5f ? 1.0 : 10.0) : 0.01;
            // Rounding may move a value by half the last digit shown: 1234.5 Hz shows as "1.23
            // kHz" and reads back as 1230, 4.5 away where 5 is allowed. The extra 1e-4 covers
            // float error.
            ASSERT_LE (std::abs ((double) typed - (double) value), lastDigit / 2 + 1e-4) << id << " " << value << " '" << text << "'";

            // ...and its own text reads back to exactly itself.
            const auto typedText = param->getText (param->convertTo0to1 (typed), 100);
            // The text itself may change on the second pass, but the value may not: 999.5 shows
            // "1000 Hz", which reads as 1000, whose own text is "1.00 kHz", again 1000.
            ASSERT_EQ (param->convertFrom0to1 (param->getValueForText (typedText)), typed) << id << " '" << text << "'";
        }
    }

    // Frequency, gain and q for six bands, plus the master. The count also proves that the cast
    // above did not skip a parameter unnoticed.
    EXPECT_EQ (floatParameters, 19);
}

TEST (Parameters, ReadBandSettingsTakesGainOnlyForShapesThatUseIt)
{
    OrvoAudioProcessor p;
    setPlainValue (p, "b0_gain", 9.0f);
    setPlainValue (p, "b0_q", 5.0f);
    setPlainValue (p, "b0_freq", 300.0f);
    setPlainValue (p, "b0_on", 1.0f);

    // Read back instead of repeating 9 and 5, so the expectations hold whatever the trip through
    // the normalised form stored.
    const float gain = plainValue (p, "b0_gain"), q = plainValue (p, "b0_q");
    // 0.71 is what shapes without a q report, so the stored q must differ or the two outcomes
    // would look alike.
    ASSERT_NE (q, 0.71f);

    struct Case
    {
        float type;
        bool usesGain, usesQ;
    };
    // Type 0 uses both gain and q, types 1 and 2 only gain, types 3 and 4 neither. An unused gain
    // reads as 0 and an unused q as 0.71, whatever the parameters hold.
    const Case cases[] { { 0.0f, true, true }, { 1.0f, true, false }, { 2.0f, true, false }, { 3.0f, false, false }, { 4.0f, false, false } };

    for (const auto& c : cases)
    {
        setPlainValue (p, "b0_type", c.type);
        const auto s = readBandSettings (p.parameters, 0);
        EXPECT_EQ (static_cast<int> (s.type), static_cast<int> (c.type));
        EXPECT_EQ (s.gain, c.usesGain ? gain : 0.0f) << c.type;
        EXPECT_EQ (s.q, c.usesQ ? q : 0.71f) << c.type;
        EXPECT_EQ (s.freq, 300.0f);
        EXPECT_TRUE (s.on);
    }
}
