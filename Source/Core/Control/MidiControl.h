#pragma once

// MIDI control surfaces: the bytes a controller sends read into channel
// messages (MidiReader), bindings of its knobs, encoders, buttons and keys to
// parameters and to A/B, bypass, undo and redo (MidiMap, kept as a small text
// file), and what each message then does (MidiMapper: soft takeover, 14-bit
// pairs, relative encoders, switches, program changes that recall snapshots).
// Plain C++, no framework types; parameters are moved in their normalised
// range (0 to 1, along their own skew), which the front end converts.

#include "Control.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvo::core::midi
{
inline constexpr int numChannels = 16;
inline constexpr int anyChannel = 0;

// A complete channel message: status (with its channel) and up to two data bytes.
struct Message
{
    std::uint8_t status = 0;
    std::uint8_t data1 = 0, data2 = 0;

    int type() const noexcept { return status & 0xf0; }
    int channel() const noexcept { return (status & 0x0f) + 1; }

    bool operator== (const Message& other) const { return status == other.status && data1 == other.data1 && data2 == other.data2; }
};

// Reads a byte stream into channel messages: running status, system
// exclusive of any length (passed over, never kept), real-time bytes anywhere
// (passed over), messages cut short by another status (dropped). It keeps
// three bytes of state and never allocates, so the audio thread may run it.
class MidiReader
{
public:
    // Calls onMessage for each complete channel message in the bytes.
    template <typename OnMessage>
    void read (const std::uint8_t* bytes, size_t count, OnMessage&& onMessage)
    {
        for (size_t i = 0; i < count; ++i)
            if (const auto message = take (bytes[i]))
                onMessage (*message);
    }

    std::optional<Message> take (std::uint8_t byte) noexcept;

private:
    std::uint8_t runningStatus = 0; // 0: none (after system messages, at the start)
    std::uint8_t firstData = 0;
    int dataTaken = 0;
    bool inSystemExclusive = false;
};

struct Control
{
    enum class Kind
    {
        cc,
        cc14,
        note
    };

    Kind kind = Kind::cc;
    int channel = 1; // 1 to 16, or anyChannel
    int number = 0;  // a CC (for cc14 the MSB's, 0 to 31, its LSB 32 above), or a note

    bool operator== (const Control& other) const { return kind == other.kind && channel == other.channel && number == other.number; }
};

struct Target
{
    enum class Kind
    {
        parameter,
        ab,
        bypass,
        undo,
        redo
    };

    Kind kind = Kind::parameter;
    int parameter = 0; // parameter: its index in the parameter list

    bool operator== (const Target& other) const { return kind == other.kind && (kind != Kind::parameter || parameter == other.parameter); }
};

enum class Mode
{
    absolute, // 0 to 127 (or 0 to 16383) over the whole range
    relative, // an encoder's steps, two's complement: 1 up, 127 down
    offset,   // an encoder's steps around 64: 65 up, 63 down
    toggle,   // each press switches (a switch on or off, a choice to the next)
    held      // on while held
};

struct Binding
{
    Control control;
    Target target;
    Mode mode = Mode::absolute;

    bool operator== (const Binding& other) const { return control == other.control && target == other.target && mode == other.mode; }
};

struct Map
{
    std::vector<Binding> bindings;
    // Program changes 0 to 7 recall snapshots 1 to 8 on this channel (1 to
    // 16, or anyChannel); none: program changes do nothing.
    std::optional<int> programChannel = anyChannel;

    bool operator== (const Map& other) const { return bindings == other.bindings && programChannel == other.programChannel; }
};

// What a name means as a binding's target: a parameter's identifier, or the
// actions "ab", "bypass", "undo" and "redo".
std::optional<Target> targetNamed (const std::string& name, const std::vector<std::string>& parameterIds);

// The map as its text file holds it, and back; a line that is wrong refuses
// the whole file, naming the line ("line 3: ...").
std::variant<Map, std::string> readMap (const std::string& text, const std::vector<std::string>& parameterIds);
std::string writeMap (const Map& map, const std::vector<std::string>& parameterIds);
// One binding's line of the map ("cc 1 7 b0_gain absolute").
std::string bindingText (const Binding& binding, const std::vector<std::string>& parameterIds);

// What the parameters look like to the mapper.
struct ParameterView
{
    std::function<float (int parameter)> position; // 0 to 1
    std::function<int (int parameter)> steps;      // choices or switch states; 0 when continuous
};

// What a message does: moves a parameter, or makes a request of the control layer.
struct Action
{
    std::optional<int> parameter;
    float position = 0.0f; // parameter: where it goes, 0 to 1
    std::optional<ControlRequest> request;
};

class Mapper
{
public:
    void setMap (Map newMap);
    const Map& getMap() const noexcept { return map; }

    // The next control the controller moves binds to this target; a program
    // change or a message of no control kind leaves it waiting. None: no learning.
    void learn (std::optional<Target> target);
    std::optional<Target> isLearning() const noexcept { return learning; }

    // Bindings of this target go (all of them: every target).
    void clear (std::optional<Target> target);

    // What the message does, given where the parameters are and A/B and bypass stand.
    std::vector<Action> handle (const Message& message, const ParameterView& parameters, int activeSetting, bool bypassed);

private:
    struct Takeover
    {
        std::optional<float> lastKnob; // where the knob was last seen
        bool engaged = false;
        float lastSet = 0.0f;
    };

    void bind (const Message& message);
    std::optional<Action> act (size_t binding, int value, int maximum, const ParameterView& parameters, int activeSetting, bool bypassed);

    Map map;
    std::optional<Target> learning;
    std::vector<Takeover> takeovers;           // one for each binding
    std::vector<std::optional<int>> lastMsb;   // cc14 bindings: the last MSB seen
    std::vector<bool> lsbSeen;
    std::vector<bool> pressed;                 // toggle and held bindings
};
} // namespace orvo::core::midi
