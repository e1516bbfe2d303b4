/*
 * Turns a run of power spectra into reports of narrow, steadily growing tones, and those reports
 * into equaliser cuts. Each frame is converted to dB, searched for peaks, matched against the
 * tracks kept from earlier frames, and then every track is tested. The tracks and the frame
 * counter carry over between calls, so frames have to arrive in order, one per period. The cut
 * functions at the end keep no state: they work on copies of the bands and return proposals.
 */
#include "RingingFinder.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace orvo::core
{
namespace
{
// A Hann window's main lobe spans two bins either side of a sine: the
// neighbourhood a peak is measured against starts beyond it.
constexpr int nearestNeighbour = 3, farthestNeighbour = 8;
// A followed peak may move this far (in bins) from one frame to the next, and
// be missing for this many frames, before it is let go.
constexpr double followingBins = 1.0;
constexpr long missingFrames = 3;

// The floor of 1e-20 reads as -200 dB, so a silent bin gives a finite level and the differences
// taken later stay finite.
double powerDb (double power)
{
    return 10.0 * std::log10 (std::max (power, 1e-20));
}
} // namespace

// The scan keeps one bin clear at either end because the peak test reads k - 1 and k + 1. With
// 1025 bins 23.4375 Hz apart it runs from bin 2 to 682; a period of 0.02 s gives a history of 25
// frames. Both spacings must be above zero, as they are divided by.
RingingFinder::RingingFinder (int bins, double binWidthHz, double framePeriodSeconds, double firstFrameTime)
    : numBins (std::max (bins, 1)),
      binHz (binWidthHz),
      framePeriod (framePeriodSeconds),
      firstFrameSeconds (firstFrameTime),
      lowBin (std::max (2, (int) std::ceil (lowestHz / binWidthHz))),
      highBin (std::min (numBins - 2, (int) std::floor (highestHz / binWidthHz))),
      historyFrames (std::max (3, (int) std::lround (persistenceSeconds / framePeriodSeconds))),
      levelsDb ((size_t) numBins)
{
}

std::vector<Ring> RingingFinder::addFrame (const float* power)
{
    for (int k = 0; k < numBins; ++k)
        levelsDb[(size_t) k] = powerDb (power[k]);

    // Must come before the checks: it stamps the tracks seen with the current frame number, which
    // check() requires.
    follow (findPeaks (power));

    std::vector<Ring> found;

    for (auto& track : tracks)
        if (auto ring = check (track))
            found.push_back (*ring);

    ++frame;
    return found;
}

std::vector<RingingFinder::Peak> RingingFinder::findPeaks (const float* power)
{
    std::vector<Peak> peaks;

    if (highBin <= lowBin)
        return peaks;

    double sum = 0.0;

    for (int k = lowBin; k <= highBin; ++k)
        sum += power[k];

    // The mean is taken over powers, not dB, and includes the peak itself.
    const auto averageDb = powerDb (sum / (highBin - lowBin + 1));
    const auto& y = levelsDb;

    for (int k = lowBin; k <= highBin; ++k)
    {
        const auto here = y[(size_t) k], below = y[(size_t) k - 1], above = y[(size_t) k + 1];

        // Strict on one side only, so two equal neighbouring bins yield one peak, the lower bin.
        if (here <= below || here < above || here < thresholdDb || here - averageDb < minimumAboveAverageDb)
            continue;

        double neighbours = 0.0;
        int count = 0;

        for (int m = nearestNeighbour; m <= farthestNeighbour; ++m)
        {
            for (const auto j : { k - m, k + m })
            {
                // Near an end of the spectrum some neighbours do not exist; the mean is then over
                // those that do.
                if (j >= 0 && j < numBins)
                {
                    neighbours += power[j];
                    ++count;
                }
            }
        }

        const auto prominence = here - powerDb (neighbours / count);

        if (prominence < followedProminenceDb)
            continue;

        // The vertex of the parabola through the three levels in dB: a Hann
        // window's main lobe is close to one, so a sine's frequency comes out
        // within a few hundredths of a bin.
        const auto curvature = below - 2.0 * here + above;
        // With levels -20, -10 and -16, curvature is -16, the offset 0.125 bin and the
        // interpolated level -9.875 dB. The peak test above keeps the offset within half a bin.
        const auto offset = curvature < 0.0 ? 0.5 * (below - above) / curvature : 0.0;
        peaks.push_back ({ k + offset, here - 0.25 * (below - above) * offset, prominence });
    }

    return peaks;
}

double RingingFinder::levelAt (double bin) const
{
    return levelsDb[(size_t) std::clamp ((int) std::lround (bin), 0, numBins - 1)];
}

// Multiplying a track's bin also multiplies its error, so the bins either side are read too: twice
// 100.3 is 200.6, which looks at bins 200, 201 and 202.
double RingingFinder::strongestNear (double bin) const
{
    return std::max ({ levelAt (bin - 1.0), levelAt (bin), levelAt (bin + 1.0) });
}

// Tracks choose in order, oldest first, and a peak taken by one is closed to the rest, so two
// tracks cannot follow the same peak.
void RingingFinder::follow (const std::vector<Peak>& peaks)
{
    std::vector<bool> taken (peaks.size(), false);

    for (auto& track : tracks)
    {
        int nearest = -1;

        for (size_t i = 0; i < peaks.size(); ++i)
            if (! taken[i] && std::abs (peaks[i].bin - track.bin) <= followingBins
                && (nearest < 0 || std::abs (peaks[i].bin - track.bin) < std::abs (peaks[(size_t) nearest].bin - track.bin)))
                nearest = (int) i;

        const bool seen = nearest >= 0;

        if (seen)
        {
            const auto& peak = peaks[(size_t) nearest];
            taken[(size_t) nearest] = true;
            track.bin = peak.bin;
            track.prominenceDb = peak.prominenceDb;
            track.lastSeen = frame;
        }

        // A missed frame still gets an entry, the level at the last known bin. The slope fit takes
        // an entry's index as its time, so skipping one would distort the slope, and the three
        // histories must stay the same length.
        track.levelsDb.push_back (seen ? peaks[(size_t) nearest].levelDb : levelAt (track.bin));
        track.present.push_back (seen);
        track.bins.push_back (track.bin);

        if ((int) track.levelsDb.size() > historyFrames)
        {
            track.levelsDb.pop_front();
            track.present.pop_front();
            track.bins.pop_front();
        }
    }

    // Runs after matching, so a returning peak rescues its track. One last seen in frame 10
    // survives 11 to 13 and goes in 14 if still missing.
    tracks.erase (std::remove_if (tracks.begin(), tracks.end(), [this] (const Track& t)
    {
        return frame - t.lastSeen > missingFrames;
    }),
                  tracks.end());

    for (size_t i = 0; i < peaks.size(); ++i)
        if (! taken[i])
            tracks.push_back ({ peaks[i].bin, frame, frame, false, { peaks[i].levelDb }, { true }, { peaks[i].bin }, peaks[i].prominenceDb });
}

// A track that fails a test is left as it was and tried again next frame; one that passes is
// marked so that it is not reported twice.
std::optional<Ring> RingingFinder::check (Track& track) const
{
    const auto n = (int) track.levelsDb.size();

    if (track.reported || n < historyFrames || track.lastSeen != frame || track.prominenceDb < foundProminenceDb)
        return {};

    // Of 25 frames, at least 20 must have been peaks.
    if ((double) std::count (track.present.begin(), track.present.end(), true) < minimumPresence * n)
        return {};

    // A voice's harmonics move together and never hold one frequency for long;
    // feedback is a lone sine at a frequency the loop fixes.
    const auto [lowest, highest] = std::minmax_element (track.bins.begin(), track.bins.end());

    // Following allows a bin of movement per frame, so a slow glide can keep its track; the spread
    // over the whole history rejects it.
    if (*highest - *lowest > maximumDriftBins)
        return {};

    const auto level = track.levelsDb.back();

    // The half catches a track that is itself a second harmonic. Multiples past the top are
    // skipped, since levelAt() would clamp them to the last bin and compare with an unrelated
    // level.
    for (const auto multiple : { 0.5, 2.0, 3.0 })
        if (track.bin * multiple < numBins - 1 && level - strongestNear (track.bin * multiple) < aboveHarmonicsDb)
            return {};

    // Feedback grows exponentially, a straight line in dB: the slope of the
    // least-squares line through the history, and how far the levels stray from it.
    double meanT = 0.0, meanY = 0.0;

    for (int i = 0; i < n; ++i)
    {
        meanT += i * framePeriod;
        meanY += track.levelsDb[(size_t) i];
    }

    meanT /= n;
    meanY /= n;
    double tt = 0.0, ty = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto dt = i * framePeriod - meanT;
        tt += dt * dt;
        ty += dt * (track.levelsDb[(size_t) i] - meanY);
    }

    // Levels of -40, -38 and -36 dB, 0.25 s apart, give ty = 1 and tt = 0.125: 8 dB per second,
    // enough to pass.
    const auto slope = ty / tt;
    double squares = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto residual = track.levelsDb[(size_t) i] - (meanY + slope * (i * framePeriod - meanT));
        squares += residual * residual;
    }

    if (slope < minimumGrowthDbPerSecond || std::sqrt (squares / n) > maximumSlopeDeviationDb)
        return {};

    track.reported = true;
    // The start is the track's first frame, which may be older than the history still held.
    return Ring { track.bin * binHz, timeOf (track.firstFrame), timeOf (frame), track.prominenceDb, track.levelsDb.back() };
}

