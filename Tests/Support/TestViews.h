#pragma once

#include "EqDesign.h"
#include "OrvoAudioProcessor.h"

// What tests reach inside the engine to pin it bit for bit; the product's own
// code goes through the public interfaces.
struct EqDesignTestView
{
    static auto& history (EqDesign& d) { return d.history; }
    static const auto& history (const EqDesign& d) { return d.history; }
    static auto& coefficients (EqDesign& d) { return d.coefficients; }
    static const auto& coefficients (const EqDesign& d) { return d.coefficients; }
};

struct ProcessorTestView
{
    static const EqDesign& design (const OrvoAudioProcessor& p) { return p.design; }
};
