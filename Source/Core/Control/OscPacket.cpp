/*
 * Reads OSC packets into messages and writes single messages back to bytes. A packet is one
 * element, and an element is either a message or a bundle of further elements, so readElement and
 * readBundle call each other down to a fixed depth. A Reader carries the position and is passed by
 * value where an element gets its own range of bytes. What cannot be read becomes a line in the
 * packet's problems, while messages already read stay. The writers pad strings and order bytes the
 * way the reader expects them.
 */
#include "OscPacket.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace orvo::core
{
namespace
{
// Bundles inside bundles inside bundles: deeper than anyone sends.
constexpr int maxBundleDepth = 8;

// Rounds up to a multiple of four by adding 3 and clearing the two lowest bits: 5 becomes 8, 4
// stays 4.
size_t padded (size_t length)
{
    return (length + 3) & ~(size_t) 3;
}

// A cursor over bytes it does not own: they must outlive it, and a copy has its own position. Each
// method that takes bytes compares the count with remaining() first and leaves the position alone
// when it fails.
class Reader
{
public:
    Reader (const unsigned char* start, size_t length) : data (start), size (length) {}

    bool atEnd() const noexcept { return position == size; }
    // -1 lies outside the byte values, so the end cannot be taken for a character.
    int peek() const noexcept { return position < size ? data[position] : -1; }
    size_t remaining() const noexcept { return size - position; }

    // A string of printable ASCII, its terminator and padding zeros.
    std::optional<std::string> string()
    {
        // With nothing left there can be no terminator; returning here also keeps a null data
        // pointer away from memchr.
        if (remaining() == 0)
            return std::nullopt;

        const auto* terminator = static_cast<const unsigned char*> (std::memchr (data + position, 0, remaining()));

        if (terminator == nullptr)
            return std::nullopt;

        const auto length = (size_t) (terminator - (data + position));
        // The terminator counts before rounding, so there is always at least one zero: a length of
        // 5 takes 8 bytes, and a length of 4 also takes 8.
        const auto total = padded (length + 1);

        if (total > remaining())
            return std::nullopt;

        // One pass checks both parts: the text must be printable ASCII and everything after it,
        // terminator and padding, must be zero.
        for (size_t i = 0; i < total; ++i)
        {
            const auto c = data[position + i];

            if (i < length ? (c < 0x20 || c > 0x7e) : c != 0)
                return std::nullopt;
        }

        std::string text (reinterpret_cast<const char*> (data + position), length);
        position += total;
        return text;
    }

    // Skips a string of any bytes (an argument Orvo does not take).
    bool skipAnyString()
    {
        // Unlike string(), this looks neither at the characters nor at the value of the padding
        // bytes.
        if (remaining() == 0)
            return false;

        const auto* terminator = static_cast<const unsigned char*> (std::memchr (data + position, 0, remaining()));

        if (terminator == nullptr)
            return false;

        return skip (padded ((size_t) (terminator - (data + position)) + 1));
    }

    // Four bytes, most significant first, put together by shifts so that the host's byte order
    // plays no part: 0, 0, 1, 2 give 258. Each byte is widened to unsigned before shifting, as
    // 0x80 and above would not fit a signed int shifted by 24.
    std::optional<std::uint32_t> word()
    {
        if (remaining() < 4)
            return std::nullopt;

        const auto* p = data + position;
        position += 4;
        return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
    }

    bool skip (size_t count)
    {
        // Compared with what is left instead of adding to the position, since a huge count could
        // make that sum wrap round.
        if (count > remaining())
            return false;

        position += count;
        return true;
    }

    // A reader of the next count bytes, which this one then passes.
    std::optional<Reader> part (size_t count)
    {
        if (count > remaining())
            return std::nullopt;

        Reader inner (data + position, count);
        position += count;
        return inner;
    }

private:
    const unsigned char* data;
    size_t size;
    // Never beyond size; remaining() relies on this, as its subtraction is unsigned.
    size_t position = 0;
};

// Eight bytes, most significant first.
std::optional<std::uint64_t> longWord (Reader& reader)
{
    const auto high = reader.word();
    // The second half is read only if the first was there. If just four bytes are left, they have
    // been passed when this fails, and the caller gives up the message.
    const auto low = high ? reader.word() : std::nullopt;

    if (! low)
        return std::nullopt;

    return (std::uint64_t) *high << 32 | *low;
}

// Reads one argument of this type: its value for the numbers ('i', 'f', 'h',
// 'd') and the truths ('T', 'F'), its text for a string of printable ASCII,
// past it for the other standard types; false for an unknown type or too few bytes.
bool readArgument (Reader& reader, char type, std::vector<OscArgument>& arguments)
{
    switch (type)
    {
        case 'i':
        case 'f':
        {
            const auto bits = reader.word();

            if (! bits)
                return false;

            float asFloat = 0.0f;
            std::memcpy (&asFloat, &*bits, sizeof (asFloat));
            // The same 32 bits are read as either type: for 'i', 0xFFFFFFFF becomes -1.
            arguments.push_back ({ type, type == 'i' ? (double) (std::int32_t) *bits : (double) asFloat });
            return true;
        }

        case 'h':
        case 'd':
        {
            const auto bits = longWord (reader);

            if (! bits)
                return false;

            double asDouble = 0.0;
            std::memcpy (&asDouble, &*bits, sizeof (asDouble));
            // A double holds whole numbers exactly up to 2 to the power of 53; larger 64-bit
            // integers are rounded.
            arguments.push_back ({ type, type == 'h' ? (double) (std::int64_t) *bits : asDouble });
            return true;
        }

        case 'T':
        case 'F':
            // The tag itself is the value; these types have no bytes in the data.
            arguments.push_back ({ type, type == 'T' ? 1.0 : 0.0 });
            return true;

        case 'c':
        case 'r':
        case 'm':
            // The argument is still listed, with its tag and no value, so that the interpreter
            // counts it and can name it in a refusal.
            arguments.push_back ({ type, 0.0 });
            return reader.skip (4);

        case 't':
            arguments.push_back ({ type, 0.0 });
            return reader.skip (8);

        case 's':
        case 'S':
        {
            // Printable ASCII is kept as text; any other string is passed over.
            auto copy = reader;
            const auto text = copy.string();
            arguments.push_back ({ type, 0.0, text.value_or ("") });

            // The copy did the trying, so the reader still stands at the start of the string and
            // can pass over it whole. The argument listed above then has an empty text.
            if (! text)
                return reader.skipAnyString();

            reader = copy;
            return true;
        }

        case 'b':
        {
            arguments.push_back ({ type, 0.0 });
            const auto length = reader.word();
            // The size word does not include the padding: a blob of 5 bytes takes 8 after it.
            return length && reader.skip (padded (*length));
        }

        // No data here either. The brackets of an array are listed like arguments, so an array of
        // one float counts as three.
        case 'N':
        case 'I':
        case '[':
        case ']':
            arguments.push_back ({ type, 0.0 });
            return true;

        default:
            // The length of an unknown type's data is unknown too, so nothing after it could be
            // found.
            return false;
    }
}

// All or nothing: the message is built aside and handed over only once every argument was read and
// no byte is left. A type string is required, "," alone for no arguments.
bool readMessage (Reader reader, std::vector<OscMessage>& messages)
{
    OscMessage message;
    const auto address = reader.string();
    const auto types = reader.string();

    if (! address || address->empty() || address->front() != '/' || ! types || types->empty() || types->front() != ',')
        return false;

    message.address = *address;

    // Begins after the comma.
    for (size_t i = 1; i < types->size(); ++i)
        if (! readArgument (reader, (*types)[i], message.arguments))
            return false;

    if (! reader.atEnd())
        return false;

    messages.push_back (std::move (message));
    return true;
}

void readElement (Reader reader, int depth, OscPacket& packet);

// A string as OSC writes it: its bytes, then zeros up to a multiple of four (one at least).
void appendPadded (std::vector<unsigned char>& bytes, const std::string& text)
{
    bytes.insert (bytes.end(), text.begin(), text.end());
    // A text of 5 bytes grows to 8, one of 4 to 8 as well. The padding is worked out from the text
    // alone, which is right as long as bytes already ends on a multiple of four.
    bytes.resize (bytes.size() + padded (text.size() + 1) - text.size(), 0);
}

void readBundle (Reader reader, int depth, OscPacket& packet)
{
    const auto tag = reader.string();

    // The eight bytes after the tag are the bundle's time tag. They are passed over unread, so a
    // bundle's time has no effect on its messages.
    if (! tag || *tag != "#bundle" || ! reader.skip (8))
        return packet.problems.push_back ("a bundle without its header");

    // The outermost bundle has depth 0, so eight levels are read and a ninth is refused. This
    // bounds the recursion, whatever the packet holds.
    if (depth >= maxBundleDepth)
        return packet.problems.push_back ("bundles nested too deep");

    while (! reader.atEnd())
    {
        const auto length = reader.word();

        // After a wrong size the start of the next element is unknown, so the rest of the bundle
        // is given up. The test against remaining() is also what allows part() below to be
        // dereferenced unchecked.
        if (! length || *length == 0 || *length % 4 != 0 || *length > reader.remaining())
            return packet.problems.push_back ("a bundle element whose size is wrong");

        // The element gets a reader of its own bytes, and this one already stands behind them. A
        // malformed element therefore adds its problem and the next is read as usual.
        readElement (*reader.part (*length), depth + 1, packet);
    }
}

void readElement (Reader reader, int depth, OscPacket& packet)
{
    // Applies to the whole packet as well as to each element; an empty packet ends here with a
    // problem.
    if (reader.remaining() == 0 || reader.remaining() % 4 != 0)
        return packet.problems.push_back ("a packet or element whose size is not a multiple of four");

    if (reader.peek() == '#')
        return readBundle (reader, depth, packet);

    if (! readMessage (reader, packet.messages))
        packet.problems.push_back ("a malformed message");
}
} // namespace

// Always returns a packet, perhaps with problems and no messages. The texts are copied, so data
// need not live longer than the call.
OscPacket readOscPacket (const unsigned char* data, size_t size)
{
    OscPacket packet;
    readElement (Reader (data, size), 0, packet);
    return packet;
}

std::vector<unsigned char> writeOscMessage (const std::string& address, float value)
{
    return writeOscMessage (address, { { 'f', value } });
}

std::vector<unsigned char> writeOscMessage (const std::string& address, int value)
{
    return writeOscMessage (address, { { 'i', (double) value } });
}

// Address, type tags, then four bytes for each argument: "/a" with the float 1 gives 4 + 4 + 4
// bytes, the last being 3F 80 00 00.
std::vector<unsigned char> writeOscMessage (const std::string& address, const std::vector<OscArgument>& arguments)
{
    std::vector<unsigned char> bytes;
    appendPadded (bytes, address);

    std::string types (",");
    for (const auto& argument : arguments)
        types += argument.type;
    appendPadded (bytes, types);

    for (const auto& argument : arguments)
    {
        std::uint32_t bits = 0;

        if (argument.type == 'f')
        {
            const auto value = (float) argument.value;
            std::memcpy (&bits, &value, sizeof (bits));
        }
        else
        {
            // The value must lie in the range of a 32-bit integer, or the cast from double is
            // undefined. A negative one keeps its two's complement bits: -1 is sent as FF FF FF
            // FF.
            bits = (std::uint32_t) (std::int32_t) argument.value;
        }

        for (const int shift : { 24, 16, 8, 0 })
            bytes.push_back ((unsigned char) (bits >> shift));
    }

    return bytes;
}

} // namespace orvo::core
