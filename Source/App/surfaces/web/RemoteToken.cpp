/*
 * Draws random bytes from the operating system and writes them as URL-safe text, and compares a
 * presented token with the expected one. The two halves share no state, only a convention: an
 * empty token means that the draw failed, and it matches nothing.
 */
#include "RemoteToken.h"

#include <array>
#include <cerrno>
#include <cstdint>

#ifdef _WIN32
 #include <windows.h>
 #include <bcrypt.h>
#else
 #include <sys/random.h>
#endif

namespace orvo::app
{
namespace
{
constexpr size_t tokenBytes = 18;
constexpr std::string_view urlSafeCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool fillRandom (std::array<std::uint8_t, tokenBytes>& bytes)
{
   #ifdef _WIN32
    return BCryptGenRandom (nullptr, bytes.data(), (ULONG) bytes.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
   #else
    size_t filled = 0;

    while (filled < bytes.size())
    {
        // One call may give fewer bytes than asked for, or be interrupted by a signal; the loop
        // goes on from where it got to.
        const auto got = getrandom (bytes.data() + filled, bytes.size() - filled, 0);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        filled += (size_t) got;
    }

    return true;
   #endif
}
} // namespace

std::string makeRemoteToken()
{
    std::array<std::uint8_t, tokenBytes> bytes {};

    if (! fillRandom (bytes))
        return {};

    // Three bytes make four characters.
    std::string token;

    // The byte count must stay a multiple of three: 18 bytes make 24 characters, with no padding.
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const auto bits = (std::uint32_t) bytes[i] << 16 | (std::uint32_t) bytes[i + 1] << 8 | bytes[i + 2];

        for (int shift = 18; shift >= 0; shift -= 6)
            token += urlSafeCharacters[(bits >> shift) & 63];
    }

    return token;
}

bool tokensMatch (std::string_view given, std::string_view expected) noexcept
{
    // Every character of the expected token is looked at, whatever was given.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;

    // A given token that is too short is compared as if filled up with zeros.
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= (unsigned char) expected[i] ^ (unsigned char) (i < given.size() ? given[i] : 0);

    return difference == 0 && ! expected.empty();
}
} // namespace orvo::app
