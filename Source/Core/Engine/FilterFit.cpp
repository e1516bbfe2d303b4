#include "FilterFit.h"
#include "Parameters.h"

#include <unsupported/Eigen/NonLinearOptimization>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>

namespace orvo::core::filterfit
{
namespace
{
using filterlist::ListFilter;

struct Grid
{
    std::vector<double> hz, halfSineSquared;

    Grid()
        : hz (frequencies())
    {
        for (const auto f : hz)
            halfSineSquared.push_back (filterlist::halfSineSquared (f, rate));
    }

    size_t size() const { return hz.size(); }

    void addLevels (const ListFilter& filter, std::vector<double>& levels) const
    {
        const auto section = filter.section (rate);

        for (size_t k = 0; k < size(); ++k)
            levels[k] += filterlist::levelDb (section.power (halfSineSquared[k]));
    }
};

std::vector<double> targetLevels (const Grid& grid, const filterlist::Filters& filters)
{
    std::vector<double> levels (grid.size(), filters.preampDb);

    for (const auto& filter : filters.filters)
        if (filter.on)
            grid.addLevels (filter, levels);

    return levels;
}

double mean (const std::vector<double>& values)
{
    return std::accumulate (values.begin(), values.end(), 0.0) / (double) values.size();
}

// A band while it is being fitted: frequency and Q on logarithmic scales.
struct Band
{
    BandType type = BandType::Bell;
    double logHz = std::log (1000.0), gainDb = 0.0, logQ = std::log (1.0);

    BandSettings settings() const
    {
        return bandSettingsFrom (type, (float) std::exp (logHz), (float) gainDb, (float) std::exp (logQ), true);
    }

    ListFilter filter() const
    {
        return filterlist::filterOf (type, std::exp (logHz), gainDb, std::exp (logQ), true);
    }
};

struct Bounds
{
    double low, high;
};

const Bounds logHzBounds { std::log (frequencyRangeHz.minimum), std::log (frequencyRangeHz.maximum) };
const Bounds gainBounds { bandGainRangeDb.minimum, bandGainRangeDb.maximum };
const Bounds logQBounds { std::log (qRange.minimum), std::log (qRange.maximum) };

// The optimiser's variables run freely; sin maps them into the parameters'
// ranges. A value at a bound is started just inside it, where the slope is not 0.
double inner (double value, Bounds b)
{
    return std::asin (std::clamp (2.0 * (value - b.low) / (b.high - b.low) - 1.0, -0.999, 0.999));
}

double outer (double variable, Bounds b)
{
    return b.low + (b.high - b.low) * (1.0 + std::sin (variable)) / 2.0;
}

std::vector<double> levelsOf (const Grid& grid, const std::vector<Band>& bands)
{
    std::vector<double> levels (grid.size(), 0.0);

    for (const auto& band : bands)
        grid.addLevels (band.filter(), levels);

    return levels;
}

// The residuals of bands against the target, for Eigen's Levenberg-Marquardt:
// their levels minus the target's, less the mean, which the output gain takes.
class Problem
{
public:
    Problem (const Grid& g, const std::vector<double>& t, std::vector<Band> b, bool frequenciesFree)
        : grid (g), target (t), bands (std::move (b))
    {
        for (size_t i = 0; i < bands.size(); ++i)
        {
            if (frequenciesFree)
                variables.push_back ({ i, &Band::logHz, logHzBounds });

            const auto& traits = traitsOf (bands[i].type);

            if (traits.takesGain)
                variables.push_back ({ i, &Band::gainDb, gainBounds });

            if (traits.takesQ)
                variables.push_back ({ i, &Band::logQ, logQBounds });
        }
    }

    Eigen::Index values() const { return (Eigen::Index) grid.size(); }
    Eigen::Index inputs() const { return (Eigen::Index) variables.size(); }

    Eigen::VectorXd start() const
    {
        Eigen::VectorXd x (inputs());

        for (size_t j = 0; j < variables.size(); ++j)
            x[(Eigen::Index) j] = inner (bands[variables[j].band].*variables[j].field, variables[j].bounds);

        return x;
    }

    std::vector<Band> bandsAt (const Eigen::VectorXd& x) const
    {
        auto result = bands;

        for (size_t j = 0; j < variables.size(); ++j)
            result[variables[j].band].*variables[j].field = outer (x[(Eigen::Index) j], variables[j].bounds);

        return result;
    }

