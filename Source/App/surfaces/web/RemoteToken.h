#pragma once

// The remote page's token: made from the operating system's secure random
// source, and compared in constant time, so that how long a refusal takes says
// nothing of how much of a guess was right. Plain C++.

#include <string>
#include <string_view>

namespace orvo::app
{
// 144 random bits as 24 URL-safe characters; empty when the system has no random source to give.
std::string makeRemoteToken();

bool tokensMatch (std::string_view given, std::string_view expected) noexcept;
} // namespace orvo::app