CutProposal proposeCut (const Ring& ring, const std::array<BandSettings, EqDesign::numBands>& bands)
{
    const auto frequency = std::clamp ((float) ring.frequencyHz, (float) frequencyRangeHz.minimum, (float) frequencyRangeHz.maximum);
    // A prominence of 20 dB gives 0.5 and so a 6 dB cut; 30 dB or more gives the full 9.
    const auto standsOut = (ring.prominenceDb - RingingFinder::foundProminenceDb) / 20.0;
    const auto depth = std::clamp (shallowestCutDb + (float) standsOut * (deepestCutDb - shallowestCutDb), shallowestCutDb, deepestCutDb);

    std::optional<int> nearest;
    double nearestDistance = retuneDistanceOctaves;

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& band = bands[(size_t) i];

        if (band.on && band.type == BandType::Bell && band.gain < 0.0f)
        {
            const auto distance = std::abs (std::log2 ((double) frequency / band.freq));

            // Starting from the retune distance makes this both the limit and the search for the
            // nearest; on a tie the later band wins.
            if (distance <= nearestDistance)
            {
                nearest = i;
                nearestDistance = distance;
            }
        }
    }

    if (nearest)
    {
        // The cut there did not hold: centred on the ring, and deeper.
        const auto& band = bands[(size_t) *nearest];
        // Gains are negative, so min picks the deeper: a bell at -4 dB and a depth of 6 give -7,
        // limited by the lowest gain a band allows. The larger Q keeps a bell that was already
        // narrower from widening.
        const auto gain = std::max ((float) bandGainRangeDb.minimum, std::min (band.gain - shallowestCutDb, -depth));
        return { ring, nearest, true, { BandType::Bell, frequency, gain, std::max (band.q, cutQ), true } };
    }

    for (int i = 0; i < EqDesign::numBands; ++i)
        if (! bands[(size_t) i].on)
            return { ring, i, false, { BandType::Bell, frequency, -depth, cutQ, true } };

    // Every band is on and no cutting bell is near: the ring is still returned, without a band.
    return { ring, std::nullopt, false, {} };
}

std::array<BandSettings, EqDesign::numBands> withCut (std::array<BandSettings, EqDesign::numBands> bands, const CutProposal& proposal)
{
    if (proposal.band)
        bands[(size_t) *proposal.band] = proposal.settings;

    return bands;
}

std::vector<CutProposal> proposeCuts (const std::vector<Ring>& rings, std::array<BandSettings, EqDesign::numBands> bands)
{
    std::vector<CutProposal> proposals;

    for (const auto& ring : rings)
    {
        proposals.push_back (proposeCut (ring, bands));
        // Later rings see this cut, so a second ring close to the first deepens the same bell
        // instead of using up another band.
        bands = withCut (bands, proposals.back());
    }

    return proposals;
}
} // namespace orvo::core