    int operator() (const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const
    {
        auto levels = levelsOf (grid, bandsAt (x));

        for (size_t k = 0; k < levels.size(); ++k)
            levels[k] -= target[k];

        const double offset = mean (levels);

        for (size_t k = 0; k < levels.size(); ++k)
            residuals[(Eigen::Index) k] = levels[k] - offset;

        return 0;
    }

    // Each variable moves one band only: its column needs that band alone.
    int df (const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const
    {
        const auto at = bandsAt (x);
        constexpr double step = 1.0e-6;
        std::vector<std::vector<double>> base (at.size(), std::vector<double> (grid.size(), 0.0));

        for (size_t i = 0; i < at.size(); ++i)
            grid.addLevels (at[i].filter(), base[i]);

        for (size_t j = 0; j < variables.size(); ++j)
        {
            const auto& v = variables[j];
            auto band = at[v.band];
            band.*v.field = outer (x[(Eigen::Index) j] + step, v.bounds);
            std::vector<double> difference (grid.size(), 0.0);
            grid.addLevels (band.filter(), difference);

            for (size_t k = 0; k < difference.size(); ++k)
                difference[k] = (difference[k] - base[v.band][k]) / step;

            const double offset = mean (difference);

            for (size_t k = 0; k < difference.size(); ++k)
                jacobian ((Eigen::Index) k, (Eigen::Index) j) = difference[k] - offset;
        }

        return 0;
    }

private:
    struct Variable
    {
        size_t band;
        double Band::* field;
        Bounds bounds;
    };

    const Grid& grid;
    const std::vector<double>& target;
    std::vector<Band> bands;
    std::vector<Variable> variables;
};

// The sum of squared differences, the output gain at the mean difference.
double misfit (const Grid& grid, const std::vector<double>& target, const std::vector<Band>& bands)
{
    auto levels = levelsOf (grid, bands);

    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] -= target[k];

    const double offset = mean (levels);
    return std::accumulate (levels.begin(), levels.end(), 0.0, [&] (double sum, double d)
    {
        return sum + (d - offset) * (d - offset);
    });
}

std::vector<Band> refine (const Grid& grid, const std::vector<double>& target, const std::vector<Band>& bands, bool frequenciesFree)
{
    Problem problem (grid, target, bands, frequenciesFree);

    if (problem.inputs() == 0)
        return bands;

    auto x = problem.start();
    Eigen::LevenbergMarquardt<Problem> optimiser (problem);
    optimiser.parameters.maxfev = 300;
    optimiser.parameters.ftol = 1.0e-7;
    optimiser.parameters.xtol = 1.0e-7;
    optimiser.minimize (x);
    return problem.bandsAt (x);
}

// The bands tried as an addition: every type at every other point, those that
// take a Q at several, each with its levels at a gain of unitGainDb less their
// mean. A bell's or a shelf's levels grow with its gain nearly in proportion,
// which is all the choice needs: the band chosen is refined afterwards.
class Candidates
{
public:
    explicit Candidates (const Grid& grid)
    {
        for (size_t k = 0; k < grid.size(); k += 2)
        {
            const double logHz = std::clamp (std::log (grid.hz[k]), logHzBounds.low, logHzBounds.high);

            for (const auto& traits : bandTypes)
            {
                if (traits.takesQ)
                    for (const double q : { 0.5, 1.0, 2.0, 4.0, 8.0, 12.0 })
                        add (grid, { traits.type, logHz, unitGainDb, std::log (q) });
                else
                    add (grid, { traits.type, logHz, unitGainDb, std::log ((double) defaultQ) });
            }
        }
    }

    // The candidate, at its best gain, that takes the most of rest (whose mean
    // is 0): the few that look best in proportion are measured exactly.
    Band best (const Grid& grid, const std::vector<double>& rest) const
    {
        std::vector<std::pair<double, Band>> ranked;

        for (const auto& c : candidates)
        {
            const double along = std::inner_product (rest.begin(), rest.end(), c.levels.begin(), 0.0);
            const double scale = ! traitsOf (c.band.type).takesGain ? 1.0
                                                                    : std::clamp (along / c.norm, gainBounds.low / unitGainDb, gainBounds.high / unitGainDb);
            auto band = c.band;
            band.gainDb = scale * unitGainDb;
            ranked.emplace_back (scale * scale * c.norm - 2.0 * scale * along, band);
        }

        const auto measured = std::min (ranked.size(), (size_t) 24);
        // clang-format off
        std::partial_sort (ranked.begin(), ranked.begin() + (long) measured, ranked.end(),
                           [] (const auto& a, const auto& b) { return a.first < b.first; });
        // clang-format on

        Band chosen;
        double least = std::inner_product (rest.begin(), rest.end(), rest.begin(), 0.0);

        for (size_t i = 0; i < measured; ++i)
        {
            std::vector<double> levels (grid.size(), 0.0);
            grid.addLevels (ranked[i].second.filter(), levels);
            const double m = mean (levels);
            double misfit = 0.0;

            for (size_t k = 0; k < levels.size(); ++k)
                misfit += (rest[k] - levels[k] + m) * (rest[k] - levels[k] + m);

            if (misfit < least)
            {
                least = misfit;
                chosen = ranked[i].second;
            }
        }

        return chosen;
    }

private:
    static constexpr double unitGainDb = 6.0;

