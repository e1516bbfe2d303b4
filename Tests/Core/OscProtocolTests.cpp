/*
 * Checks how OSC packets become control requests, one stage at a time. readOscPacket turns bytes
 * into messages and a list of problems, interpretOscMessage turns an address and its arguments
 * into a request or a reason for refusal, and OscPattern decides which addresses a pattern
 * reaches. The list of subscribers is tested on its own. The helpers build packets byte by byte,
 * so that expected bytes do not come from the code under test. The tests share nothing but
 * constant parameter ids, and can run in any order.
 */
#include "OscAddressSpace.h"
#include "OscPacket.h"
#include "OscPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>

using namespace orvo::core;

namespace
{

using Bytes = std::vector<unsigned char>;

// Joins the parts with nothing between them, so each part must already be padded to four bytes
// unless a test wants a damaged packet.
Bytes bytes (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

// Text with its terminator, padded to four bytes.
Bytes text (const std::string& s)
{
    Bytes b (s.begin(), s.end());
    // Adding 4 before rounding down leaves room for at least one zero. Ten characters give 14,
    // rounded to 12, with two zeros; eight give 12, with four zeros, since a text that fills its
    // last word still needs a terminator.
    b.resize ((s.size() + 4) & ~(size_t) 3, 0);
    return b;
}

// OSC numbers are big-endian, so the highest byte goes first whatever the machine: 0x40e9999a
// becomes 40 e9 99 9a.
Bytes word (std::uint32_t w)
{
    return { (unsigned char) (w >> 24), (unsigned char) (w >> 16), (unsigned char) (w >> 8), (unsigned char) w };
}

// Each element is preceded by its size in bytes. There is no count of elements, so the reader
// finds the end from the size of the bundle, and a bundle can itself be an element.
Bytes bundle (std::initializer_list<Bytes> elements)
{
    // The header is 16 bytes: eight of text and an eight-byte time tag, whose value of 1 means
    // "immediately" in OSC.
    auto all = bytes ({ text ("#bundle"), word (0), word (1) });
    for (const auto& element : elements)
        all = bytes ({ all, word ((std::uint32_t) element.size()), element });
    return all;
}

OscPacket read (const Bytes& packet)
{
    return readOscPacket (packet.data(), packet.size());
}

// Four parameters, as the address space sees them.
const std::vector<std::string> parameterIds { "b0_gain", "b1_gain", "b1_on", "master" };

// Requests carry indexes into parameterIds, not names, so b0_gain is 0 and master is 3 in the
// expected values.
OscInterpretation interpret (const std::string& address, const std::vector<OscArgument>& arguments)
{
    return interpretOscMessage (address, arguments, parameterIds);
}
} // namespace

// Each case gives an address and its arguments, and either the exact request they make or none.
// Requests are compared whole, so a wrong index or value fails as surely as a wrong kind.
TEST (OscAddressSpace, MessagesMakeTheirRequestsAndEverythingElseIsRefused)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    // An argument is its type letter, its number and, for 's', its text. Arguments written without
    // a text leave it empty.
    struct Case
    {
        std::string address;
        std::vector<OscArgument> arguments;
        std::optional<ControlRequest> request; // none: refused
    };

