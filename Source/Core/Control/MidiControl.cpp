/*
 * Turns MIDI bytes into parameter moves and control requests, as a text map directs.
 * MidiReader::take assembles messages byte by byte; Mapper::handle matches a message against the
 * bindings, and act works out the result, which goes back to the caller as Actions and is not
 * carried out here. readMap and writeMap share the word tables, so both directions use the same
 * names. Per-binding state sits in vectors parallel to map.bindings, so a changed map must go in
 * through setMap, which keeps them aligned.
 */
#include "MidiControl.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orvo::core::midi
{
namespace
{
constexpr int controlChange = 0xb0, noteOn = 0x90, noteOff = 0x80, programChange = 0xc0, channelPressure = 0xd0;
// A 14-bit pair: the MSB's controller, and the LSB's this far above it.
constexpr int lsbOffset = 32;
constexpr int numProgramsRecalled = numSnapshots;

const std::pair<Control::Kind, const char*> controlWords[] { { Control::Kind::cc, "cc" }, { Control::Kind::cc14, "cc14" }, { Control::Kind::note, "note" } };
// clang-format off
const std::pair<Mode, const char*> modeWords[] { { Mode::absolute, "absolute" }, { Mode::relative, "relative" }, { Mode::offset, "offset" },
                                                 { Mode::toggle, "toggle" }, { Mode::held, "held" } };
// Target::Kind::parameter has no word here, as a parameter goes by its own identifier; callers of
// wordOf deal with it first.
const std::pair<Target::Kind, const char*> actionWords[] { { Target::Kind::ab, "ab" }, { Target::Kind::bypass, "bypass" },
                                                           { Target::Kind::undo, "undo" }, { Target::Kind::redo, "redo" } };
// clang-format on

template <typename Value, size_t size>
std::optional<Value> valueOf (const std::pair<Value, const char*> (&words)[size], const std::string& word)
{
    for (const auto& [value, text] : words)
        if (word == text)
            return value;

    return std::nullopt;
}

template <typename Value, size_t size>
std::string wordOf (const std::pair<Value, const char*> (&words)[size], Value value)
{
    for (const auto& [v, text] : words)
        if (v == value)
            return text;

    // A new mode or action needs its word in the tables above, or writeMap writes its lines
    // without one.
    return {};
}

std::optional<int> numberIn (const std::string& word, int lowest, int highest)
{
    // Digits alone rule out signs, and five of them keep stoi within int (99999 at most). Leading
    // zeros pass, so "007" is 7.
    if (word.empty() || word.size() > 5 || ! std::all_of (word.begin(), word.end(), [] (char c)
    {
        return c >= '0' && c <= '9';
    }))
        return std::nullopt;

    const int number = std::stoi (word);
    return number >= lowest && number <= highest ? std::optional<int> (number) : std::nullopt;
}

std::optional<int> channelIn (const std::string& word)
{
    // A written "0" is refused although anyChannel is 0 inside: any channel has to be spelled out.
    return word == "any" ? std::optional<int> (anyChannel) : numberIn (word, 1, numChannels);
}

std::string channelText (int channel)
{
    return channel == anyChannel ? "any" : std::to_string (channel);
}

// Which modes a control and a target take, and the one they take by default.
bool modeFits (Control::Kind control, Target::Kind target, Mode mode)
{
    const bool isAction = target != Target::Kind::parameter;
    const bool isSwitch = mode == Mode::toggle || mode == Mode::held;

    // A pair takes a parameter in absolute mode and nothing else, so "cc14 1 7 bypass" fails here
    // with the toggle it got by default.
    if (control == Control::Kind::cc14)
        return ! isAction && mode == Mode::absolute;

    // Notes and actions need a press to respond to, so toggle and held are left; undo and redo
    // have no state to hold and take toggle alone.
    if (control == Control::Kind::note || isAction)
        return isSwitch && ! (isAction && mode == Mode::held && (target == Target::Kind::undo || target == Target::Kind::redo));

    return true;
}

Mode defaultMode (Control::Kind control, Target::Kind target)
{
    return control == Control::Kind::note || target != Target::Kind::parameter ? Mode::toggle : Mode::absolute;
}

bool onChannel (int bound, int channel)
{
    return bound == anyChannel || bound == channel;
}
} // namespace

std::optional<Message> MidiReader::take (std::uint8_t byte) noexcept
{
    // Real-time bytes may come between any two others and change nothing.
    if (byte >= 0xf8)
        return std::nullopt;

    if (byte >= 0x80)
    {
        // Any status byte but 0xf0 ends a system exclusive message, so one cut short does not
        // swallow the messages after it.
        inSystemExclusive = byte == 0xf0;
        // System messages end running status; channel messages start it.
        runningStatus = byte < 0xf0 ? byte : 0;
        // Drops a half-read message: after 0x90 60, a 0xb0 starts afresh and 60 is not taken for
        // its controller number.
        dataTaken = 0;
        return std::nullopt;
    }

    if (inSystemExclusive || runningStatus == 0)
        return std::nullopt;

    const int type = runningStatus & 0xf0;
    const bool oneDataByte = type == programChange || type == channelPressure;

    // Waiting for a second byte here would merge two program changes sent under running status
    // into one message.
    if (oneDataByte)
        return Message { runningStatus, byte, 0 };

    if (dataTaken == 0)
    {
        firstData = byte;
        dataTaken = 1;
        return std::nullopt;
    }

    // The status stays, so the next two data bytes make another message: 0xb0 7 64 7 65 gives
    // controller 7 at 64, then at 65.
    dataTaken = 0;
    return Message { runningStatus, firstData, byte };
}

std::optional<Target> targetNamed (const std::string& name, const std::vector<std::string>& parameterIds)
{
    // Actions are looked up first, so their words win over a parameter with the same identifier.
    if (const auto action = valueOf (actionWords, name))
        return Target { *action, 0 };

    // The place in parameterIds becomes the target's index, so the identifiers must be in the
    // parameter list's order.
    const auto found = std::find (parameterIds.begin(), parameterIds.end(), name);
    return found != parameterIds.end() ? std::optional<Target> ({ Target::Kind::parameter, (int) (found - parameterIds.begin()) }) : std::nullopt;
}

std::variant<Map, std::string> readMap (const std::string& text, const std::vector<std::string>& parameterIds)
{
    // Without a program line the map keeps its default, recalls on any channel; turning them off
    // takes "program off".
    Map map;
    std::istringstream lines (text);
    std::string line;
    int lineNumber = 0;

    while (std::getline (lines, line))
    {
        // Counted before blank and comment lines are skipped, so a refusal names the line as a
        // text editor numbers it.
        ++lineNumber;
        const auto refuse = [&] (const std::string& why)
        {
            return "line " + std::to_string (lineNumber) + ": " + why;
        };

        if (const auto comment = line.find ('#'); comment != std::string::npos)
            line.erase (comment);

        std::istringstream in (line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back (word);

        if (words.empty())
            continue;

        // A setting of the whole map, not a binding; if repeated, the last one stands.
        if (words[0] == "program")
        {
            if (words.size() != 2)
                return refuse ("expected 'program' and a channel (1 to 16), 'any' or 'off'");

            if (words[1] == "off")
                map.programChannel.reset();
            else if (const auto channel = channelIn (words[1]))
                map.programChannel = *channel;
            else
                return refuse ("a program channel is 1 to 16, 'any' or 'off', not '" + words[1] + "'");

            continue;
        }

        const auto control = valueOf (controlWords, words[0]);

        if (! control)
            return refuse ("expected 'cc', 'cc14', 'note' or 'program', not '" + words[0] + "'");

        if (words.size() < 4 || words.size() > 5)
            return refuse ("expected " + words[0] + " CHANNEL NUMBER TARGET [MODE]");

        Binding binding;
        binding.control.kind = *control;
        const auto channel = channelIn (words[1]);
        // The first controller stops at 31 so that its LSB, 32 above, stays within 32 to 63.
        const auto number = numberIn (words[2], 0, *control == Control::Kind::cc14 ? lsbOffset - 1 : 127);

        if (! channel)
            return refuse ("a channel is 1 to 16 or 'any', not '" + words[1] + "'");

        if (! number)
            return refuse (std::string (*control == Control::Kind::cc14 ? "a 14-bit pair's first controller is 0 to 31" : "a number is 0 to 127")
                           + ", not '" + words[2] + "'");

        binding.control.channel = *channel;
        binding.control.number = *number;

        const auto target = targetNamed (words[3], parameterIds);

        if (! target)
            return refuse ("no parameter or action is called '" + words[3] + "'");

        binding.target = *target;

        // Set before the optional word is read, so the check below covers a default as well as a
        // written mode.
        binding.mode = defaultMode (binding.control.kind, binding.target.kind);

        if (words.size() == 5)
        {
            const auto mode = valueOf (modeWords, words[4]);

            if (! mode)
                return refuse ("a mode is absolute, relative, offset, toggle or held, not '" + words[4] + "'");

            binding.mode = *mode;
        }

        if (! modeFits (binding.control.kind, binding.target.kind, binding.mode))
            return refuse ("a " + words[0] + " cannot drive " + words[3] + " as " + wordOf (modeWords, binding.mode));

        // Several lines may name the same control; handle then acts on them in this order.
        map.bindings.push_back (binding);
    }

    return map;
}

std::string writeMap (const Map& map, const std::vector<std::string>& parameterIds)
{
    std::string text = "# Orvo's MIDI map: program CHANNEL|any|off, then a line for each\n"
                       "# binding: cc|cc14|note CHANNEL|any NUMBER TARGET MODE\n";
    // Written even when off, since a map without this line reads back as any channel.
    text += "program " + (map.programChannel ? channelText (*map.programChannel) : std::string ("off")) + "\n";

    for (const auto& binding : map.bindings)
        text += bindingText (binding, parameterIds) + "\n";

    return text;
}

std::string bindingText (const Binding& binding, const std::vector<std::string>& parameterIds)
{
    // at() throws for an index outside the list, so the identifiers must be those of the list the
    // target was resolved against.
    const auto target = binding.target.kind == Target::Kind::parameter ? parameterIds.at ((size_t) binding.target.parameter)
                                                                       : wordOf (actionWords, binding.target.kind);
    return wordOf (controlWords, binding.control.kind) + " " + channelText (binding.control.channel) + " "
           + std::to_string (binding.control.number) + " " + target + " " + wordOf (modeWords, binding.mode);
}

// A binding that stays keeps where its control was: a knob that had taken
// over its parameter goes on driving it after another one is learned.
void Mapper::setMap (Map newMap)
{
    const auto count = newMap.bindings.size();
    // A binding with no match in the old map starts from these defaults: not engaged, no MSB seen,
    // not pressed.
    std::vector<Takeover> keptTakeovers (count);
    std::vector<std::optional<int>> keptMsb (count);
    std::vector<bool> keptLsbSeen (count), keptPressed (count);

    for (size_t i = 0; i < count; ++i)
    {
        // The whole binding is compared, so a change of mode or target alone also starts from
        // scratch.
        const auto old = std::find (map.bindings.begin(), map.bindings.end(), newMap.bindings[i]);

        if (old == map.bindings.end())
            continue;

        const auto j = (size_t) (old - map.bindings.begin());
        keptTakeovers[i] = takeovers[j];
        keptMsb[i] = lastMsb[j];
        keptLsbSeen[i] = lsbSeen[j];
        keptPressed[i] = pressed[j];
    }

    // Replaced after the loop, which still needs the old map to find the old state.
    map = std::move (newMap);
    takeovers = std::move (keptTakeovers);
    lastMsb = std::move (keptMsb);
    lsbSeen = std::move (keptLsbSeen);
    pressed = std::move (keptPressed);
}

void Mapper::learn (std::optional<Target> target)
{
    // An empty target cancels a wait, and a new one replaces the target waiting before.
    learning = target;
}

void Mapper::clear (std::optional<Target> target)
{
    // Edited as a copy: setMap matches against the bindings still in map, and erasing there would
    // shift them against their state.
    auto next = map;
    auto& bindings = next.bindings;
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [&] (const Binding& b)
    {
        return ! target || b.target == *target;
    }),
                    bindings.end());
    setMap (std::move (next));
}

