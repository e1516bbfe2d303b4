#pragma once

// The parameters' ranges in their own units, for the parameter layout, the
// processor and the filter-list reader alike. Plain C++, like the design.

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
} // namespace orvo::core