    // The same address asks or sets depending on its arguments: master alone is a query, and with
    // one number it sets. 1e300 is finite as a double but too large for the float in the request,
    // so it is refused like an infinity. Snapshots run from 1 to 8 and must be whole, so 8.0
    // passes while 0, 9 and 2.5 do not. A pattern is tried against parameters alone, so d?mp is
    // refused although it would fit dump.
    const Case cases[] {
        { "/orvo/b0_gain", { { 'f', -4.5 } }, request::SetParameters { { 0 }, -4.5f } },
        { "/orvo/master", { { 'i', 3 } }, request::SetParameters { { 3 }, 3.0f } },
        { "/orvo/master", {}, request::QueryParameters { { 3 } } },
        { "/orvo/master", { { 'f', nan } }, std::nullopt },
        { "/orvo/master", { { 'f', inf } }, std::nullopt },
        { "/orvo/master", { { 'f', 1e300 } }, std::nullopt },
        { "/orvo/master", { { 'f', 1 }, { 'f', 2 } }, std::nullopt },
        { "/orvo/master", { { 's', 0 } }, std::nullopt },
        { "/orvo/b9_gain", { { 'f', 1 } }, std::nullopt },
        { "/eq/master", { { 'f', 1 } }, std::nullopt },
        { "/orvo/", {}, std::nullopt },
        { "/orvo/dump", {}, request::Dump {} },
        { "/orvo/dump", { { 'i', 1 } }, std::nullopt },
        { "/orvo/subscribe", {}, request::Subscribe {} },
        { "/orvo/unsubscribe", {}, request::Unsubscribe {} },
        { "/orvo/subscribe", { { 'i', 9000 } }, std::nullopt },
        { "/orvo/snapshot/store", { { 'i', 1 } }, request::StoreSnapshot { 1 } },
        { "/orvo/snapshot/store", { { 'f', 8 } }, request::StoreSnapshot { 8 } },
        { "/orvo/snapshot/recall", { { 'i', 4 } }, request::RecallSnapshot { 4 } },
        { "/orvo/snapshot/recall", { { 'i', 0 } }, std::nullopt },
        { "/orvo/snapshot/recall", { { 'i', 9 } }, std::nullopt },
        { "/orvo/snapshot/recall", { { 'f', 2.5 } }, std::nullopt },
        { "/orvo/snapshot/recall", { { 'f', nan } }, std::nullopt },
        { "/orvo/snapshot/recall", {}, std::nullopt },
        { "/orvo/snapshot/delete", { { 'i', 1 } }, std::nullopt },
        { "/orvo/snapshot", {}, std::nullopt },

        // Truths, doubles and 64-bit integers wherever a number is taken.
        { "/orvo/b1_on", { { 'T', 1 } }, request::SetParameters { { 2 }, 1.0f } },
        { "/orvo/b1_on", { { 'F', 0 } }, request::SetParameters { { 2 }, 0.0f } },
        { "/orvo/master", { { 'd', -2.25 } }, request::SetParameters { { 3 }, -2.25f } },
        { "/orvo/master", { { 'h', 5 } }, request::SetParameters { { 3 }, 5.0f } },
        { "/orvo/master", { { 'd', nan } }, std::nullopt },
        { "/orvo/master", { { 'd', -inf } }, std::nullopt },
        { "/orvo/snapshot/recall", { { 'h', 2 } }, request::RecallSnapshot { 2 } },

        // A/B, bypass, undo and redo.
        { "/orvo/ab", {}, request::QueryAb {} },
        { "/orvo/ab", { { 'i', 1 } }, request::SwitchAb { 1 } },
        { "/orvo/ab", { { 'F', 0 } }, request::SwitchAb { 0 } },
        { "/orvo/ab", { { 'i', 2 } }, std::nullopt },
        { "/orvo/ab/copy", {}, request::CopyAb { otherSetting } },
        { "/orvo/ab/copy", { { 'i', 1 } }, std::nullopt },
        { "/orvo/bypass", {}, request::QueryBypass {} },
        { "/orvo/bypass", { { 'T', 1 } }, request::SetBypass { true } },
        { "/orvo/bypass", { { 'd', 0 } }, request::SetBypass { false } },
        { "/orvo/bypass", { { 'f', 0.5 } }, std::nullopt },
        { "/orvo/bypass", { { 's', 0 } }, std::nullopt },
        { "/orvo/undo", {}, request::Undo {} },
        { "/orvo/redo", {}, request::Redo {} },
        { "/orvo/undo", { { 'i', 1 } }, std::nullopt },

        // The ringing finder.
        { "/orvo/ringing", {}, request::QueryRinging {} },
        { "/orvo/ringing", { { 'i', 1 } }, std::nullopt },
        { "/orvo/ringing/arm", {}, request::QueryRinging {} },
        { "/orvo/ringing/arm", { { 'T', 1 } }, request::ArmRinging { true } },
        { "/orvo/ringing/arm", { { 'i', 0 } }, request::ArmRinging { false } },
        { "/orvo/ringing/arm", { { 'i', 2 } }, std::nullopt },
        { "/orvo/ringing/apply", { { 'i', 3 } }, request::ApplyCut { 3 } },
        { "/orvo/ringing/apply", { { 'i', 0 } }, std::nullopt },
        { "/orvo/ringing/apply", { { 'f', 1.5 } }, std::nullopt },
        { "/orvo/ringing/apply", {}, std::nullopt },

        // MIDI learning, by name.
        { "/orvo/midi/learn", { { 's', 0, "b1_gain" } }, request::MidiLearn { "b1_gain" } },
        { "/orvo/midi/learn", { { 's', 0, "bypass" } }, request::MidiLearn { "bypass" } },
        { "/orvo/midi/learn", { { 's', 0, "b9_gain" } }, std::nullopt },
        { "/orvo/midi/learn", { { 's', 0, "" } }, std::nullopt },
        { "/orvo/midi/learn", {}, std::nullopt },
        { "/orvo/midi/learn", { { 'i', 1 } }, std::nullopt },
        { "/orvo/midi/clear", {}, request::MidiClear {} },
        { "/orvo/midi/clear", { { 's', 0, "master" } }, request::MidiClear { "master" } },

        // Patterns reach every parameter they match, and only parameters.
        { "/orvo/b?_gain", { { 'f', 2 } }, request::SetParameters { { 0, 1 }, 2.0f } },
        { "/orvo/b[1-5]_*", {}, request::QueryParameters { { 1, 2 } } },
        { "/orvo/b[!0]_gain", {}, request::QueryParameters { { 1 } } },
        { "/orvo/{b0_gain,master}", { { 'T', 1 } }, request::SetParameters { { 0, 3 }, 1.0f } },
        { "/orvo/*", {}, request::QueryParameters { { 0, 1, 2, 3 } } },
        { "/*/master", { { 'i', 0 } }, request::SetParameters { { 3 }, 0.0f } },
        { "/orvo/*", { { 's', 0 } }, std::nullopt },
        { "/orvo/d?mp", {}, std::nullopt },
        { "/orvo/b[0-9", {}, std::nullopt },
        { "/orvo/{b0_gain", {}, std::nullopt },
        { "/orvo/x*", { { 'f', 1 } }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto result = interpret (c.address, c.arguments);
        // get_if gives null when the result holds the reason for a refusal, so this one pointer
        // tells the two outcomes apart.
        const auto* request = std::get_if<ControlRequest> (&result);
        const auto label = c.address + " with " + std::to_string (c.arguments.size()) + " arguments";

        if (! c.request.has_value())
        {
            EXPECT_EQ (request, nullptr) << label;
            // A refusal has to say why, so an empty reason fails as well.
            EXPECT_FALSE (std::get<std::string> (result).empty()) << label;
            continue;
        }

        // Fatal, because the next line dereferences the pointer. The reason is fetched only when
        // the check fails, which is when the result holds one.
        ASSERT_NE (request, nullptr) << label << ": " << std::get<std::string> (result);
        EXPECT_TRUE (*request == *c.request) << label;
    }
}

TEST (OscAddressSpace, SubscribersAreKeptOnceEachUpToTheLimit)
{
    OscSubscribers subscribers;

    // Fills every place, each with a port of its own on the same host.
    for (int port = 9000; port < 9000 + maxOscSubscribers; ++port)
        EXPECT_EQ (subscribers.add ({ "127.0.0.1", port }), OscSubscribers::Added::added);

    // The list is full here, yet a known subscriber is answered with alreadyThere and not full, so
    // it can subscribe again at any time.
    EXPECT_EQ (subscribers.add ({ "127.0.0.1", 9000 }), OscSubscribers::Added::alreadyThere);
    // Host and port together make a subscriber: port 9000 is already known on the first host, but
    // on another host it needs a place of its own.
    EXPECT_EQ (subscribers.add ({ "127.0.0.2", 9000 }), OscSubscribers::Added::full);
    // Nothing matches, so remove reports false and frees no place. The removal after it succeeds,
    // and that is what lets the next add in.
    EXPECT_FALSE (subscribers.remove ({ "127.0.0.2", 9000 }));
    EXPECT_TRUE (subscribers.remove ({ "127.0.0.1", 9003 }));
    EXPECT_EQ (subscribers.add ({ "127.0.0.2", 9000 }), OscSubscribers::Added::added);
    EXPECT_EQ (subscribers.all().size(), (size_t) maxOscSubscribers);
}

TEST (OscPacket, MessagesAndBundlesAreReadInOrder)
{
    // 0x40e9999a is the float nearest to 7.3, and 0xffffffff below is -1 as a signed 32-bit
    // integer.
    const auto gain = bytes ({ text ("/orvo/b0_gain"), text (",f"), word (0x40e9999a) });
    const auto on = bytes ({ text ("/orvo/b0_on"), text (",i"), word (0xffffffff) });
    const auto dump = bytes ({ text ("/orvo/dump"), text (",") });
    // The text is seven bytes and a terminator, some of them outside ASCII, and a float of 1
    // follows it.
    const auto withText = bytes ({ text ("/orvo/master"), text (",sf"), text ("caf\xc3\xa9 \xff"), word (0x3f800000) });

    const auto single = read (gain);
    ASSERT_EQ (single.messages.size(), 1u);
    EXPECT_TRUE (single.problems.empty());
    EXPECT_EQ (single.messages[0].address, "/orvo/b0_gain");
    ASSERT_EQ (single.messages[0].arguments.size(), 1u);
    EXPECT_EQ (single.messages[0].arguments[0].type, 'f');
    // The value is kept as a double but came from a float, so it must equal 7.3f widened. The
    // double 7.3 is a slightly different number.
    EXPECT_EQ (single.messages[0].arguments[0].value, (double) 7.3f);

    // A text argument that is not printable ASCII is passed over, never read as text.
    const auto skipped = read (withText);
    ASSERT_EQ (skipped.messages.size(), 1u);
    ASSERT_EQ (skipped.messages[0].arguments.size(), 2u);
    EXPECT_EQ (skipped.messages[0].arguments[0].type, 's');
    EXPECT_EQ (skipped.messages[0].arguments[0].text, "");
    // Getting 1.0 shows that the reader stepped over all eight bytes of the unread text; any other
    // distance would start the float in the wrong place.
    EXPECT_EQ (skipped.messages[0].arguments[1].value, 1.0);

    const auto named = read (bytes ({ text ("/orvo/midi/learn"), text (",si"), text ("b1_gain"), word (3) }));
    ASSERT_EQ (named.messages.size(), 1u);
    EXPECT_EQ (named.messages[0].arguments[0].text, "b1_gain");
    EXPECT_EQ (named.messages[0].arguments[1].value, 3.0);

    // Nested bundles in order; an element that cannot be read is left out alone.
    const auto broken = bytes ({ text ("/orvo/b1_gain"), text (",f") });
    // The type tags of broken promise a float that is not there. The inner bundle's messages take
    // their place in the same flat list, between those before and after it.
    const auto nested = read (bundle ({ on, broken, bundle ({ dump, gain }), withText }));
    std::vector<std::string> addresses;
    for (const auto& message : nested.messages)
        addresses.push_back (message.address);
    EXPECT_EQ (addresses, (std::vector<std::string> { "/orvo/b0_on", "/orvo/dump", "/orvo/b0_gain", "/orvo/master" }));
    EXPECT_EQ (nested.messages[0].arguments[0].value, -1.0);
    // The one problem belongs to broken, and the message after it in the bundle was still read.
    EXPECT_EQ (nested.problems.size(), 1u);

    // Truths, a double and a 64-bit integer carry their values.
    const auto wide = read (bytes ({ text ("/orvo/master"), text (",TFdh"), word (0xc0020000), word (0), word (0xffffffff), word (0xfffffffd) }));
    ASSERT_EQ (wide.messages.size(), 1u);
    std::vector<double> values;
    for (const auto& argument : wide.messages[0].arguments)
        values.push_back (argument.value);
    // T and F take no bytes after the tags, so the first two words belong to the double:
    // 0xc0020000 and 0 make -2.25. The last two make the 64-bit integer -3.
    EXPECT_EQ (values, (std::vector<double> { 1.0, 0.0, -2.25, -3.0 }));

    // What the server writes, read back.
    const auto reply = writeOscMessage ("/orvo/master", -1.5f);
    // 0xbfc00000 is -1.5 as a float. The type of the value passed chooses the tag, so the plain 1
    // below is written as 'i'.
    EXPECT_EQ (reply, bytes ({ text ("/orvo/master"), text (",f"), word (0xbfc00000) }));
    EXPECT_EQ (read (reply).messages[0].arguments[0].value, -1.5);
    EXPECT_EQ (writeOscMessage ("/orvo/ab", 1), bytes ({ text ("/orvo/ab"), text (",i"), word (1) }));
}

TEST (OscPattern, PatternsMatchAsOsc10DefinesThem)
{
    struct Case
    {
        const char* pattern;
        const char* address;
        bool matches;
    };

    // A '*' may match nothing, a range may run backwards, and [!x] still needs a character to
    // match. In {b,bb}{b,bb}x against bbbx, taking b twice leaves a b before the x, so the matcher
    // must also follow the longer choice. {q,} has an empty choice, and a comma outside braces
    // stands for itself.
    const Case cases[] {
        { "/orvo/b1_gain", "/orvo/b1_gain", true },
        { "/orvo/b1_gain", "/orvo/b1_gai", false },
        { "/orvo/b?_gain", "/orvo/b4_gain", true },
        { "/orvo/b?_gain", "/orvo/b10_gain", false },
        { "/orvo/*", "/orvo/master", true },
        { "/orvo/*", "/orvo/", true },
        { "/*", "/orvo/master", false },           // neither '*' nor '?' crosses a '/'
        { "/orvo?master", "/orvo/master", false },
        { "/orvo/*_*", "/orvo/b0_freq", true },
        { "/orvo/*q", "/orvo/b0_freq", true },
        { "/orvo/*q", "/orvo/b0_q", true },
        { "/orvo/b[0-2]_on", "/orvo/b2_on", true },
        { "/orvo/b[0-2]_on", "/orvo/b3_on", false },
        { "/orvo/b[2-0]_on", "/orvo/b1_on", true },
        { "/orvo/b[!0-2]_on", "/orvo/b3_on", true },
        { "/orvo/b[!0-2]_on", "/orvo/b1_on", false },
        { "/orvo/b[-0]_on", "/orvo/b-_on", true },   // a '-' first or last is itself
        { "/orvo/b[0-]_on", "/orvo/b-_on", true },
        { "/orvo/b[!x]", "/orvo/b/", false },
        { "/orvo/{master,b0_on}", "/orvo/b0_on", true },
        { "/orvo/{master,b0_on}", "/orvo/b0_o", false },
        { "/orvo/b0_{q,}", "/orvo/b0_", true },
        { "/orvo/{b,bb}{b,bb}x", "/orvo/bbbx", true },
        { "/orvo/*{ain,req}", "/orvo/b3_gain", true },
        { "/orvo/*{ain,req}", "/orvo/b3_gai", false },
        { "/orvo/b0_gain,x", "/orvo/b0_gain,x", true },
    };

    for (const auto& c : cases)
    {
        const auto pattern = OscPattern::compile (c.pattern);
        // Fatal, since a pattern that does not compile leaves nothing to call matches on.
        ASSERT_TRUE (pattern.has_value()) << c.pattern;
        EXPECT_EQ (pattern->matches (c.address), c.matches) << c.pattern << " against " << c.address;
    }

    // Unclosed or empty sets, and braces that hold another brace, a star or a set, give no pattern
    // at all. They are not taken as literal text.
    for (const auto* malformed : { "/orvo/b[0-2", "/orvo/b[]", "/orvo/b[!]", "/orvo/{a,b", "/orvo/{a,{b}}", "/orvo/{a*,b}", "/orvo/{a[b],c}" })
        EXPECT_FALSE (OscPattern::compile (malformed).has_value()) << malformed;
}

// A backtracking matcher would take exponential time on these; this one
// follows every way at once and ends (CTest's timeout catches a hang).
TEST (OscPattern, MatchingNeverBacktracks)
{
    std::string stars = "/", choices = "/";
    for (int i = 0; i < 200; ++i)
    {
        stars += "*a";
        choices += "{a,aa,aaa}";
    }

    const auto address = "/" + std::string (5000, 'a');
    // There is no b in the address, so the answer is no only after all ways of sharing 5000
    // letters among 200 stars are ruled out.
    EXPECT_FALSE (OscPattern::compile (stars + "b")->matches (address));
    // Each "*a" needs one letter at least, so 200 of them fit easily into 5000.
    EXPECT_TRUE (OscPattern::compile (stars)->matches (address));
    EXPECT_FALSE (OscPattern::compile (choices + "b")->matches (address.substr (0, 400)));
    // The shortened address has 399 letters after its slash. 200 groups of one to three letters
    // cover any length from 200 to 600, so this matches, and the final b above is what made the
    // other fail.
    EXPECT_TRUE (OscPattern::compile (choices)->matches (address.substr (0, 400)));
}

TEST (OscPacket, DamagedPacketsAreRefusedWhole)
{
    const auto gain = bytes ({ text ("/orvo/b0_gain"), text (",f"), word (0x40e9999a) });
    // Nine bundles around one good message: nothing but the depth is wrong with it.
    auto deepest = gain;
    for (int depth = 0; depth < 9; ++depth)
        deepest = bundle ({ deepest });

    // Each packet breaks one rule. The whole gain message is 24 bytes, so one extra byte makes 25,
    // and an element that claims 64 bytes runs past its bundle. The blob size 0xfffffffc is a
    // multiple of four, but adding 4 to it in 32 bits gives 0, so a careless sum would let it
    // through.
    const std::pair<const char*, Bytes> cases[] {
        { "empty", {} },
        { "size not a multiple of four", bytes ({ gain, { 0 } }) },
        { "cut in its argument", Bytes (gain.begin(), gain.end() - 4) },
        { "bytes after its arguments", bytes ({ gain, word (0) }) },
        { "no type tags", text ("/orvo/dump") },
        { "address without a slash", bytes ({ text ("orvo/dump"), text (",") }) },
        { "address not ASCII", bytes ({ text ("/orvo/b0_g\xe2in"), text (",") }) },
        { "address with a control character", bytes ({ text ("/orvo/\x01"), text (",") }) },
        { "padding not zero", bytes ({ text ("/orvo/dump"), { ',', 0, 0, 1 } }) },
        { "no terminator", Bytes { '/', 'o', 'r', 'v' } },
        { "unknown type", bytes ({ text ("/orvo/master"), text (",x"), word (0) }) },
        { "blob longer than the packet", bytes ({ text ("/orvo/master"), text (",b"), word (0xfffffffc) }) },
        { "bundle element longer than the bundle", bytes ({ text ("#bundle"), word (0), word (1), word (64), gain }) },
        { "bundle element of size zero", bytes ({ text ("#bundle"), word (0), word (1), word (0) }) },
        { "bundle without its time", text ("#bundle") },
        { "bundles nested too deep", deepest },
    };

    for (const auto& [name, packet] : cases)
    {
        const auto result = read (packet);
        EXPECT_TRUE (result.messages.empty()) << name;
        // Exactly one problem for each packet: the reader stops at the damage and does not report
        // what follows from it.
        EXPECT_EQ (result.problems.size(), 1u) << name;
    }
}

// Run under AddressSanitizer in CI: no packet makes the reader touch a byte outside it.
TEST (OscPacket, RandomAndDamagedPacketsAreReadSafely)
{
    // This message has a float, an integer, a text and a blob of two bytes padded to four, so
    // damage can land on each kind of length and padding.
    const auto gain = bytes ({ text ("/orvo/b0_gain"), text (",fisb"), word (0x40e9999a), word (3), text ("x"), word (2), word (0) });
    const Bytes seeds[] { gain, bundle ({ gain, bundle ({ gain }) }), bytes ({ text ("/orvo/snapshot/recall"), text (",i"), word (1) }) };

    // A fixed seed gives the same packets on every run, so a failure can be repeated.
    std::mt19937 random (7);
    size_t messagesRead = 0;

    for (int round = 0; round < 100000; ++round)
    {
        auto packet = seeds[random() % std::size (seeds)];

        switch (random() % 4)
        {
            case 0:
                // Flips up to three single bits. The seeds are never empty, so the remainder is
                // well defined.
                for (int i = 0; i < 3; ++i)
                    packet[random() % packet.size()] ^= (unsigned char) (1u << (random() % 8));
                break;
            // Cuts the packet to any shorter length, down to nothing.
            case 1: packet.resize (random() % packet.size()); break;
            // Adds up to twelve bytes of one repeated value in steps of four, so the size alone
            // does not give the packet away.
            case 2: packet.resize (packet.size() + 4 * (random() % 4), (unsigned char) random()); break;
            default:
                // Pure noise of up to 199 bytes, with nothing left of the seed's order.
                packet.resize (random() % 200);
                for (auto& b : packet)
                    b = (unsigned char) random();
                break;
        }

        // In a buffer of exactly its size, so that reading past it is caught.
        const std::unique_ptr<unsigned char[]> exact (new unsigned char[packet.size()]);
        // The vector may hold more memory than its size, above all after it has shrunk, and a read
        // into that spare part could go unnoticed.
        std::copy (packet.begin(), packet.end(), exact.get());

        for (const auto& message : readOscPacket (exact.get(), packet.size()).messages)
        {
            ++messagesRead;
            // Whatever the damage, a message that gets through must have an address that starts
            // with a slash and is printable ASCII throughout.
            ASSERT_EQ (message.address.front(), '/');
            for (const char c : message.address)
                ASSERT_TRUE (c >= 0x20 && c <= 0x7e);
        }
    }

    // Without this, a reader that refused everything would pass the loop above with no message
    // checked.
    EXPECT_GT (messagesRead, 1000u);
}
