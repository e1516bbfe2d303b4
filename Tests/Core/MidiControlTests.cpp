// MIDI control on its own: bytes into messages, the map's text, and what each
// message does to parameters (by their 0-to-1 positions) and to the control layer.

#include "MidiControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace orvo::core;
using namespace orvo::core::midi;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Runs one fresh reader over the whole array in a single call, so no status byte or half message
// carries over from an earlier case, and collects the messages in the order the callback gets
// them.
std::vector<Message> readAll (const Bytes& bytes)
{
    MidiReader reader;
    std::vector<Message> messages;
    reader.read (bytes.data(), bytes.size(), [&] (const Message& m)
    {
        messages.push_back (m);
    });
    return messages;
}

// Parameters: 0 a gain, 1 a frequency, 2 a switch, 3 a choice of five.
const std::vector<std::string> ids { "b0_gain", "b0_freq", "b0_on", "b0_type" };

// Plays the application's part around a Mapper: view() shows the mapper the current positions, and
// send() carries out the position changes that come back. Requests are only recorded, so
// activeSetting and bypassed stay as they are unless a test changes them.
struct Engine
{
    // The gain and the frequency start in the middle, so a knob at either end is away from its
    // parameter. The switch and the choice start at their first step.
    std::map<int, float> positions { { 0, 0.5f }, { 1, 0.5f }, { 2, 0.0f }, { 3, 0.0f } };
    int activeSetting = settingA;
    bool bypassed = false;
    std::vector<ControlRequest> requests;

    // The first function gives a parameter's position and the second its number of steps. The
    // first captures this, so a view must not outlive its Engine; at() throws for an index outside
    // 0 to 3 instead of adding an entry.
    ParameterView view()
    {
        return { [this] (int p)
        {
            return positions.at (p);
        }, [] (int p)
        {
            // Zero steps marks a continuous parameter. The five steps of parameter 3 lie 1 / 4
            // apart, at 0, 0.25, 0.5, 0.75 and 1.
            return p == 2 ? 2 : p == 3 ? 5
                                       : 0;
        } };
    }

    // Takes a message as the application does: positions move, requests are kept.
    void send (Mapper& mapper, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
    {
        for (const auto& action : mapper.handle ({ status, data1, data2 }, view(), activeSetting, bypassed))
        {
            // Parameter and request are separate optionals, so each is tested on its own.
            if (action.parameter)
                positions[*action.parameter] = action.position;
            if (action.request)
                requests.push_back (*action.request);
        }
    }
};

// A function that returns a value cannot use ASSERT, so a refused text is reported and an empty
// map takes its place. Without that fallback std::get would throw and hide the reason.
Mapper mapperOf (const std::string& text)
{
    const auto read = readMap (text, ids);
    EXPECT_TRUE (std::holds_alternative<Map> (read)) << std::get<std::string> (read);
    Mapper mapper;
    mapper.setMap (std::holds_alternative<Map> (read) ? std::get<Map> (read) : Map {});
    return mapper;
}
} // namespace

