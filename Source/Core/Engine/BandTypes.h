#pragma once

// What each band type is, in one table: the shape it makes, whether the gain
// and Q apply to it, and the words filter lists use for it. The design, the
// filter lists, the fitter and the parameters read it; a type added to the
// enum without its entry fails the build.

#include "SectionDesign.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvo::core
{
// The values are the type parameter's choice indices, which saved states keep.
enum class BandType : std::int32_t
{
    Bell = 0,
    LowShelf = 1,
    HighShelf = 2,
    HighPass = 3,
    LowPass = 4,
    numTypes   // not a type: how many there are, which every table of types is checked against
};

// The Q of the types that do not take one, and the Q bells start with.
inline constexpr float defaultQ = 0.71f;

struct BandTypeTraits
{
    BandType type;
    Shape shape;
    bool takesGain;                        // pass filters have no gain
    bool takesQ;                           // otherwise the Q is always defaultQ
    const char* listWord;                  // what a filter list Orvo writes calls it
    std::array<const char*, 3> listWords;  // every name a filter list may give it; null after the last
    const char* listName;                  // what the list reader's messages call it

    // The gain and Q its filter takes from a band's: 0 dB and defaultQ where it takes none.
    template <typename T>
    T gainOf (T gain) const { return takesGain ? gain : T (0); }

    template <typename T>
    T qOf (T q) const { return takesQ ? q : T (defaultQ); }
};

// clang-format off
inline constexpr std::array bandTypes {
    BandTypeTraits { BandType::Bell,      Shape::Peak,      true,  true,  "PK",  { "PK", "PEQ", "Modal" }, "peaking filter" },
    BandTypeTraits { BandType::LowShelf,  Shape::LowShelf,  true,  false, "LSC", { "LS", "LSC" },          "low shelf" },
    BandTypeTraits { BandType::HighShelf, Shape::HighShelf, true,  false, "HSC", { "HS", "HSC" },          "high shelf" },
    BandTypeTraits { BandType::HighPass,  Shape::HighPass,  false, false, "HPQ", { "HP", "HPQ" },          "high-pass" },
    BandTypeTraits { BandType::LowPass,   Shape::LowPass,   false, false, "LPQ", { "LP", "LPQ" },          "low-pass" },
};
// clang-format on

constexpr bool everyTypeAtItsValue()
{
    for (std::size_t i = 0; i < bandTypes.size(); ++i)
        if (bandTypes[i].type != static_cast<BandType> (i))
            return false;

    return true;
}

static_assert (bandTypes.size() == static_cast<std::size_t> (BandType::numTypes) && everyTypeAtItsValue(),
               "every band type needs its entry in bandTypes, at its own value");

// type must be one of the enum's types.
inline const BandTypeTraits& traitsOf (BandType type)
{
    return bandTypes[static_cast<std::size_t> (type)];
}

// The types meant for the HPF / LPF band.
inline bool isPassFilter (BandType type)
{
    return isPassShape (traitsOf (type).shape);
}
} // namespace orvo::core
