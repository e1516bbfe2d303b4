#include "FilterList.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace orvo::core::filterlist
{
double halfSineSquared (double hz, double rate)
{
    return std::pow (std::sin (pi * hz / rate), 2.0);
}

double shelfSlopeToQ (double gainDb, double slopeS)
{
    // The cookbook's shelf slope S as a Q: 1/Q = sqrt ((A + 1/A) (1/S - 1) + 2).
    const double A = amplitudeOf (gainDb);
    const double inverseSquare = (A + 1.0 / A) * (1.0 / slopeS - 1.0) + 2.0;
    return inverseSquare > 0.0 ? 1.0 / std::sqrt (inverseSquare) : 0.0;
}

double bandwidthToQ (double octaves, double frequency)
{
    const double w0 = 2.0 * pi * frequency / bandwidthRate;
    return 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * octaves * w0 / std::sin (w0)));
}

Section<double> ListFilter::section (double rate) const
{
    return designSection (shape, fc, gainDb, q, rate);
}

ListFilter filterOf (BandType type, double fc, double gainDb, double q, bool on)
{
    const auto& traits = traitsOf (type);
    return { traits.shape, fc, traits.gainOf (gainDb), traits.qOf (q), on };
}

ListFilter filterOf (const BandSettings& band)
{
    return filterOf (band.type, band.freq, band.gain, band.q, band.on);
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
    const double A = amplitudeOf (gainDb);
    const double orvoQ = defaultQ;

    const auto levelDb = [&] (double shapeQ, double w)
    {
        const double k = w / shapeQ;
        const double w2 = w * w;

        if (pass)
            return -10.0 * std::log10 ((1.0 - w2) * (1.0 - w2) + k * k);

        const double ks = std::sqrt (A) * k;
        return 10.0 * std::log10 (A * A * ((A - w2) * (A - w2) + ks * ks) / ((1.0 - A * w2) * (1.0 - A * w2) + ks * ks));
    };

    double largest = 0.0;

    for (int i = -600; i <= 600; ++i)
    {
        const double w = std::pow (10.0, i / 200.0);
        largest = std::max (largest, std::abs (levelDb (q, w) - levelDb (orvoQ, w)));
    }

    return largest;
}
} // namespace orvo::core::filterlist