// Every case goes through the reader twice, once in one call and once a byte at a time, and has to
// give the same messages.
TEST (MidiReader, StreamsBecomeWholeChannelMessages)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<Message> messages;
    };

    // A status byte stays in force for the data after it, so 0xb0 with 7 1 7 2 8 3 makes three
    // messages. 0xc2 takes a single data byte, hence two messages from 4 and 5, with data2 left at
    // 0. 0xf8 and 0xfe may fall between the bytes of a message without disturbing it, whereas 0xf0
    // and 0xf2 cancel the status, and data after them is dropped until a new status comes.
    const Case cases[] {
        { "control changes", { 0xb0, 7, 100, 0xb1, 8, 0 }, { { 0xb0, 7, 100 }, { 0xb1, 8, 0 } } },
        { "running status", { 0xb0, 7, 1, 7, 2, 8, 3 }, { { 0xb0, 7, 1 }, { 0xb0, 7, 2 }, { 0xb0, 8, 3 } } },
        { "one data byte, running", { 0xc2, 4, 5 }, { { 0xc2, 4, 0 }, { 0xc2, 5, 0 } } },
        { "real time inside a message", { 0xb0, 0xf8, 7, 0xfe, 9 }, { { 0xb0, 7, 9 } } },
        { "system exclusive passed over, and it ends running status", { 0xb0, 1, 2, 0xf0, 1, 2, 3, 4, 5, 0xf7, 6, 7, 0x90, 60, 100 }, { { 0xb0, 1, 2 }, { 0x90, 60, 100 } } },
        { "a message cut short by another", { 0xb0, 7, 0x90, 60, 1 }, { { 0x90, 60, 1 } } },
        { "data with no status", { 5, 6, 7 }, {} },
        { "system common ends running status", { 0xb0, 1, 2, 0xf2, 3, 4, 5, 6 }, { { 0xb0, 1, 2 } } },
        { "system exclusive never ended", { 0xf0, 1, 2, 3 }, {} },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (readAll (c.bytes), c.messages) << c.name;

        // Byte by byte, as events may split them, the same.
        MidiReader reader;
        // The reader is made outside the loop because it has to remember the status and any first
        // data byte from one call to the next.
        std::vector<Message> oneByOne;
        for (const auto byte : c.bytes)
            reader.read (&byte, 1, [&] (const Message& m)
            {
                oneByOne.push_back (m);
            });
        EXPECT_EQ (oneByOne, c.messages) << c.name;
    }

    // A long system exclusive in the middle of a flood changes nothing after it.
    Bytes flood { 0xf0 };
    // 0x11 is below 0x80 and therefore data, so none of these 100000 bytes may end the system
    // exclusive or come out as a message.
    flood.insert (flood.end(), 100000, 0x11);
    flood.push_back (0xf7);
    for (int i = 0; i < 1000; ++i)
        flood.insert (flood.end(), { 0xb0, 7, (std::uint8_t) (i % 128) });
    // Each of the 1000 messages brings its own status byte, so none of them depends on what came
    // before the flood. The value wraps at 128 to stay a data byte.
    EXPECT_EQ (readAll (flood).size(), 1000u);
}