    struct Candidate
    {
        Band band;
        std::vector<double> levels;
        double norm;
    };

    std::vector<Candidate> candidates;

    void add (const Grid& grid, const Band& band)
    {
        std::vector<double> levels (grid.size(), 0.0);
        grid.addLevels (band.filter(), levels);
        const double m = mean (levels);

        for (auto& level : levels)
            level -= m;

        const double norm = std::inner_product (levels.begin(), levels.end(), levels.begin(), 0.0);
        candidates.push_back ({ band, std::move (levels), norm });
    }
};

// Adds the best band, refining all of them each time, until there are six.
std::vector<Band> grow (const Grid& grid, const std::vector<double>& target, const Candidates& candidates, std::vector<Band> bands)
{
    while (bands.size() < (size_t) EqDesign::numBands)
    {
        auto rest = target;
        const auto levels = levelsOf (grid, bands);

        for (size_t k = 0; k < rest.size(); ++k)
            rest[k] -= levels[k];

        const double m = mean (rest);

        for (auto& r : rest)
            r -= m;

        bands.push_back (candidates.best (grid, rest));
        bands = refine (grid, target, bands, true);
    }

    return bands;
}

// The band nearest to a list's filter, within Orvo's ranges: the type of the
// same shape, a notch as the deepest bell, a first-order pass filter as the
// second-order one; none for filters that are flat or nearly so (all-pass, band-pass).
std::optional<Band> bandNear (const ListFilter& filter)
{
    const auto shape = filter.shape == Shape::Notch                ? Shape::Peak
                       : filter.shape == Shape::FirstOrderHighPass ? Shape::HighPass
                       : filter.shape == Shape::FirstOrderLowPass  ? Shape::LowPass
                                                                   : filter.shape;
    const auto traits = std::find_if (bandTypes.begin(), bandTypes.end(), [&] (const BandTypeTraits& t)
    {
        return t.shape == shape;
    });

    if (traits == bandTypes.end())
        return std::nullopt;

    const double gainDb = filter.shape == Shape::Notch ? gainBounds.low : std::clamp (filter.gainDb, gainBounds.low, gainBounds.high);
    return Band { traits->type, std::clamp (std::log (filter.fc), logHzBounds.low, logHzBounds.high), traits->gainOf (gainDb),
                  std::clamp (std::log (traits->qOf (filter.q)), logQBounds.low, logQBounds.high) };
}

// The list's strongest filters (by their own level over the points), as Orvo's bands.
std::vector<Band> strongest (const Grid& grid, const filterlist::Filters& filters)
{
    std::vector<std::pair<double, Band>> candidates;

    for (const auto& filter : filters.filters)
    {
        const auto band = filter.on ? bandNear (filter) : std::nullopt;

        if (! band)
            continue;

        std::vector<double> levels (grid.size(), 0.0);
        grid.addLevels (filter, levels);
        candidates.emplace_back (std::inner_product (levels.begin(), levels.end(), levels.begin(), 0.0), *band);
    }

    std::stable_sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b)
    {
        return a.first > b.first;
    });
    std::vector<Band> bands;

    for (size_t i = 0; i < candidates.size() && i < (size_t) EqDesign::numBands; ++i)
        bands.push_back (candidates[i].second);

    return bands;
}

// The bands on Orvo's six: the first pass filter (by frequency) on HPF / LPF,
// the others by frequency.
filterlist::FilterList arrange (std::vector<Band> bands, double outputGainDb)
{
    std::stable_sort (bands.begin(), bands.end(), [] (const Band& a, const Band& b)
    {
        return a.logHz < b.logHz;
    });
    const auto pass = std::find_if (bands.begin(), bands.end(), [] (const Band& b)
    {
        return isPassFilter (b.type);
    });

    if (pass != bands.end())
        std::rotate (pass, pass + 1, bands.end());

    // Gains to 0.01 dB and Qs to 0.001, so that an exported list reads plainly;
    // the difference is far below what the figures show.
    const auto round = [] (double value, double step)
    {
        return (float) (std::round (value / step) * step);
    };

    filterlist::FilterList list;
    list.outputGainDb = round (std::clamp (outputGainDb, outputGainRangeDb.minimum, outputGainRangeDb.maximum), 0.01);

    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto settings = bands[i].settings();
        settings.freq = (float) onFrequencyStep (std::exp (bands[i].logHz));
        settings.gain = round (settings.gain, 0.01);
        settings.q = std::clamp (round (settings.q, 0.001), (float) qRange.minimum, (float) qRange.maximum);
        list.bands[i] = settings;
    }