std::vector<Action> Mapper::handle (const Message& message, const ParameterView& parameters, int activeSetting, bool bypassed)
{
    std::vector<Action> actions;
    const int type = message.type();

    if (type == programChange)
    {
        // While learning, a program change recalls nothing and does not end the wait.
        if (! learning && map.programChannel && onChannel (*map.programChannel, message.channel()) && message.data1 < numProgramsRecalled)
            actions.push_back ({ std::nullopt, 0.0f, request::RecallSnapshot { message.data1 + 1 } });

        return actions;
    }

    const bool isNote = type == noteOn || type == noteOff;

    if (type != controlChange && ! isNote)
        return actions;

    if (learning)
    {
        // A key let go, or a 14-bit pair's second half, is part of the gesture that bound it.
        if (type != noteOff && ! (type == noteOn && message.data2 == 0))
            bind (message);

        // The message that binds does nothing else, so learning a button for bypass does not also
        // switch it.
        return actions;
    }

    // A note-on at velocity 0 is a note-off.
    const int noteValue = type == noteOn && message.data2 > 0 ? 127 : 0;

    // The search goes on past a match, since one control may drive several targets. Each binding
    // gets activeSetting and bypassed as they stood before the message.
    for (size_t i = 0; i < map.bindings.size(); ++i)
    {
        const auto& control = map.bindings[i].control;

        if (! onChannel (control.channel, message.channel()))
            continue;

        std::optional<Action> action;

        switch (control.kind)
        {
            case Control::Kind::cc:
                if (type == controlChange && message.data1 == control.number)
                    action = act (i, message.data2, 127, parameters, activeSetting, bypassed);
                break;

            case Control::Kind::cc14:
                if (type != controlChange)
                    break;

                if (message.data1 == control.number)
                {
                    // Kept even when no action follows, as the LSB is joined to it later.
                    lastMsb[i] = message.data2;

                    // A controller that sends the MSB alone moves in its 128 steps.
                    if (! lsbSeen[i])
                        action = act (i, message.data2 << 7, 16383, parameters, activeSetting, bypassed);
                }
                else if (message.data1 == control.number + lsbOffset && lastMsb[i])
                {
                    // From now on the MSB waits for its LSB, so a move to 64 and 5 arrives once,
                    // as 64 << 7 | 5 = 8197, and not first as 8192. An LSB before any MSB has
                    // nothing to join and is passed over.
                    lsbSeen[i] = true;
                    action = act (i, *lastMsb[i] << 7 | message.data2, 16383, parameters, activeSetting, bypassed);
                }
                break;

            case Control::Kind::note:
                if (isNote && message.data1 == control.number)
                    action = act (i, noteValue, 127, parameters, activeSetting, bypassed);
                break;
        }

        if (action)
            actions.push_back (*action);
    }

    return actions;
}

