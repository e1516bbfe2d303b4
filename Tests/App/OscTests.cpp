// The application without a display, headless, and under OSC control, from
// liblo's tools and from osc.js, a second implementation.

#include "OscAppTest.h"
#include "OscPacket.h"

#include <sys/wait.h>

#include <thread>

using namespace orvo::core;
using namespace orvo::plugin;

using namespace testing_support;

TEST_F (OscAppTest, RefusesToStartWithoutADisplayOrWithOptionsItCannotUse)
{
    struct Case
    {
        const char* name;
        Environment environment;
        std::vector<std::string> arguments;
        int exitStatus;
        std::vector<const char*> says;
    };

    const Case cases[] {
        { "no DISPLAY", { { "DISPLAY", "" } }, {}, 1, { "no display", "--headless" } },
        { "a display nobody serves", { { "DISPLAY", ":4095" } }, {}, 1, { "no display", "--headless" } },
        { "unknown option", {}, { "--fullscreen" }, 2, { "unknown option '--fullscreen'" } },
        { "state file with the window", {}, { "--state", "x.state" }, 2, { "--state needs --headless" } },
        { "port out of range", {}, { "--headless", "--osc-port", "70000" }, 2, { "--osc-port expects a port number" } },
        { "address without a port", {}, { "--headless", "--osc-bind", "0.0.0.0" }, 2, { "--osc-bind needs --osc-port" } },
        { "web port out of range", {}, { "--headless", "--web-port", "0" }, 2, { "--web-port expects a port number" } },
        { "web address without a port", {}, { "--headless", "--web-bind", "0.0.0.0" }, 2, { "--web-bind needs --web-port" } },
        { "new token without a port", {}, { "--headless", "--web-new-token" }, 2, { "--web-new-token needs --web-port" } },
        { "web address that is a name", {}, { "--headless", "--web-port", "8080", "--web-bind", "orvo.local" }, 2, { "--web-bind expects an IP address" } },
        { "missing state file", { { "DISPLAY", "" } }, { "--headless", "--state", "/nonexistent/x.state" }, 1, { "cannot read the state file" } },
    };

    // A start refused changes no setting: the user's device setup stays theirs.
    const auto deviceSetup = jackDeviceSetup (256);

    for (const auto& c : cases)
    {
        const auto log = folder.getChildFile ("app.log");
        log.deleteFile();
        writeSettings (home, { { "audioSetup", deviceSetup } });
        auto app = startApp (c.environment, c.arguments);
        const auto status = app->waitForExit (10s);

        ASSERT_TRUE (status.has_value()) << c.name << ": still running";
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == c.exitStatus) << c.name << ": status " << *status;

        for (const auto* text : c.says)
            EXPECT_TRUE (log.loadFileAsString().contains (text)) << c.name << ": " << log.loadFileAsString();

        EXPECT_EQ (readSetting (home, "audioSetup"), deviceSetup) << c.name;
    }
}