TEST (MidiMap, TextRoundTripsAndAWrongLineRefusesTheFile)
{
    // Eleven lines, of which the first is a comment and the second sets the program channel, leave
    // nine bindings. Several lines name no mode, so that the default for their control and target
    // is tested too.
    const auto text = "# a small controller\n"
                      "program 16\n"
                      "cc 1 7 b0_gain            # the first knob\n"
                      "cc14 any 1 b0_freq\n"
                      "cc 2 16 b0_freq relative\n"
                      "cc 2 17 b0_gain offset\n"
                      "note 10 36 b0_on held\n"
                      "note 10 37 b0_type\n"
                      "cc 1 64 bypass\n"
                      "note any 40 ab held\n"
                      "cc 1 20 undo toggle\n";
    const auto read = readMap (text, ids);
    ASSERT_TRUE (std::holds_alternative<Map> (read)) << std::get<std::string> (read);
    const auto& map = std::get<Map> (read);
    EXPECT_EQ (map.programChannel, 16);
    // Fatal on a wrong count, because the checks below index into the bindings.
    ASSERT_EQ (map.bindings.size(), 9u);
    // With no mode written, a cc14 on a continuous parameter becomes absolute, while a note on a
    // choice and a cc on bypass become toggles. Channels are kept as written, from 1, and
    // parameters as indexes into ids.
    EXPECT_EQ (map.bindings[1], (Binding { { Control::Kind::cc14, anyChannel, 1 }, { Target::Kind::parameter, 1 }, Mode::absolute }));
    EXPECT_EQ (map.bindings[5], (Binding { { Control::Kind::note, 10, 37 }, { Target::Kind::parameter, 3 }, Mode::toggle }));
    EXPECT_EQ (map.bindings[6], (Binding { { Control::Kind::cc, 1, 64 }, { Target::Kind::bypass, 0 }, Mode::toggle }));

    // The maps are compared and not the texts, so the writer is free to lay out its lines
    // differently from the input.
    const auto written = writeMap (map, ids);
    EXPECT_EQ (std::get<Map> (readMap (written, ids)), map);
    EXPECT_EQ (std::get<Map> (readMap ("program off\n", ids)).programChannel, std::nullopt);

    const std::pair<const char*, const char*> refused[] {
        { "cc 1 7 b0_gain\ncc 17 7 b0_gain\n", "line 2: a channel is 1 to 16 or 'any', not '17'" },
        { "cc 1 128 b0_gain\n", "line 1: a number is 0 to 127, not '128'" },
        { "cc14 1 32 b0_freq\n", "line 1: a 14-bit pair's first controller is 0 to 31, not '32'" },
        { "\n\ncc 1 7 b9_gain\n", "line 3: no parameter or action is called 'b9_gain'" },
        { "cc 1 7 b0_gain sideways\n", "line 1: a mode is absolute, relative, offset, toggle or held, not 'sideways'" },
        { "note 1 60 b0_gain absolute\n", "line 1: a note cannot drive b0_gain as absolute" },
        { "cc14 1 1 bypass toggle\n", "line 1: a cc14 cannot drive bypass as toggle" },
        { "cc 1 7 undo held\n", "line 1: a cc cannot drive undo as held" },
        { "cc 1 -7 b0_gain\n", "line 1: a number is 0 to 127, not '-7'" },
        { "pitch 1 0 b0_gain\n", "line 1: expected 'cc', 'cc14', 'note' or 'program', not 'pitch'" },
        { "cc 1 7\n", "line 1: expected cc CHANNEL NUMBER TARGET [MODE]" },
        { "program 0\n", "line 1: a program channel is 1 to 16, 'any' or 'off', not '0'" },
    };

    for (const auto& [wrong, why] : refused)
    {
        const auto result = readMap (wrong, ids);
        // Fatal, since std::get on the next line would throw if a map had come back.
        ASSERT_TRUE (std::holds_alternative<std::string> (result)) << wrong;
        EXPECT_EQ (std::get<std::string> (result), why);
    }
}

// A knob whose position differs from its parameter leaves it alone until it
// reaches or passes it, then follows; moved from elsewhere, it lets go again.
TEST (MidiMapper, AbsoluteKnobsTakeOverSoftly)
{
    auto mapper = mapperOf ("cc 1 7 b0_gain\n");
    Engine engine;

    // A value v stands for the position v / 127, so 0.5 lies between 63 and 64. Both 0 and 30 are
    // below it, and the knob has not yet met its parameter.
    engine.send (mapper, 0xb0, 7, 0);
    engine.send (mapper, 0xb0, 7, 30);
    EXPECT_EQ (engine.positions[0], 0.5f) << "below the parameter: no jump";

    engine.send (mapper, 0xb0, 7, 70); // passes 0.5 (63.5)
    EXPECT_EQ (engine.positions[0], 70.0f / 127.0f);
    engine.send (mapper, 0xb0, 7, 10);
    EXPECT_EQ (engine.positions[0], 10.0f / 127.0f) << "engaged, it follows anywhere";

    engine.positions[0] = 0.9f; // the window's knob
    // The parameter is no longer where the knob left it, at 10 / 127, so the knob has let go, and
    // 20 is still far below 0.9.
    engine.send (mapper, 0xb0, 7, 20);
    EXPECT_EQ (engine.positions[0], 0.9f);
    engine.send (mapper, 0xb0, 7, 115); // reaches 0.9 (114.3) within a step
    EXPECT_EQ (engine.positions[0], 115.0f / 127.0f);

    // Another channel, another controller, other messages: nothing.
    for (const Message& m : { Message { 0xb1, 7, 0 }, Message { 0xb0, 8, 0 }, Message { 0xe0, 0, 0 }, Message { 0xd0, 3, 0 } })
        engine.send (mapper, m.status, m.data1, m.data2);
    // 0xb1 is channel 2 and 8 is another controller; 0xe0 and 0xd0 are pitch bend and channel
    // pressure. The only binding names controller 7 on channel 1.
    EXPECT_EQ (engine.positions[0], 115.0f / 127.0f);
}

