/*
 * Holds the arithmetic behind list filters: slope and bandwidth become Q, a filter becomes section
 * coefficients, and a shelf or pass filter is compared with Orvo's own. The functions share no
 * state. A band reaches coefficients through filterOf() and then section().
 */
#include "FilterList.h"
#include "ParameterRanges.h"

#include <algorithm>
#include <cmath>

namespace orvo::core::filterlist
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

// The sine is of half the angular frequency, 2 pi hz / rate, so the result runs from 0 at 0 Hz to
// 1 at half the rate.
double halfSineSquared (double hz, double rate)
{
    return std::pow (std::sin (pi * hz / rate), 2.0);
}

double shelfSlopeToQ (double gainDb, double slopeS)
{
    // The cookbook's shelf slope S as a Q: 1/Q = sqrt ((A + 1/A) (1/S - 1) + 2).
    const double A = std::pow (10.0, gainDb / 40.0);
    const double inverseSquare = (A + 1.0 / A) * (1.0 / slopeS - 1.0) + 2.0;
    // A slope of 1 gives Q 0.7071 at any gain. Steep slopes with a large gain have no real Q (40
    // dB with S 2 gives -3.05 here) and return 0, which must not reach section(), where q is a
    // divisor.
    return inverseSquare > 0.0 ? 1.0 / std::sqrt (inverseSquare) : 0.0;
}

double bandwidthToQ (double octaves, double frequency)
{
    const double w0 = 2.0 * pi * frequency / bandwidthRate;
    // The factor w0 / sin (w0) allows for the bilinear transform squeezing high frequencies: one
    // octave is Q 1.41 at low frequencies but about 0.87 at 12 kHz. The frequency must lie
    // strictly between 0 and 24 kHz.
    return 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * octaves * w0 / std::sin (w0)));
}

// Coefficients are not divided by a0. The frequency must stay below half the rate and q must not
// be 0. At 0 dB, A is 1 and the peak and shelf numerators equal their denominators, so the signal
// passes unchanged.
Section ListFilter::section (double rate) const
{
    const double w0 = 2.0 * pi * fc / rate;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double sq = 2.0 * std::sqrt (A) * alpha;
    const double k = std::tan (w0 / 2.0);

    switch (shape)
    {
        case Shape::Peak:               return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
        case Shape::LowShelf:           return { A * ((A + 1) - (A - 1) * cw + sq), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sq),
                                                 (A + 1) + (A - 1) * cw + sq, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sq };
        case Shape::HighShelf:          return { A * ((A + 1) + (A - 1) * cw + sq), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sq),
                                                 (A + 1) - (A - 1) * cw + sq, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sq };
        case Shape::HighPass:           return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case Shape::LowPass:            return { (1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case Shape::BandPass:           return { alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha };
        case Shape::Notch:              return { 1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha };
        case Shape::AllPass:            return { 1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha };
        case Shape::FirstOrderHighPass: return { 1, -1, 0, 1 + k, k - 1, 0 };
        case Shape::FirstOrderLowPass:  return { k, k, 0, 1 + k, k - 1, 0 };
    }

    return {};
}

ListFilter filterOf (const BandSettings& band)
{
    // Indexed by the band type's value, so the order here must follow BandType's.
    static constexpr Shape shapes[] { Shape::Peak, Shape::LowShelf, Shape::HighShelf, Shape::HighPass, Shape::LowPass };
    const auto shape = shapes[static_cast<int> (band.type)];
    // Only a bell keeps its stored Q, and a pass filter's stored gain is dropped.
    return { shape, band.freq, isPassFilter (band.type) ? 0.0 : band.gain, band.type == BandType::Bell ? band.q : defaultQ, band.on };
}

double levelDb (double power)
{
    return 10.0 * std::log10 (std::max (power, 1.0e-20));
}

double shapeDifferenceDb (bool pass, double gainDb, double q)
{
    // The analog prototypes at w = frequency / centre (or corner) frequency; the
    // cookbook's bilinear transform maps the whole axis, so their largest
    // difference is that of the digital filters at any rate. A high shelf is a
    // low shelf mirrored in w, a low-pass a high-pass: the same difference.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double orvoQ = defaultQ;

    const auto levelDb = [&] (double shapeQ, double w)
    {
        const double k = w / shapeQ;
        const double w2 = w * w;

        // The numerator is left out because it is the same for both Qs and cancels in the
        // difference. At w = 1 the level is 20 log10 (Q), so Q 1.4 against 0.71 differs by 5.9 dB.
        if (pass)
            return -10.0 * std::log10 ((1.0 - w2) * (1.0 - w2) + k * k);

        const double ks = std::sqrt (A) * k;
        return 10.0 * std::log10 (A * A * ((A - w2) * (A - w2) + ks * ks) / ((1.0 - A * w2) * (1.0 - A * w2) + ks * ks));
    };

    double largest = 0.0;

    // Steps evenly in log frequency from 0.001 to 1000 times the centre, 200 points a decade. The
    // step i = 0 lands exactly on w = 1, where pass filters differ most.
    for (int i = -600; i <= 600; ++i)
    {
        const double w = std::pow (10.0, i / 200.0);
        largest = std::max (largest, std::abs (levelDb (q, w) - levelDb (orvoQ, w)));
    }

    return largest;
}
} // namespace orvo::core::filterlist