// Every parameter set by oscsend, with the limiting and snapping of
// `orvo-render --set`, and queried: the replies carry the values that
// `orvo-render --list-parameters` shows for the same settings.
TEST_F (OscAppTest, EveryParameterIsSetAndQueriedAsTheRendererSetsIt)
{
    struct Setting
    {
        const char* id;
        const char* type;
        const char* value;
    };

    // Out-of-range values are limited, frequencies snapped to 0.5 Hz, choices to whole ones.
    const Setting settings[] {
        { "master", "f", "30" },
        { "b0_type", "i", "2" },
        { "b0_freq", "f", "123.3" },
        { "b0_gain", "f", "-20" },
        { "b0_q", "f", "0.05" },
        { "b0_on", "i", "1" },
        { "b1_type", "f", "3.7" },
        { "b1_freq", "f", "19500" },
        { "b1_gain", "f", "6.25" },
        { "b1_q", "f", "3.3" },
        { "b1_on", "f", "1" },
        { "b2_type", "i", "7" },
        { "b2_freq", "i", "440" },
        { "b2_gain", "f", "0.1" },
        { "b2_q", "f", "12.5" },
        { "b2_on", "i", "0" },
        { "b3_type", "i", "3" },
        { "b3_freq", "f", "20.2" },
        { "b3_gain", "i", "-18" },
        { "b3_q", "f", "1" },
        { "b3_on", "i", "1" },
        { "b4_type", "i", "1" },
        { "b4_freq", "f", "1000.7" },
        { "b4_gain", "f", "18" },
        { "b4_q", "f", "0.71" },
        { "b4_on", "i", "1" },
        { "b5_type", "i", "4" },
        { "b5_freq", "f", "12000" },
        { "b5_gain", "f", "-5.5" },
        { "b5_q", "f", "2" },
        { "b5_on", "f", "0.6" },
    };

    OrvoAudioProcessor expected;
    ASSERT_EQ ((size_t) expected.getParameters().size(), std::size (settings));

    auto app = startHeadless();
    auto client = connectClient();

    std::vector<std::string> renderArguments { ORVO_RENDER_PATH, "--list-parameters" };

    for (const auto& s : settings)
    {
        ASSERT_TRUE (oscsend ({ std::string ("/orvo/") + s.id, s.type, s.value }));
        setPlainValue (expected, s.id, juce::String (s.value).getFloatValue());
        renderArguments.push_back ("--set");
        renderArguments.push_back (std::string (s.id) + "=" + s.value);
    }

    for (const auto& s : settings)
        client->send ({ std::string ("/orvo/") + s.id });

    const auto replies = client->replies (std::size (settings));
    ASSERT_EQ (replies.size(), std::size (settings));

    const auto listed = runProgram (renderArguments, RunOptions { {}, ChildProcess::Output::standardOutput });
    ASSERT_TRUE (listed.succeeded());
    const auto lines = juce::StringArray::fromLines (listed.output.trimEnd());
    ASSERT_EQ (lines.size(), (int) std::size (settings));

    for (size_t i = 0; i < std::size (settings); ++i)
    {
        const auto id = juce::String (settings[i].id);
        EXPECT_EQ (replies[i], replyText (expected, id));

        // The reply's value shows as --list-parameters shows the setting.
        OrvoAudioProcessor fromReply;
        setPlainValue (fromReply, id, juce::String (replies[i]).fromLastOccurrenceOf (" ", false, false).getFloatValue());
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (fromReply.getParameters()[(int) i]);
        const auto columns = juce::StringArray::fromTokens (lines[(int) i], "\t", {});
        EXPECT_EQ (columns[1], id);
        EXPECT_EQ (columns[7], parameter->getCurrentValueAsText()) << id;
    }

    // The dump says the same, in the order of --list-parameters.
    client->send ({ "/orvo/dump" });
    EXPECT_EQ (client->replies (std::size (settings)), dumpOf (expected));

    quit (*app);
}

TEST_F (OscAppTest, SnapshotsAreRecalledWholeAndSurviveARestart)
{
    auto app = startHeadless();
    auto client = connectClient();

    const std::vector<std::pair<const char*, float>> first { { "b1_on", 1.0f }, { "b1_gain", 6.0f }, { "master", -3.0f } };
    const std::vector<std::pair<const char*, float>> second { { "b2_on", 1.0f }, { "b2_freq", 4000.0f }, { "b1_gain", -4.5f } };
    OrvoAudioProcessor expectedFirst, expectedSecond;

    for (const auto& [id, value] : first)
    {
        client->send ({ std::string ("/orvo/") + id, "f", std::to_string (value) });
        setPlainValue (expectedFirst, id, value);
        setPlainValue (expectedSecond, id, value);
    }

    client->send ({ "/orvo/snapshot/store", "i", "1" });

    for (const auto& [id, value] : second)
    {
        client->send ({ std::string ("/orvo/") + id, "f", std::to_string (value) });
        setPlainValue (expectedSecond, id, value);
    }

    client->send ({ "/orvo/snapshot/store", "i", "8" });
    ASSERT_TRUE (waitForLog ("snapshot 8 stored"));
    quit (*app);

    app = startHeadless();
    client = connectClient();

    for (const auto& [snapshot, expected] : { std::pair { "1", &expectedFirst }, std::pair { "8", &expectedSecond }, std::pair { "1", &expectedFirst } })
    {
        client->send ({ "/orvo/snapshot/recall", "i", snapshot });
        client->send ({ "/orvo/dump" });
        EXPECT_EQ (client->replies (31), dumpOf (*expected)) << "snapshot " << snapshot;
    }

    // An empty snapshot, or one that does not exist, changes nothing.
    client->send ({ "/orvo/snapshot/recall", "i", "2" });
    client->send ({ "/orvo/snapshot/recall", "i", "9" });
    client->send ({ "/orvo/snapshot/store", "f", "0" });
    client->send ({ "/orvo/dump" });
    EXPECT_EQ (client->replies (31), dumpOf (expectedFirst));
    // The first refusal makes a line at once, those that follow within a second one more.
    EXPECT_TRUE (waitForLog ("refused 1 message (last: a recall of snapshot 2, which is empty)"));
    EXPECT_TRUE (waitForLog ("refused 2 messages (last: /orvo/snapshot/store expects a snapshot from 1 to 8)"));

    quit (*app);
    EXPECT_EQ (savedState (home), stateOf (expectedFirst));
}

