#pragma once

// What the ringing finder tells every surface: the rings it heard and the cut
// proposed for each. The finder is RingingFinder.h; here is only what a
// report carries.

#include "EqDesign.h"

#include <optional>
#include <vector>

namespace orvo::core
{
// A frequency taken for feedback.
struct Ring
{
    double frequencyHz = 0.0;
    double onsetSeconds = 0.0; // the first frame in which its peak stood out
    double foundSeconds = 0.0; // the frame in which it met every criterion
    double prominenceDb = 0.0; // how far its peak stood above its neighbours then
    double levelDb = 0.0;      // its peak's level then, in dB of a full-scale sine
};

// A cut proposed for a ring: the band it takes and that band's new settings,
// or no band when every band is busy.
struct CutProposal
{
    Ring ring;
    std::optional<int> band;
    bool retunes = false; // the band was already cutting near the ring
    BandSettings settings;
};

// Whether the finder listens, and the cuts it proposes and nobody applied yet,
// the oldest first; the surfaces number them from 1.
struct RingingReport
{
    bool armed = false;
    std::vector<CutProposal> proposals;
};
} // namespace orvo::core