// Needs a target in learning, which handle checks first. The binding takes the channel the message
// came on, not any channel, and a controller binds as a plain cc, since one message cannot show a
// pair.
void Mapper::bind (const Message& message)
{
    Binding binding;
    binding.target = *learning;
    binding.control.kind = message.type() == controlChange ? Control::Kind::cc : Control::Kind::note;
    binding.control.channel = message.channel();
    binding.control.number = message.data1;
    binding.mode = defaultMode (binding.control.kind, binding.target.kind);

    // One control drives one thing.
    auto next = map;
    auto& bindings = next.bindings;
    // The same control means the same kind, channel and number: a binding of this number on any
    // channel, or as cc14, stays.
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [&] (const Binding& b)
    {
        return b.control == binding.control;
    }),
                    bindings.end());
    bindings.push_back (binding);
    setMap (std::move (next));
    learning.reset();
}

std::optional<Action> Mapper::act (size_t index, int value, int maximum, const ParameterView& parameters, int activeSetting, bool bypassed)
{
    const auto& binding = map.bindings[index];
    const auto& target = binding.target;
    // The upper half counts as pressed: of 127, 64 does and 63 does not.
    const bool isPressed = value * 2 > maximum;
    const bool wasPressed = pressed[index];
    // Updated ahead of every return, so a button that repeats 127 gives one press until it falls
    // below half.
    pressed[index] = isPressed;
    const bool pressedNow = isPressed && ! wasPressed;

    if (target.kind != Target::Kind::parameter)
    {
        const bool held = binding.mode == Mode::held;

        switch (target.kind)
        {
            case Target::Kind::ab:
                // Held acts on both edges, B when pressed and A when let go. Toggle acts on the
                // press alone, and 1 - activeSetting relies on the settings being numbered 0 and
                // 1.
                if (held ? isPressed != wasPressed : pressedNow)
                    return Action { std::nullopt, 0.0f, request::SwitchAb { held ? (isPressed ? settingB : settingA) : 1 - activeSetting } };
                break;

            case Target::Kind::bypass:
                if (held ? isPressed != wasPressed : pressedNow)
                    return Action { std::nullopt, 0.0f, request::SetBypass { held ? isPressed : ! bypassed } };
                break;

            case Target::Kind::undo:
            case Target::Kind::redo:
                // Letting go must do nothing, or one press would take two steps.
                if (pressedNow)
                    return Action { std::nullopt, 0.0f, target.kind == Target::Kind::undo ? ControlRequest (request::Undo {}) : request::Redo {} };
                break;

            case Target::Kind::parameter:
                break;
        }

        return std::nullopt;
    }

    const int parameter = target.parameter;
    const float position = parameters.position (parameter);
    const int steps = parameters.steps (parameter);
    // Where a position lands once the parameter takes it.
    const auto landing = [steps] (float p)
    {
        // With 5 steps, 0.6 lands on round (2.4) / 4 = 0.5. The test for more than one step also
        // keeps the divisor from being zero.
        return steps > 1 ? std::round (p * (float) (steps - 1)) / (float) (steps - 1) : p;
    };
    const auto moveTo = [&] (float p)
    {
        return Action { parameter, std::clamp (p, 0.0f, 1.0f), std::nullopt };
    };

    switch (binding.mode)
    {
        case Mode::absolute:
        {
            // Soft takeover: the parameter follows once the knob reaches or passes it.
            auto& takeover = takeovers[index];
            const float knob = (float) value / (float) maximum;
            const float stepWidth = 1.0f / (float) maximum;

            if (takeover.engaged && std::abs (position - takeover.lastSet) > stepWidth)
                takeover.engaged = false; // moved from elsewhere since

            if (! takeover.engaged)
            {
                const bool reached = std::abs (knob - landing (position)) <= stepWidth;
                // A fast knob can jump over the tolerance: with the parameter at 0.5, going from
                // 40/127 to 80/127 changes the sign of the difference, so the product is negative.
                // The first message has no earlier knob and can engage only by reaching.
                const bool passed = takeover.lastKnob && (*takeover.lastKnob - position) * (knob - position) <= 0.0f;
                takeover.engaged = reached || passed;
            }

            // Recorded while not engaged too, as the next message needs it to tell whether the
            // knob passed.
            takeover.lastKnob = knob;

            if (! takeover.engaged)
                return std::nullopt;

            // The snapped value is kept, since the parameter will report that one: a switch sent
            // 0.7 sits at 1, and comparing it with 0.7 would disengage the knob at the next
            // message.
            takeover.lastSet = landing (knob);
            return moveTo (knob);
        }

        case Mode::relative:
        case Mode::offset:
        {
            // Relative reads 127 as 127 - 128 = -1 and offset reads 63 as 63 - 64 = -1; larger
            // distances are faster turns.
            const int delta = binding.mode == Mode::relative ? (value < 64 ? value : value - 128) : value - 64;
            // One click moves a choice by one entry, and a continuous parameter by 1/127 of its
            // range.
            const float step = steps > 1 ? 1.0f / (float) (steps - 1) : 1.0f / 127.0f;
            // Counts from where the parameter lands, so clicks stay on its steps; past either end
            // moveTo clamps.
            return delta == 0 ? std::nullopt : std::optional<Action> (moveTo (landing (position) + (float) delta * step));
        }

        case Mode::toggle:
        {
            if (! pressedNow)
                return std::nullopt;

            // A choice steps to the next, round; anything else switches.
            if (steps > 2)
            {
                // With 4 choices, the last one at 1.0 gives (3 + 1) % 4 = 0 and returns to the
                // first.
                const int next = ((int) std::lround (position * (float) (steps - 1)) + 1) % steps;
                return moveTo ((float) next / (float) (steps - 1));
            }

            return moveTo (position < 0.5f ? 1.0f : 0.0f);
        }

        case Mode::held:
            // Acts on a change alone, going to the top of the range when pressed and the bottom
            // when let go, wherever the parameter was before.
            return isPressed == wasPressed ? std::nullopt : std::optional<Action> (moveTo (isPressed ? 1.0f : 0.0f));
    }

    return std::nullopt;
}
} // namespace orvo::core::midi
