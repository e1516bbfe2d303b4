#pragma once

#include "EqDesignTestView.h"
#include "OrvoAudioProcessor.h"

// What tests reach inside the processor.
struct ProcessorTestView
{
    static const orvo::core::EqDesign& design (const OrvoAudioProcessor& p) { return p.design; }
};