// With no display at all, on a JACK server of the test's own.
TEST_F (OscAppTest, HeadlessAudioMatchesTheRendererBeforeAndAfterOscChanges)
{
    ASSERT_TRUE (startHeadlessOnJack (24000));
    EXPECT_TRUE (waitForLog ("audio device opened: JACK"));

    auto takes = playThrough (*loop, rendered (state, signal, {}), false);
    EXPECT_TRUE (takes.matched) << takes.problem;

    // Changed while silent, and checked to have landed before playing again.
    // clang-format off
    const std::vector<std::array<std::string, 3>> changes { { "b1_gain", "f", "-7.25" }, { "b2_on", "i", "1" }, { "b2_type", "i", "2" },
                                                            { "b2_freq", "f", "6000.3" }, { "b2_gain", "f", "4" }, { "master", "f", "-1.5" } };
    // clang-format on
    OrvoAudioProcessor expected;
    expected.setStateInformation (state.getData(), (int) state.getSize());
    std::vector<std::string> settings;

    for (const auto& [id, type, value] : changes)
    {
        client->send ({ "/orvo/" + id, type, value });
        setPlainValue (expected, id, juce::String (value).getFloatValue());
        settings.push_back (id + "=" + value);
    }

    client->send ({ "/orvo/dump" });
    ASSERT_EQ (client->replies (31), dumpOf (expected));
    juce::Thread::sleep (1000);

    takes = playThrough (*loop, rendered (state, signal, settings), false);
    EXPECT_TRUE (takes.matched) << takes.problem;

    quit (*app);
    const auto expectedState = stateOf (expected);
    EXPECT_EQ (savedState (home), expectedState);
}

namespace
{
// Replies of osc.js, a second OSC implementation, to these messages (as JSON
// in its own form), one line each: "/orvo/ab i 1".
std::vector<std::string> nodeOsc (int port, const std::string& messages)
{
    const auto run = runProgram ({ "node", ORVO_NODE_CLIENTS_DIR "/osc-client.js", std::to_string (port), "700", messages },
                                 RunOptions { {}, ChildProcess::Output::standardOutput });
    EXPECT_TRUE (run.succeeded()) << run.output;
    std::vector<std::string> lines;
    for (const auto& line : juce::StringArray::fromLines (run.output.trimEnd()))
        if (line.isNotEmpty())
            lines.push_back (line.toStdString());
    return lines;
}
} // namespace

