// MIDI controllers on JACK: a client of the test's own sends to Orvo's
// "midi_in" while the headless application plays audio, and OSC reads back
// what each message did.

#include "JackMidiSender.h"
#include "OscAppTest.h"

using namespace orvo::plugin;
using namespace testing_support;

namespace
{
using Event = JackMidiSender::Event;

// A parameter's value for a controller's position (0 to 1), on its own skew.
float valueAt (juce::AudioProcessor& processor, const juce::String& id, float position)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged->getParameterID() == id)
            return ranged->convertFrom0to1 (position);

    ADD_FAILURE() << id;
    return 0.0f;
}

float positionOf (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged->getParameterID() == id)
            return ranged->getValue();

    ADD_FAILURE() << id;
    return 0.0f;
}

class MidiAppTest : public OscAppTest
{
protected:
    // Sends the events, once they have gone out and been taken.
    void send (const std::vector<Event>& events)
    {
        sender->send (events);
        ASSERT_TRUE (eventually ([&]
        {
            return sender->allSent();
        }, 5s));
        juce::Thread::sleep (100);
    }

    void expectValues (juce::AudioProcessor& expected, const char* when)
    {
        client->send ({ "/orvo/dump" });
        EXPECT_EQ (client->replies (31), dumpOf (expected)) << when;
    }

    std::optional<JackMidiSender> sender;
};
} // namespace

// A map file's bindings move their parameters as mapped: absolute knobs on the
// parameter's own skew, taking over only once they reach it, 14-bit pairs,
// encoders of both kinds, a key as a switch; a knob learned over OSC; program
// changes recall snapshots whole, and the audio then is the renderer's bit for
// bit; nothing else a controller sends changes anything.
TEST_F (MidiAppTest, ControllersMoveParametersAsMappedAndRecallSnapshots)
{
    const auto map = folder.getChildFile ("controller.map");
    map.replaceWithText ("program any\n"
                         "cc 1 7 b1_gain\n"
                         "cc14 1 1 b1_freq\n"
                         "cc 1 16 master relative\n"
                         "cc 1 17 master offset\n"
                         "note 1 36 b2_on\n");

    ASSERT_TRUE (startHeadlessOnJack (24000, { "--midi-map", map.getFullPathName().toStdString() }));
    sender.emplace (serverName);
    ASSERT_TRUE (sender->opened());
    ASSERT_TRUE (eventually ([&]
    {
        return sender->connectTo ("Orvo:midi_in");
    }, 5s));

    OrvoAudioProcessor expected;
    expected.setStateInformation (state.getData(), (int) state.getSize());
    const auto moveTo = [&] (const char* id, float position)
    {
        setPlainValue (expected, id, valueAt (expected, id, position));
    };

    // The knob starts at the bottom, below the gain of 9 dB: nothing moves until it passes it.
    send ({ { 0xb0, 7, 0 }, { 0xb0, 7, 40 } });
    expectValues (expected, "the knob has not reached its parameter");
    send ({ { 0xb0, 7, 120 }, { 0xb0, 7, 64 } });
    moveTo ("b1_gain", 64.0f / 127.0f);
    expectValues (expected, "the knob took over");

    // 14 bits, swept past the frequency first; running status for the LSB.
    send ({ { 0xb0, 1, 0, 33, 0 }, { 0xb0, 1, 127, 33, 127 }, { 0xb0, 1, 100, 33, 50 } });
    moveTo ("b1_freq", (100.0f * 128.0f + 50.0f) / 16383.0f);
    expectValues (expected, "a 14-bit pair");

    // Encoders: five up in two's complement, four down around 64; a key switches.
    send ({ { 0xb0, 16, 5 }, { 0xb0, 17, 60 }, { 0x90, 36, 100 }, { 0x80, 36, 0 } });
    moveTo ("master", positionOf (expected, "master") + 5.0f / 127.0f);
    moveTo ("master", positionOf (expected, "master") - 4.0f / 127.0f);
    setPlainValue (expected, "b2_on", 1.0f);
    expectValues (expected, "encoders and a key");

    // Learned: the next control moved drives b3_gain.
    ASSERT_TRUE (oscsend ({ "/orvo/midi/learn", "s", "b3_gain" }));
    send ({ { 0xb1, 20, 64 } });
    send ({ { 0xb1, 20, 64 }, { 0xb1, 20, 90 } });
    moveTo ("b3_gain", 90.0f / 127.0f);
    expectValues (expected, "a learned knob");

    // A snapshot, then other settings, then program change 2 on any channel
    // recalls it; floods of what nothing is bound to change nothing.
    client->send ({ "/orvo/snapshot/store", "i", "3" });
    ASSERT_TRUE (waitForLog ("snapshot 3 stored"));
    const auto snapshot = stateOf (expected);
    send ({ { 0xb0, 7, 0 }, { 0xb0, 16, 3 } });
    moveTo ("b1_gain", 0.0f);
    moveTo ("master", positionOf (expected, "master") + 3.0f / 127.0f);
    expectValues (expected, "moved after the snapshot");

    std::vector<Event> junk { { 0xf0, 0x7e, 0x7f, 0x06, 0x01 } };
    junk.push_back (Event (500, 0x22));
    junk.push_back ({ 0xf7 });
    for (int i = 0; i < 1000; ++i)
        junk.push_back ({ 0xb3, (std::uint8_t) (60 + i % 4), (std::uint8_t) (i % 128) });
    junk.push_back ({ 0xe0, 0, 64 });
    junk.push_back ({ 0xb0 });
    send (junk);
    expectValues (expected, "after junk and unbound controllers");

    send ({ { 0xcc, 2 } });
    OrvoAudioProcessor recalled;
    recalled.setStateInformation (snapshot.getData(), (int) snapshot.getSize());
    expectValues (recalled, "the program change recalled snapshot 3");
    juce::Thread::sleep (1000);
    const auto takes = playThrough (*loop, rendered (snapshot, signal, {}), false);
    EXPECT_TRUE (takes.matched) << takes.problem;

    quit (*app);
    EXPECT_TRUE (readSetting (home, "midiMap").contains ("cc 2 20 b3_gain absolute"));
}

