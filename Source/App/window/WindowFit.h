#pragma once

// Where the desktop application's window goes on a screen: inside the work
// area (the screen less its panels) whole, its title bar included, drawn
// smaller and uniformly where it does not fit.

#include <optional>

namespace orvo::app::window_fit
{
struct Point
{
    double x = 0.0, y = 0.0;
};

struct Box
{
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

struct Placement
{
    double scale = 1.0; // never more than 1
    int x = 0, y = 0;   // the top-left corner in the window's own units: logical pixels divided by the scale
};

// The window of this size at scale 1 in the work area (logical pixels):
// centred, or at its saved top-left corner (logical pixels) moved as little as
// it takes to lie inside.
Placement place (int width, int height, const Box& workArea, std::optional<Point> savedPosition);
} // namespace orvo::app::window_fit