// Clients other than liblo's send truths, doubles, 64-bit integers and address
// patterns; A/B, undo and bypass work over OSC from either, subscribers hear
// them, and a bypassed Orvo passes its input through bit for bit.
TEST_F (OscAppTest, PatternsAbUndoAndBypassFromTwoOscLibraries)
{
    ASSERT_TRUE (startHeadlessOnJack (24000));
    client->send ({ "/orvo/subscribe" });
    ASSERT_EQ (client->replies (31).size(), 31u);

    OrvoAudioProcessor expected, atStart;
    expected.setStateInformation (state.getData(), (int) state.getSize());
    atStart.setStateInformation (state.getData(), (int) state.getSize());
    std::vector<std::string> settings;
    const auto set = [&] (const juce::String& id, float value)
    {
        setPlainValue (expected, id, value);
        settings.push_back ((id + "=" + juce::String (value)).toStdString());
    };

    // liblo's oscsend.
    ASSERT_TRUE (oscsend ({ "/orvo/b[2-3]_on", "T" }));
    ASSERT_TRUE (oscsend ({ "/orvo/{b2,b3}_gain", "d", "-4.5" }));
    ASSERT_TRUE (oscsend ({ "/orvo/master", "h", "2" }));
    ASSERT_TRUE (oscsend ({ "/orvo/b5_on", "F" }));
    for (const auto* id : { "b2_on", "b3_on" })
        set (id, 1.0f);
    for (const auto* id : { "b2_gain", "b3_gain" })
        set (id, -4.5f);
    set ("master", 2.0f);
    set ("b5_on", 0.0f);

    // osc.js: more of the same, and a query by pattern.
    const auto queried = nodeOsc (oscPort, R"([{ "address": "/orvo/b?_freq", "args": [{ "type": "d", "value": 250.5 }] },
                                               { "address": "/orvo/b4_on", "args": [{ "type": "T" }] },
                                               { "address": "/orvo/b[!0-3]_gain", "args": [{ "type": "h", "value": { "high": -1, "low": -2 } }] },
                                               { "address": "/orvo/b[2-3]_gain", "args": [] }])");
    for (int band = 0; band < 6; ++band)
        set ("b" + juce::String (band) + "_freq", 250.5f);
    set ("b4_on", 1.0f);
    set ("b4_gain", -2.0f);
    set ("b5_gain", -2.0f);
    EXPECT_EQ (queried, (std::vector<std::string> { "/orvo/b2_gain f -4.5", "/orvo/b3_gain f -4.5" }));

    // What the subscriber heard so far, then the values as they are.
    const auto heardNow = [&]
    {
        return client->replies (1000, 1s);
    };
    const auto hears = [] (const std::vector<std::string>& heard, const std::string& line)
    {
        return std::find (heard.begin(), heard.end(), line) != heard.end();
    };
    const auto dumped = [&]
    {
        client->send ({ "/orvo/dump" });
        return client->replies (31);
    };

    auto heard = heardNow();
    for (const auto* line : { "/orvo/b2_on f 1.000000", "/orvo/master f 2.000000", "/orvo/b0_freq f 250.500000", "/orvo/b5_gain f -2.000000" })
        EXPECT_TRUE (hears (heard, line)) << line;
    ASSERT_EQ (dumped(), dumpOf (expected));
    juce::Thread::sleep (1000);

    auto takes = playThrough (*loop, rendered (state, signal, settings), false);
    EXPECT_TRUE (takes.matched) << takes.problem;

    // B starts as the setting was at the start; back to A, the switch undone and redone.
    ASSERT_TRUE (oscsend ({ "/orvo/ab", "i", "1" }));
    EXPECT_TRUE (hears (heardNow(), "/orvo/ab i 1"));
    EXPECT_EQ (dumped(), dumpOf (atStart));

    EXPECT_EQ (nodeOsc (oscPort, R"([{ "address": "/orvo/ab", "args": [{ "type": "F" }] }, { "address": "/orvo/undo", "args": [] },
                                     { "address": "/orvo/ab", "args": [] }])"),
               (std::vector<std::string> { "/orvo/ab i 1" }));
    ASSERT_TRUE (oscsend ({ "/orvo/redo" }));
    EXPECT_TRUE (hears (heardNow(), "/orvo/ab i 0"));
    ASSERT_EQ (dumped(), dumpOf (expected));

    // Bypassed, the route gives back the signal itself; then it processes again.
    EXPECT_EQ (nodeOsc (oscPort, R"([{ "address": "/orvo/bypass", "args": [{ "type": "T" }] }, { "address": "/orvo/bypass", "args": [] }])"),
               (std::vector<std::string> { "/orvo/bypass i 1" }));
    EXPECT_TRUE (hears (heardNow(), "/orvo/bypass i 1"));
    takes = playThrough (*loop, signal, false);
    EXPECT_TRUE (takes.matched) << "bypassed: " << takes.problem;

    ASSERT_TRUE (oscsend ({ "/orvo/bypass", "i", "0" }));
    juce::Thread::sleep (1000);
    takes = playThrough (*loop, rendered (state, signal, settings), false);
    EXPECT_TRUE (takes.matched) << "processing again: " << takes.problem;

    quit (*app);
    EXPECT_EQ (savedState (home), stateOf (expected));
    EXPECT_EQ (readSetting (home, "activeSetting"), "A");
}