// Learning from the window: the menu item, a knob moved in the window, then
// the controller's knob, which then drives it.
TEST_F (MidiAppTest, TheWindowLearnsAControllersKnob)
{
    ASSERT_TRUE (display.ready());
    startJackd();
    ASSERT_TRUE (openLoop ({ testing_support::noise (256, 1), testing_support::noise (256, 2) }));
    app = startAppOnJack (state, {}, { "--osc-port", std::to_string (oscPort) });
    const auto window = waitForMainWindow();
    sender.emplace (serverName);
    ASSERT_TRUE (eventually ([&]
    {
        return sender->opened() && sender->connectTo ("Orvo:midi_in");
    }, 10s));

    chooseOption (window, 10); // "MIDI learn" (Undo and Redo have nothing to do)
    ASSERT_TRUE (dragUp (editorOnScreen (window) (layout().control ("b0_gain").getCentre())));
    ASSERT_TRUE (waitForLog ("MIDI: move the controller's knob or button for b0_gain"));
    send ({ { 0xb0, 21, 64 } });
    ASSERT_TRUE (waitForLog ("MIDI: bound cc 1 21 b0_gain absolute"));

    // The knob moved up from 0 dB: the controller takes it over from the bottom up.
    client = connectClient();
    send ({ { 0xb0, 21, 0 }, { 0xb0, 21, 127 } });
    client->send ({ "/orvo/b0_gain" });
    EXPECT_EQ (client->replies (1), std::vector<std::string> { "/orvo/b0_gain f 18.000000" });
    quit (*app);
}
