#pragma once

// Finds acoustic feedback in a sequence of power spectra, as a live engineer
// ringing out a system needs it: a narrow peak that stands out of its
// neighbourhood and of the whole spectrum, persists at one frequency and
// grows steadily (the howling criteria of van Waterschoot and Moonen's
// survey: peak-to-threshold, peak-to-average and peak-to-neighbouring power
// ratios, interframe peak persistence and magnitude slope). It names the
// frequency and proposes a narrow cut; it never applies anything.

#include "EqDesign.h"
#include "Ringing.h"

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace orvo::core
{
// Finds rings in power spectra normalised so that a full-scale sine's peak
// reads 1 (0 dB). Each ring is reported once, in the frame that finds it.
class RingingFinder
{
public:
    // Frames of numBins powers (bins 0 to N/2 of an N-point transform),
    // binHz apart, one every framePeriodSeconds; frame n is dated
    // firstFrameSeconds + n * framePeriodSeconds.
    RingingFinder (int numBins, double binHz, double framePeriodSeconds, double firstFrameSeconds = 0.0);

    // Takes the next frame; the rings found in it.
    std::vector<Ring> addFrame (const float* power);

    // What the finder looks at, and how high a peak must stand.
    static constexpr double lowestHz = 40.0, highestHz = 16000.0;
    static constexpr double thresholdDb = -90.0;       // peak-to-threshold: quieter peaks are ignored
    static constexpr double minimumAboveAverageDb = 10.0;   // peak-to-average, over the whole range
    static constexpr double followedProminenceDb = 6.0;     // peak-to-neighbours for a peak to be followed
    static constexpr double foundProminenceDb = 10.0;       // and for it to be found
    static constexpr double persistenceSeconds = 0.5;       // how long its history must be
    static constexpr double minimumPresence = 0.8;          // share of that history in which it was a peak
    static constexpr double minimumGrowthDbPerSecond = 4.0; // its level's slope over that history
    static constexpr double maximumSlopeDeviationDb = 5.0;  // how far its level may stray from that slope (rms)
    static constexpr double maximumDriftBins = 1.0;         // how far its frequency may wander over that history
    static constexpr double aboveHarmonicsDb = 6.0;         // peak-to-harmonic: over f/2, 2f and 3f

private:
    struct Peak
    {
        double bin;         // interpolated
        double levelDb;     // at the interpolated bin
        double prominenceDb;
    };

    struct Track
    {
        double bin;
        long firstFrame;
        long lastSeen;
        bool reported = false;
        std::deque<double> levelsDb; // its level in each frame since it began, newest last
        std::deque<bool> present;    // whether it was a peak in each of those frames
        std::deque<double> bins;     // where it was in each of those frames
        double prominenceDb = 0.0;
    };

    std::vector<Peak> findPeaks (const float* power);
    void follow (const std::vector<Peak>& peaks);
    std::optional<Ring> check (Track& track) const;
    double levelAt (double bin) const;
    double strongestNear (double bin) const;
    double timeOf (long frameNumber) const { return firstFrameSeconds + (double) frameNumber * framePeriod; }

    int numBins;
    double binHz, framePeriod, firstFrameSeconds;
    int lowBin, highBin, historyFrames;
    long frame = 0;
    std::vector<double> levelsDb; // the current frame's, in dB
    std::vector<Track> tracks;
};

// Narrow bells, cutting 3 dB for a ring that barely stands out and up to 9 dB
// for one far above its neighbours.
inline constexpr float cutQ = 8.0f;
inline constexpr float shallowestCutDb = 3.0f, deepestCutDb = 9.0f;
// A ring this close to a cutting bell (in octaves) moves and deepens that bell
// instead of taking a band of its own.
inline constexpr double retuneDistanceOctaves = 1.0 / 6.0;

// The cut for a ring given the bands as they are: the cutting bell nearest
// the ring when one is close, otherwise the first band that is off.
CutProposal proposeCut (const Ring& ring, const std::array<BandSettings, EqDesign::numBands>& bands);

// The bands once the proposal is applied (unchanged when it has no band):
// several rings in turn fill the free bands.
std::array<BandSettings, EqDesign::numBands> withCut (std::array<BandSettings, EqDesign::numBands> bands, const CutProposal& proposal);

// The cuts for these rings in turn, each proposed as if those before it were applied.
std::vector<CutProposal> proposeCuts (const std::vector<Ring>& rings, std::array<BandSettings, EqDesign::numBands> bands);
} // namespace orvo::core
