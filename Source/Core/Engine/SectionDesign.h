#pragma once

// The filters' formulas, written once for any floating-point type: the audio
// path designs its sections in float, the filter lists and the fitter in double.

#include <cmath>

namespace orvo::core
{
inline constexpr double pi = 3.14159265358979323846;

template <typename T>
inline constexpr T twoPi = static_cast<T> (2.0 * pi);

// The shapes a section can take: Orvo's band types make the first five, filter
// lists name them all.
enum class Shape
{
    Peak,
    LowShelf,
    HighShelf,
    HighPass,
    LowPass,
    BandPass,
    Notch,
    AllPass,
    FirstOrderHighPass,
    FirstOrderLowPass
};

inline bool isPassShape (Shape shape)
{
    return shape == Shape::HighPass || shape == Shape::LowPass;
}

// The cookbook's A, 10^(gainDb / 40). Each precision keeps the arithmetic it
// always had: renders depend on the float design's last bit, and the fitter's
// search turns a last-bit difference in the double one into other settings.
inline float amplitudeOf (float gainDb)
{
    return std::pow (10.0f, gainDb * 0.025f);
}

inline double amplitudeOf (double gainDb)
{
    return std::pow (10.0, gainDb / 40.0);
}

// One section, not yet divided by a0; first-order ones have b2 = a2 = 0.
template <typename T>
struct Section
{
    T b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    // |H|^2 at the angular frequency w, given sin^2 (w / 2): a form that keeps
    // its precision at low frequencies, where the terms of cos w would cancel.
    T power (T halfSineSquared) const
    {
        const auto squared = [&] (T c0, T c1, T c2)
        {
            const T sum = c0 + c1 + c2;
            return sum * sum - 4 * (c0 * c1 + 4 * c0 * c2 + c1 * c2) * halfSineSquared
                   + 16 * c0 * c2 * halfSineSquared * halfSineSquared;
        };

        return squared (b0, b1, b2) / squared (a0, a1, a2);
    }
};

// The Audio EQ Cookbook's section of a shape (alpha from Q for every one, the
// shelves too; frequency is a shelf's centre), and the bilinear transform's
// first-order pass filters, which take no Q. Shapes without a gain ignore gainDb.
// Callers limit frequency and Q as their path needs.
template <typename T>
Section<T> designSection (Shape shape, T frequency, T gainDb, T q, T rate)
{
    const T one = 1, two = 2;
    const T w0 = frequency * twoPi<T> / rate;
    const T cw = std::cos (w0);
    const T alpha = std::sin (w0) / (two * q);
    const T A = amplitudeOf (gainDb);

    switch (shape)
    {
        case Shape::Peak:
            return { one + alpha * A, -two * cw, one - alpha * A, one + alpha / A, -two * cw, one - alpha / A };

        case Shape::LowShelf:
        {
            const T sq = two * std::sqrt (A) * alpha;
            return { A * ((A + one) - (A - one) * cw + sq), two * A * ((A - one) - (A + one) * cw), A * ((A + one) - (A - one) * cw - sq),
                     (A + one) + (A - one) * cw + sq, -two * ((A - one) + (A + one) * cw), (A + one) + (A - one) * cw - sq };
        }

        case Shape::HighShelf:
        {
            const T sq = two * std::sqrt (A) * alpha;
            return { A * ((A + one) + (A - one) * cw + sq), -two * A * ((A - one) + (A + one) * cw), A * ((A + one) + (A - one) * cw - sq),
                     (A + one) - (A - one) * cw + sq, two * ((A - one) - (A + one) * cw), (A + one) - (A - one) * cw - sq };
        }

        case Shape::HighPass: return { (one + cw) / two, -(one + cw), (one + cw) / two, one + alpha, -two * cw, one - alpha };
        case Shape::LowPass:  return { (one - cw) / two, one - cw, (one - cw) / two, one + alpha, -two * cw, one - alpha };
        case Shape::BandPass: return { alpha, 0, -alpha, one + alpha, -two * cw, one - alpha };
        case Shape::Notch:    return { one, -two * cw, one, one + alpha, -two * cw, one - alpha };
        case Shape::AllPass:  return { one - alpha, -two * cw, one + alpha, one + alpha, -two * cw, one - alpha };

        case Shape::FirstOrderHighPass:
        case Shape::FirstOrderLowPass:
        {
            const T k = std::tan (w0 / two);
            const bool high = shape == Shape::FirstOrderHighPass;
            return { high ? one : k, high ? -one : k, 0, one + k, k - one, 0 };
        }
    }

    return {};
}
} // namespace orvo::core