    return list;
}

std::string number (const char* format, double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}
} // namespace

std::vector<double> frequencies()
{
    std::vector<double> hz;

    for (int k = 0; 20.0 * std::pow (2.0, k / 24.0) <= 20000.0; ++k)
        hz.push_back (20.0 * std::pow (2.0, k / 24.0));

    return hz;
}

double onFrequencyStep (double hz)
{
    const double steps = std::floor ((hz - frequencyRangeHz.minimum) / frequencyStepHz + 0.5);
    return std::clamp (frequencyRangeHz.minimum + steps * frequencyStepHz, frequencyRangeHz.minimum, frequencyRangeHz.maximum);
}

std::string Deviation::describe() const
{
    const auto where = maxAtHz >= 1000.0  ? number ("%.1f kHz", maxAtHz / 1000.0)
                       : maxAtHz >= 100.0 ? number ("%.0f Hz", maxAtHz)
                                          : number ("%.1f Hz", maxAtHz);
    return "rms " + number ("%.2f", rmsDb) + " dB, max " + number ("%.2f", maxDb) + " dB at " + where;
}

Deviation deviation (const filterlist::Filters& filters, const filterlist::FilterList& settings)
{
    const Grid grid;
    const auto target = targetLevels (grid, filters);
    std::vector<double> levels (grid.size(), (double) settings.outputGainDb);

    for (const auto& band : settings.bands)
        if (band && band->on)
            grid.addLevels (filterlist::filterOf (*band), levels);

    Deviation result;
    double sum = 0.0;

    for (size_t k = 0; k < grid.size(); ++k)
    {
        const double difference = std::abs (levels[k] - target[k]);
        sum += difference * difference;

        if (difference > result.maxDb)
        {
            result.maxDb = difference;
            result.maxAtHz = grid.hz[k];
        }
    }

    result.rmsDb = std::sqrt (sum / (double) grid.size());
    return result;
}

Fit fit (const filterlist::Filters& filters)
{
    for (const auto& filter : filters.filters)
        if (filter.on && filter.fc >= rate / 2.0)
            return { {}, {}, "a filter at " + number ("%g", filter.fc) + " Hz is beyond what a filter at 48 kHz can be" };

    const Grid grid;
    const auto target = targetLevels (grid, filters);
    const Candidates candidates (grid);

    // Three starts, each grown to six bands: the list's strongest filters, six
    // bells spread over the range at the list's level there, and nothing.
    std::vector<Band> spread;

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const double hz = 40.0 * std::pow (2.0, 1.6 * i);
        const auto k = (size_t) std::distance (grid.hz.begin(), std::lower_bound (grid.hz.begin(), grid.hz.end(), hz));
        spread.push_back ({ BandType::Bell, std::log (hz), std::clamp (target[k] - mean (target), gainBounds.low, gainBounds.high), 0.0 });
    }

    std::vector<Band> bands;
    double best = std::numeric_limits<double>::max();

    for (const auto& start : { refine (grid, target, strongest (grid, filters), true), refine (grid, target, spread, true),
                               std::vector<Band>() })
    {
        const auto grown = grow (grid, target, candidates, start);

        if (const auto m = misfit (grid, target, grown); m < best)
        {
            best = m;
            bands = grown;
        }
    }

    // Then each band in turn is taken out and the best band for what is left put in.
    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto others = bands;
        others.erase (others.begin() + (long) i);
        const auto replaced = grow (grid, target, candidates, refine (grid, target, others, true));

        if (const auto m = misfit (grid, target, replaced); m < best)
        {
            best = m;
            bands = replaced;
        }
    }

    // Frequencies on the parameter's steps, then gains and Qs fitted again to them.
    for (auto& band : bands)
        band.logHz = std::log (onFrequencyStep (std::exp (band.logHz)));

    bands = refine (grid, target, bands, false);

    const auto levels = levelsOf (grid, bands);
    double offset = 0.0;

    for (size_t k = 0; k < levels.size(); ++k)
        offset += (target[k] - levels[k]) / (double) levels.size();

    Fit result;
    result.settings = arrange (bands, offset);
    result.deviation = deviation (filters, result.settings);
    return result;
}
} // namespace orvo::core::filterfit
