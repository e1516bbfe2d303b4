// The remote page's token: random, safe in an address, compared whole.

#include "surfaces/web/RemoteToken.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST (RemoteToken, TokensAreRandomUrlSafeAndComparedWhole)
{
    std::set<std::string> tokens;

    // A set drops duplicates, so its final size equals the number of rounds only if no two tokens
    // were the same.
    for (int i = 0; i < 1000; ++i)
    {
        const auto token = orvo::app::makeRemoteToken();
        ASSERT_EQ (token.size(), 24u);
        EXPECT_EQ (token.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << token;
        tokens.insert (token);
    }

    EXPECT_EQ (tokens.size(), 1000u);

    const std::string token = "abcdefghijklmnopqrstuvwx";
    // The wrong guesses cover a change of case at either end, one character too few (23) or too
    // many (25), nothing at all, and 24 zero bytes, which have the right length but not the
    // content.
    const std::pair<std::string, bool> given[] {
        { token, true },
        { "abcdefghijklmnopqrstuvwX", false },
        { "Abcdefghijklmnopqrstuvwx", false },
        { token.substr (0, 23), false },
        { token + "y", false },
        { "", false },
        { std::string (24, '\0'), false },
    };

    for (const auto& [guess, matches] : given)
        EXPECT_EQ (orvo::app::tokensMatch (guess, token), matches) << guess;

    // Equal strings alone are not enough: an empty expected token matches nothing, even an empty
    // guess.
    EXPECT_FALSE (orvo::app::tokensMatch ("", "")) << "no token opens nothing";
}
