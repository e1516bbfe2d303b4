#pragma once

// Every parameter, described once: its identifier, range, step, default,
// quantity and unit, in the order of the parameter list. Hosts keep the
// identifiers in their sessions and saved states, and OSC addresses and MIDI
// maps name them: they never change. The plug-in's parameters, the filter
// lists, the fitter, the ringing finder, the page and MIDI all read them here.

#include "EqDesign.h"

#include <array>
#include <string>
#include <vector>

namespace orvo::core
{
struct ParameterRange
{
    double minimum, maximum;
};

inline constexpr ParameterRange frequencyRangeHz { 20.0, 19000.0 };
inline constexpr double frequencyStepHz = 0.5;
inline constexpr ParameterRange bandGainRangeDb { -18.0, 18.0 };
inline constexpr ParameterRange qRange { 0.1, 12.0 };
inline constexpr ParameterRange outputGainRangeDb { -24.0, 24.0 };

// What a parameter sets: one of a band's five, or the output gain.
enum class Quantity
{
    type,
    freq,
    gain,
    q,
    on,
    master
};

// A band's quantities, in the order of its parameters.
inline constexpr std::array bandQuantities { Quantity::type, Quantity::freq, Quantity::gain, Quantity::q, Quantity::on };

struct ParameterSpec
{
    std::string id;        // "master", or "b<band>_" and the quantity's name
    int band;              // from 0; -1 for the output gain
    Quantity quantity;
    ParameterRange range;  // in its own units; a type's choice indices; a switch's 0 and 1
    double step;           // 0 where it is continuous
    double skew;           // how a host's 0-to-1 control spreads over the range
    float defaultValue;
    const char* unit;      // "dB", "Hz", or "" where it has none
};

inline constexpr int numParameters = 1 + EqDesign::numBands * (int) bandQuantities.size();

// "type", "freq", "gain", "q", "on" or "master".
const char* nameOf (Quantity quantity);

// Every parameter, in the order of the parameter list.
const std::vector<ParameterSpec>& parameterSpecs();

// One parameter's identifier: a band's quantity (band from 0), or the output
// gain (Quantity::master, whatever the band).
const std::string& parameterId (int band, Quantity quantity);

// The identifiers alone, in the same order.
const std::vector<std::string>& parameterIdList();

// Where a parameter is in the list: the output gain first, then each band's
// five in turn.
constexpr int parameterIndex (int band, Quantity quantity)
{
    return quantity == Quantity::master ? 0 : 1 + band * (int) bandQuantities.size() + (int) quantity;
}
} // namespace orvo::core
