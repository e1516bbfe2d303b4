#pragma once

namespace orvo::app
{
// JUCE hands a window's pending repaints to Windows at each vertical blank that
// DXGI reports. Wine's vertical-blank wait is a stub, so under Wine nothing after
// the first frame reaches the screen. When the program runs under Wine this
// hands the repaints over from a timer instead; on Windows it does nothing.
void keepRepaintingUnderWine();
} // namespace orvo::app