TEST (MidiMapper, PairsEncodersSwitchesAndProgramChanges)
{
    // Some parameters have two controls here, such as b0_gain with 16 and 17, so the steps below
    // also show both acting on one position.
    auto mapper = mapperOf ("cc14 1 1 b0_freq\n"
                            "cc 1 16 b0_gain relative\n"
                            "cc 1 17 b0_gain offset\n"
                            "note 1 36 b0_on\n"
                            "note 1 37 b0_type\n"
                            "cc 1 64 b0_on held\n"
                            "cc 1 20 ab\n"
                            "note 1 40 bypass held\n"
                            "cc 1 21 undo\n"
                            "program 3\n");
    Engine engine;

    // 14 bits: MSB then LSB, from the middle, where the parameter already is.
    engine.send (mapper, 0xb0, 1, 64);
    // The low seven bits of a pair come on the first controller plus 32, here 1 + 32 = 33. The
    // pair 64 and 0 makes 64 * 128 = 8192 of 16383, about 0.50003, which is practically where the
    // parameter stands.
    engine.send (mapper, 0xb0, 33, 0);
    engine.send (mapper, 0xb0, 1, 64);
    engine.send (mapper, 0xb0, 33, 5);
    EXPECT_EQ (engine.positions[1], (float) (64 * 128 + 5) / 16383.0f);

    // Encoders: two's complement and binary offset, steps of 1/127.
    engine.positions[0] = 0.5f;
    // In relative mode 3 is three steps up and 127 is one step down. In offset mode 64 is the
    // centre, so 62 is two steps down, and the three together come back to 0.5.
    engine.send (mapper, 0xb0, 16, 3);
    engine.send (mapper, 0xb0, 16, 127);
    engine.send (mapper, 0xb0, 17, 62);
    EXPECT_FLOAT_EQ (engine.positions[0], 0.5f + 0.0f / 127.0f + (3.0f - 1.0f - 2.0f) / 127.0f);
    // 64 is the centre of the offset mode and moves nothing, so the whole change comes from the 63
    // steps after it.
    engine.send (mapper, 0xb0, 17, 64);
    engine.send (mapper, 0xb0, 16, 63);
    EXPECT_FLOAT_EQ (engine.positions[0], 0.5f + 63.0f / 127.0f);
    // Another 63 steps would lead to about 1.49, which is cut to exactly 1.
    engine.send (mapper, 0xb0, 16, 63);
    EXPECT_EQ (engine.positions[0], 1.0f) << "held at the end of the range";

    // A note switches on each press; a choice steps round.
    engine.send (mapper, 0x90, 36, 100);
    engine.send (mapper, 0x80, 36, 0);
    EXPECT_EQ (engine.positions[2], 1.0f);
    engine.send (mapper, 0x90, 36, 1);
    // A note on with velocity 0 counts as a release. Taken as a press, it would turn the switch
    // back on and the next check would fail.
    engine.send (mapper, 0x90, 36, 0);
    EXPECT_EQ (engine.positions[2], 0.0f);

    // Five choices are 0.25 apart, so the fifth press wraps from 1 to 0 and the sixth starts the
    // round again.
    std::vector<float> types;
    for (int press = 0; press < 6; ++press)
    {
        engine.send (mapper, 0x90, 37, 90);
        engine.send (mapper, 0x90, 37, 0);
        types.push_back (engine.positions[3]);
    }
    EXPECT_EQ (types, (std::vector<float> { 0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 0.25f }));

    // A sustain pedal holds the switch on.
    engine.send (mapper, 0xb0, 64, 127);
    EXPECT_EQ (engine.positions[2], 1.0f);
    engine.send (mapper, 0xb0, 64, 0);
    EXPECT_EQ (engine.positions[2], 0.0f);

    // Requests: A/B on each press, bypass while held, undo; programs 0 to 7 on channel 3.
    engine.send (mapper, 0xb0, 20, 127);
    // A second 127 with no release between is not a new press, which is why the expected list
    // holds a single SwitchAb.
    engine.send (mapper, 0xb0, 20, 127);
    engine.send (mapper, 0xb0, 20, 0);
    engine.send (mapper, 0x90, 40, 127);
    // The release velocity of 64 does not matter: a 0x80 message ends the hold whatever its data.
    engine.send (mapper, 0x80, 40, 64);
    engine.send (mapper, 0xb0, 21, 100);
    // 0xc2 is channel 3, and program 7 recalls snapshot 7 + 1 = 8. Program 8 has no snapshot, and
    // 0xc0 is channel 1, so neither adds a request.
    engine.send (mapper, 0xc2, 7);
    engine.send (mapper, 0xc2, 8);
    engine.send (mapper, 0xc0, 0);

    const std::vector<ControlRequest> expected { request::SwitchAb { settingB }, request::SetBypass { true }, request::SetBypass { false },
                                                 request::Undo {}, request::RecallSnapshot { 8 } };
    EXPECT_TRUE (engine.requests == expected);
}