namespace
{
// A bundle of these packets, each element prefixed with its size.
juce::MemoryBlock bundleOf (const std::vector<juce::MemoryBlock>& elements)
{
    juce::MemoryOutputStream bundle;
    bundle.write ("#bundle\0", 8);
    bundle.writeInt64BigEndian (1); // "immediately"

    for (const auto& element : elements)
    {
        bundle.writeIntBigEndian ((int) element.getSize());
        bundle.write (element.getData(), element.getSize());
    }

    return bundle.getMemoryBlock();
}

// True when the packet holds a well-formed message that changes what the audio hears.
bool changesParameters (const juce::MemoryBlock& packet, juce::AudioProcessor& processor)
{
    std::vector<std::string> ids;
    for (auto* parameter : processor.getParameters())
        ids.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID().toStdString());

    const auto changes = [] (const ControlRequest& r)
    {
        return std::holds_alternative<request::SetParameters> (r) || std::holds_alternative<request::RecallSnapshot> (r)
               || std::holds_alternative<request::SwitchAb> (r) || std::holds_alternative<request::CopyAb> (r)
               || std::holds_alternative<request::SetBypass> (r) || std::holds_alternative<request::Undo> (r)
               || std::holds_alternative<request::Redo> (r);
    };

    for (const auto& message : readOscPacket (static_cast<const unsigned char*> (packet.getData()), packet.getSize()).messages)
    {
        const auto result = interpretOscMessage (message.address, message.arguments, ids);

        if (const auto* request = std::get_if<ControlRequest> (&result); request != nullptr && changes (*request))
            return true;
    }

    return false;
}
} // namespace

// Thousands of damaged and random packets while audio plays through: the
// audio stays exactly as the renderer makes it, the application keeps running
// and no parameter moves. Packets that would be well-formed changes are not sent.
TEST_F (OscAppTest, DamagedAndRandomPacketsChangeNothingWhileAudioRuns)
{
    ASSERT_TRUE (startHeadlessOnJack (48000));

    OrvoAudioProcessor expected;
    expected.setStateInformation (state.getData(), (int) state.getSize());

    std::vector<juce::MemoryBlock> seeds;
    // clang-format off
    for (const auto& message : std::vector<std::vector<std::string>> {
             { "/orvo/b1_gain", "f", "-7.25" }, { "/orvo/b2_on", "i", "1" }, { "/orvo/master" }, { "/orvo/dump" },
             { "/orvo/snapshot/recall", "i", "3" }, { "/orvo/b1_freq", "s", "1000" }, { "/orvo/b1_q", "ff", "1", "2" },
             { "/orvo/b1_type", "d", "2" }, { "/orvo/unsubscribe" }, { "/orvo/b4_gain", "f", "nan" } })
        seeds.push_back (client->encode (message));
    // clang-format on
    seeds.push_back (bundleOf ({ seeds[0], seeds[2], bundleOf ({ seeds[1], seeds[3] }) }));

    juce::Random random (20);
    std::vector<juce::MemoryBlock> packets;

    while (packets.size() < 5000)
    {
        juce::MemoryBlock packet;
        const auto& seed = seeds[(size_t) random.nextInt ((int) seeds.size())];

        switch (random.nextInt (5))
        {
            case 0: // bytes flipped
                packet = seed;
                for (int flips = 1 + random.nextInt (4); --flips >= 0;)
                    packet[(size_t) random.nextInt ((int) packet.getSize())] ^= (char) (1 << random.nextInt (8));
                break;
            case 1: // cut short
                packet = juce::MemoryBlock (seed.getData(), (size_t) random.nextInt ((int) seed.getSize()));
                break;
            case 2: // run on
                packet = seed;
                for (int extra = 1 + random.nextInt (12); --extra >= 0;)
                    packet.append ("\0\x7f\xff,if/#", 1 + (size_t) random.nextInt (7));
                break;
            case 3: // in a bundle whose sizes lie
            {
                packet = bundleOf ({ seed, seeds[(size_t) random.nextInt ((int) seeds.size())] });
                const auto at = 16 + random.nextInt (2) * (int) (4 + seed.getSize());
                packet[(size_t) at + 3] = (char) random.nextInt (256);
                break;
            }
            default: // noise, now and then more than a packet may hold
                packet.setSize (random.nextInt (20) == 0 ? 9000 + (size_t) random.nextInt (50000) : 1 + (size_t) random.nextInt (300));
                for (size_t i = 0; i < packet.getSize(); ++i)
                    packet[i] = (char) random.nextInt (256);
                break;
        }

        if (! changesParameters (packet, expected))
            packets.push_back (packet);
    }

    // A take with a dropout is played again, and the packets sent again with it.
    const auto expectedAudio = rendered (state, signal, {});
    LiveTakes takes;

    for (int attempt = 0; attempt < 3 && ! takes.matched; ++attempt)
    {
        std::thread flood ([&]
        {
            for (size_t i = 0; i < packets.size(); ++i)
            {
                client->sendPacket (packets[i]);
                if (i % 10 == 0)
                    juce::Thread::sleep (1);
            }
        });

        takes = playThrough (*loop, expectedAudio, false);
        flood.join();
    }

    EXPECT_TRUE (takes.matched) << takes.problem;

    EXPECT_FALSE (app->waitForExit (0ms).has_value()) << "the application ended";
    EXPECT_TRUE (waitForLog ("OSC: refused"));

    // What the flood's own queries brought back first.
    client->replies (packets.size(), 2s);
    client->send ({ "/orvo/dump" });
    EXPECT_EQ (client->replies (31), dumpOf (expected));

    quit (*app);
    EXPECT_EQ (savedState (home), state);
}

