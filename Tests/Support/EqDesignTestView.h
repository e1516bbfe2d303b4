#pragma once

#include "EqDesign.h"

// What tests reach inside the engine to pin it bit for bit; the product's own
// code goes through the public interfaces.
struct EqDesignTestView
{
    static auto& history (orvo::core::EqDesign& d) { return d.history; }
    static const auto& history (const orvo::core::EqDesign& d) { return d.history; }
    static auto& coefficients (orvo::core::EqDesign& d) { return d.coefficients; }
    static const auto& coefficients (const orvo::core::EqDesign& d) { return d.coefficients; }
};