TEST (MidiMapper, LearningBindsTheNextControlMoved)
{
    Mapper mapper;
    Engine engine;
    mapper.learn (Target { Target::Kind::parameter, 0 });

    // A program change, a pitch bend and a key let go leave it waiting.
    engine.send (mapper, 0xc0, 1);
    engine.send (mapper, 0xe0, 0, 64);
    engine.send (mapper, 0x80, 50, 0);
    ASSERT_TRUE (mapper.isLearning());

    // The low half of 0xb4 is 4, which counts from 0, so the binding says channel 5.
    engine.send (mapper, 0xb4, 74, 0);
    EXPECT_FALSE (mapper.isLearning());
    EXPECT_EQ (mapper.getMap().bindings, (std::vector<Binding> { { { Control::Kind::cc, 5, 74 }, { Target::Kind::parameter, 0 }, Mode::absolute } }));
    EXPECT_EQ (engine.positions[0], 0.5f) << "the learning gesture itself moves nothing";

    // The same control learned for another target drives that one alone; a key learns as a switch.
    mapper.learn (Target { Target::Kind::parameter, 1 });
    // Controller 74 is already bound to parameter 0. Learning it again replaces that binding, so
    // one knob does not end up driving two parameters.
    engine.send (mapper, 0xb4, 74, 0);
    mapper.learn (Target { Target::Kind::bypass, 0 });
    engine.send (mapper, 0x91, 60, 90);
    EXPECT_EQ (mapper.getMap().bindings, (std::vector<Binding> { { { Control::Kind::cc, 5, 74 }, { Target::Kind::parameter, 1 }, Mode::absolute },
                                                                 { { Control::Kind::note, 2, 60 }, { Target::Kind::bypass, 0 }, Mode::toggle } }));

    // A knob that has taken over goes on driving its parameter after another control is learned.
    engine.send (mapper, 0xb4, 74, 64);
    // 64 passes the parameter at 63.5 and takes hold, and 100 moves it on. Had learning redo made
    // the knob let go, the later 10 would be too far from 100 / 127 to move anything.
    engine.send (mapper, 0xb4, 74, 100);
    mapper.learn (Target { Target::Kind::redo, 0 });
    engine.send (mapper, 0xb4, 75, 127);
    engine.send (mapper, 0xb4, 74, 10);
    EXPECT_EQ (engine.positions[1], 10.0f / 127.0f);

    // Parameter 1, bypass and redo are bound by now, so clearing one target leaves two. Clearing
    // with no target empties the map.
    mapper.clear (Target { Target::Kind::parameter, 1 });
    EXPECT_EQ (mapper.getMap().bindings.size(), 2u);
    mapper.clear (std::nullopt);
    EXPECT_TRUE (mapper.getMap().bindings.empty());
}