// A subscriber hears every change, whatever made it: the window's knob, another client.
TEST_F (OscAppTest, SubscribersHearChangesFromTheWindowAndOtherClients)
{
    ASSERT_TRUE (display.ready());
    auto app = startApp ({}, { "--osc-port", std::to_string (oscPort) });
    const auto window = waitForMainWindow();
    auto client = connectClient();

    OrvoAudioProcessor defaults;
    client->send ({ "/orvo/subscribe" });
    EXPECT_EQ (client->replies (31), dumpOf (defaults)) << "a new subscriber hears every value";
    EXPECT_TRUE (waitForLog (" subscribed"));
    juce::Thread::sleep (1000);

    // The first band's gain knob, dragged up.
    ASSERT_TRUE (dragUp (editorOnScreen (window) (layout().control ("b0_gain").getCentre())));
    auto fromKnob = client->replies (1);
    ASSERT_FALSE (fromKnob.empty()) << "nothing arrived from the knob";
    // The knob moves in steps while it is dragged.
    for (const auto& more : client->replies (100, 500ms))
        fromKnob.push_back (more);
    EXPECT_TRUE (juce::String (fromKnob.back()).startsWith ("/orvo/b0_gain f ")) << fromKnob.back();
    EXPECT_GT (juce::String (fromKnob.back()).fromLastOccurrenceOf (" ", false, false).getFloatValue(), 0.0f);

    ASSERT_TRUE (oscsend ({ "/orvo/b3_freq", "f", "2000" }));
    const auto fromClient = client->replies (1);
    ASSERT_FALSE (fromClient.empty());
    EXPECT_EQ (fromClient.back(), "/orvo/b3_freq f 2000.000000");

    client->send ({ "/orvo/unsubscribe" });
    EXPECT_TRUE (waitForLog (" unsubscribed"));
    ASSERT_TRUE (oscsend ({ "/orvo/b3_freq", "f", "3000" }));
    EXPECT_TRUE (client->replies (1, 1s).empty()) << "an unsubscribed client hears nothing";

    quit (*app);
}

