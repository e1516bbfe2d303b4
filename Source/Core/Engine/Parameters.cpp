/*
 * Builds the table of parameters and answers lookups from it. specOf makes one row, and
 * parameterSpecs lays the rows out with the output gain first and then band by band, the order
 * that parameterIndex computes. The table and the list of identifiers are each built on first use
 * and kept, so the references handed out stay valid while the program runs.
 */
#include "Parameters.h"

namespace orvo::core
{
namespace
{
// The band numbers here must stay in step with defaultFrequency, which pairs each shelf with 250
// Hz, the high-pass with 80 Hz and the bells with 1000 Hz.
BandType defaultType (int band)
{
    if (band == 0 || band == 4)
        return BandType::LowShelf;

    return band == 5 ? BandType::HighPass : BandType::Bell;
}

float defaultFrequency (int band)
{
    if (band == 0 || band == 4)
        return 250.0f;

    return band == 5 ? 80.0f : 1000.0f;
}

ParameterSpec specOf (int band, Quantity quantity)
{
    // Band 2's gain is "b2_gain"; the output gain carries no band prefix.
    const auto id = quantity == Quantity::master ? std::string (nameOf (quantity)) : "b" + std::to_string (band) + "_" + nameOf (quantity);

    switch (quantity)
    {
        case Quantity::type:
            // The range ends at the last index of bandTypes, so adding a type there widens it.
            return { id, band, quantity, { 0.0, (double) bandTypes.size() - 1.0 }, 1.0, 1.0, (float) defaultType (band), "" };
        case Quantity::freq:
            return { id, band, quantity, frequencyRangeHz, frequencyStepHz, 0.25, defaultFrequency (band), "Hz" };
        case Quantity::gain:
            return { id, band, quantity, bandGainRangeDb, 0.0, 1.0, 0.0f, "dB" };
        case Quantity::q:
            return { id, band, quantity, qRange, 0.0, 1.0, defaultQ, "" };
        case Quantity::on:
            return { id, band, quantity, { 0.0, 1.0 }, 1.0, 1.0, 0.0f, "" };
        case Quantity::master:
            break;
    }

    return { id, -1, Quantity::master, outputGainRangeDb, 0.0, 1.0, 0.0f, "dB" };
}
} // namespace

const char* nameOf (Quantity quantity)
{
    switch (quantity)
    {
        case Quantity::type:   return "type";
        case Quantity::freq:   return "freq";
        case Quantity::gain:   return "gain";
        case Quantity::q:      return "q";
        case Quantity::on:     return "on";
        case Quantity::master: break;
    }

    return "master";
}

const std::vector<ParameterSpec>& parameterSpecs()
{
    static const auto specs = []
    {
        std::vector<ParameterSpec> all { specOf (-1, Quantity::master) };

        // This order must match parameterIndex: band 1's gain is at 1 + 1 * 5 + 2 = 8. If they
        // differed, parameterId would return another parameter's identifier.
        for (int band = 0; band < EqDesign::numBands; ++band)
            for (const auto quantity : bandQuantities)
                all.push_back (specOf (band, quantity));

        return all;
    }();

    return specs;
}

const std::string& parameterId (int band, Quantity quantity)
{
    // Except for the output gain, band must be from 0 to numBands - 1, since the index is used as
    // it comes.
    return parameterSpecs()[(size_t) parameterIndex (band, quantity)].id;
}

const std::vector<std::string>& parameterIdList()
{
    static const auto ids = []
    {
        std::vector<std::string> all;

        for (const auto& spec : parameterSpecs())
            all.push_back (spec.id);

        return all;
    }();

    return ids;
}
} // namespace orvo::core
