#pragma once

#include "EqDesign.h"

#include <cmath>
#include <complex>

namespace testing_support
{
// One section of the Audio EQ Cookbook evaluated in double precision, apart
// from the product's single-precision design: what its tests compare against.
struct CookbookSection
{
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    // |H| in dB at frequency f of a section running at rate fs.
    double responseDb (double f, double fs) const
    {
        const auto z = std::polar (1.0, -2.0 * M_PI * f / fs);
        return 20.0 * std::log10 (std::abs ((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)));
    }
};

// The cookbook's formulas for a shape at angular frequency w0, with A = 10^(gain / 40)
// and the shape's alpha.
inline CookbookSection cookbookSection (orvo::core::BandType type, double w0, double A, double alpha)
{
    const double cw = std::cos (w0);
    const double sq = 2.0 * std::sqrt (A) * alpha;

    switch (type)
    {
        case orvo::core::BandType::Bell:      return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
        case orvo::core::BandType::LowShelf:  return { A * ((A + 1) - (A - 1) * cw + sq), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sq),
                                                       (A + 1) + (A - 1) * cw + sq, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sq };
        case orvo::core::BandType::HighShelf: return { A * ((A + 1) + (A - 1) * cw + sq), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sq),
                                                       (A + 1) - (A - 1) * cw + sq, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sq };
        case orvo::core::BandType::HighPass:  return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case orvo::core::BandType::LowPass:   return { (1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
    }

    return {};
}
} // namespace testing_support