// The window's keys and its Options menu reach the same controls as OSC:
// undo and redo of a knob's gesture, A/B, copies, bypass, snapshots and the
// ringing finder. Its title says when B is on or the equaliser is bypassed.
TEST_F (OscAppTest, TheWindowsKeysAndMenuUndoCompareBypassAndStoreSnapshots)
{
    ASSERT_TRUE (display.ready());
    auto app = startApp ({}, { "--osc-port", std::to_string (oscPort) });
    const auto window = waitForMainWindow();
    auto client = connectClient();
    client->send ({ "/orvo/subscribe" });
    ASSERT_EQ (client->replies (31).size(), 31u);

    const auto heardNow = [&]
    {
        return client->replies (1000, 1s);
    };
    const auto hears = [&] (const std::string& line)
    {
        const auto heard = heardNow();
        return std::find (heard.begin(), heard.end(), line) != heard.end();
    };
    const auto press = [&] (const char* keys)
    {
        return xdotool ({ "key", keys });
    };
    const std::string gainAtZero = "/orvo/b0_gain f 0.000000";

    // One gesture is one step.
    const auto knob = editorOnScreen (window) (layout().control ("b0_gain").getCentre());
    ASSERT_TRUE (dragUp (knob));
    const auto dragged = heardNow();
    ASSERT_FALSE (dragged.empty()) << "nothing arrived from the knob";
    const auto moved = dragged.back();
    ASSERT_NE (moved, gainAtZero);

    EXPECT_TRUE (press ("ctrl+z"));
    EXPECT_TRUE (hears (gainAtZero)) << "undone";
    EXPECT_TRUE (press ("ctrl+shift+z"));
    EXPECT_TRUE (hears (moved)) << "redone";
    EXPECT_TRUE (press ("ctrl+z") && press ("ctrl+y"));
    EXPECT_TRUE (hears (moved)) << "undone and redone";

    // B starts as A was at the start; the title says so.
    EXPECT_TRUE (press ("ctrl+t"));
    EXPECT_TRUE (hears ("/orvo/ab i 1"));
    EXPECT_TRUE (display.waitForWindow ("Orvo  -  B", 5s).has_value());
    EXPECT_TRUE (press ("ctrl+b"));
    EXPECT_TRUE (hears ("/orvo/bypass i 1"));
    EXPECT_TRUE (display.waitForWindow ("Orvo  -  B  -  BYPASSED", 5s).has_value());

    // Where the screenshot goes to be looked at, if anywhere.
    screenshot();
    if (const auto* keepScreenshots = std::getenv ("ORVO_TEST_SCREENSHOTS"))
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keepScreenshots).getChildFile ("title-b-bypassed.png"));

    // The menu: Undo (Redo has nothing to do), the switch, copy A to B, copy B to A, ...
    chooseOption (window, 8); // "Copy B to A"
    EXPECT_TRUE (press ("ctrl+t"));
    EXPECT_TRUE (hears ("/orvo/ab i 0"));
    client->send ({ "/orvo/b0_gain" });
    EXPECT_EQ (client->replies (1), std::vector<std::string> { gainAtZero }) << "A took B's settings";

    chooseOption (window, 9); // "Bypass", ticked
    EXPECT_TRUE (hears ("/orvo/bypass i 0"));
    EXPECT_TRUE (display.waitForWindow ("Orvo", 5s).has_value());

    // A snapshot stored from the menu; storing over it asks first.
    chooseOption (window, 10, { "Right" }); // "Snapshots", "Store snapshot 1"
    juce::Thread::sleep (500);
    chooseOption (window, 10, { "Right" });
    EXPECT_TRUE (display.waitForWindow ("Replace this snapshot?", 5s).has_value());
    EXPECT_TRUE (press ("Escape"));

    // The ringing finder is the menu's last item (Up from the top reaches it); then it is ticked.
    chooseOption (window, 0, { "Up" });
    EXPECT_TRUE (hears ("/orvo/ringing/arm i 1"));
    if (const auto* keepScreenshots = std::getenv ("ORVO_TEST_SCREENSHOTS"))
    {
        EXPECT_TRUE (openOptionsMenu (window, 3));
        screenshot();
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keepScreenshots).getChildFile ("options-ringing.png"));
        EXPECT_TRUE (press ("Escape"));
    }

    quit (*app);
    EXPECT_EQ (readSetting (home, "activeSetting"), "A");
    EXPECT_TRUE (readSetting (home, "snapshot1").isNotEmpty());
}

// Given a state file, the headless application reads it, keeps it up to
// date, and leaves the settings file's state alone.
TEST_F (OscAppTest, HeadlessKeepsItsStateInTheStateFileWhenGivenOne)
{
    const auto inSettings = stateWith ({ { "b4_on", 1.0f } });
    const auto inFile = state;
    const auto stateFile = folder.getChildFile ("live.state");
    stateFile.replaceWithData (inFile.getData(), inFile.getSize());
    writeSettings (home, { { "filterState", inSettings.toBase64Encoding() } });

    OrvoAudioProcessor expected;
    expected.setStateInformation (inFile.getData(), (int) inFile.getSize());
    setPlainValue (expected, "b3_gain", -2.0f);
    const auto expectedState = stateOf (expected);

    auto app = startHeadless ({ "--state", stateFile.getFullPathName().toStdString() });
    auto client = connectClient();
    client->send ({ "/orvo/b3_gain", "f", "-2" });
    client->send ({ "/orvo/dump" });
    EXPECT_EQ (client->replies (31), dumpOf (expected));

    quit (*app, SIGINT);
    juce::MemoryBlock saved;
    stateFile.loadFileAsData (saved);
    EXPECT_EQ (saved, expectedState);
    EXPECT_EQ (savedState (home), inSettings);
    // Headless passes the input whatever the window's setting, and leaves the setting as it was.
    EXPECT_FALSE (settingsFileIn (home).loadFileAsString().contains ("shouldMuteInput"));
}

// Ringing out over OSC: armed, the finder hears a tone grow out of the
// programme (20 dB a second from -70 dBFS, under noise at -30 dBFS rms),
// names it with the cut it proposes on the first band that is off, and one
// message applies that cut, as one step to undo.
TEST_F (OscAppTest, TheRingingFinderNamesARingAndOneMessageCutsIt)
{
    constexpr double ringHz = 2500.0;
    const auto programme = testing_support::growingRing (6 * 48000, ringHz, 48000.0);
    ASSERT_TRUE (startHeadlessPlaying ({ programme, programme }));
    client->send ({ "/orvo/subscribe" });
    ASSERT_EQ (client->replies (31).size(), 31u);

    // Every reply until one starts with this, or none within the time.
    const auto replyStartingWith = [&] (const std::string& start, std::chrono::milliseconds timeout)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;

        while (std::chrono::steady_clock::now() < until)
            for (const auto& line : client->replies (1, 200ms))
                if (line.rfind (start, 0) == 0)
                    return line;

        return std::string();
    };

    client->send ({ "/orvo/ringing/arm", "i", "1" });
    EXPECT_EQ (replyStartingWith ("/orvo/ringing/arm", 5s), "/orvo/ringing/arm i 1");
    loop->start();

    // "/orvo/ringing iffifff 1 <ring Hz> <onset s> <band> <Hz> <dB> <Q>"
    const auto proposal = juce::StringArray::fromTokens (replyStartingWith ("/orvo/ringing i", 10s), " ", "");
    ASSERT_EQ (proposal.size(), 9) << proposal.joinIntoString (" ");
    EXPECT_EQ (proposal[1], "iffifff");
    EXPECT_EQ (proposal[2], "1");
    EXPECT_LT (std::abs (std::log2 (proposal[3].getDoubleValue() / ringHz)), 1.0 / 24.0) << proposal[3];
    EXPECT_EQ (proposal[5], "1") << "the first band that is off";
    const auto cutGain = proposal[7].getFloatValue(), cutQ = proposal[8].getFloatValue();
    EXPECT_LE (cutGain, -3.0f);
    EXPECT_GE (cutGain, -9.0f);
    EXPECT_GE (cutQ, 8.0f);

    // Nothing is applied unasked.
    client->send ({ "/orvo/b0_on" });
    EXPECT_EQ (replyStartingWith ("/orvo/b0_on", 5s), "/orvo/b0_on f 0.000000");

    client->send ({ "/orvo/ringing/apply", "i", "1" });
    EXPECT_EQ (replyStartingWith ("/orvo/ringing/proposals", 5s), "/orvo/ringing/proposals i 0");

    // The band as proposed, a bell (type 0), within each parameter's step
    // (whole hertz); the feed tells the same values.
    // clang-format off
    const std::tuple<std::string, float, float> applied[] {
        { "b0_on", 1.0f, 0.0f }, { "b0_type", 0.0f, 0.0f }, { "b0_freq", proposal[6].getFloatValue(), 0.5f },
        { "b0_gain", cutGain, 1e-4f }, { "b0_q", cutQ, 1e-4f }
    };
    // clang-format on

    for (const auto& [id, value, step] : applied)
    {
        client->send ({ "/orvo/" + id });
        const auto reply = juce::StringArray::fromTokens (replyStartingWith ("/orvo/" + id + " ", 5s), " ", "");
        ASSERT_EQ (reply.size(), 3) << id;
        EXPECT_NEAR (reply[2].getFloatValue(), value, step) << id;
    }

    // One step back takes the whole cut away.
    juce::Thread::sleep (800); // a remote change is a step once it rests
    client->send ({ "/orvo/undo" });
    EXPECT_FALSE (replyStartingWith ("/orvo/b0_on f 0.000000", 5s).empty());
    client->send ({ "/orvo/b0_gain" });
    EXPECT_EQ (replyStartingWith ("/orvo/b0_gain f", 5s), "/orvo/b0_gain f 0.000000");
}
