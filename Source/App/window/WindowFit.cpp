/*
 * Works out a window's scale first, then the range its top-left corner may take in scaled units,
 * and last clamps the saved or centred corner into that range. An empty window or work area gives
 * the default placement.
 */
#include "WindowFit.h"

#include <algorithm>
#include <cmath>

namespace orvo::app::window_fit
{
Placement place (int width, int height, const Box& workArea, std::optional<Point> savedPosition)
{
    Placement placement;

    if (width <= 0 || height <= 0 || workArea.width <= 0.0 || workArea.height <= 0.0)
        return placement;

    // A hair below the exact fit, so that rounding to whole pixels keeps the window inside.
    const auto fit = std::min (workArea.width / width, workArea.height / height);
    placement.scale = fit >= 1.0 ? 1.0 : std::floor (fit * 100.0) / 100.0;

    const auto s = placement.scale;
    const auto left = (int) std::ceil (workArea.x / s), top = (int) std::ceil (workArea.y / s);
    const auto right = (int) std::floor ((workArea.x + workArea.width) / s) - width;
    const auto bottom = (int) std::floor ((workArea.y + workArea.height) / s) - height;

    const auto wanted = savedPosition.has_value() ? Point { savedPosition->x / s, savedPosition->y / s }
                                                  : Point { (left + right) / 2.0, (top + bottom) / 2.0 };

    // 800 high in a work area of 700 from 0 gives scale 0.87 and a top from 0 to 4, so 2 when
    // centred. std::clamp needs ordered limits; if rounding crosses them, the left or top edge
    // wins.
    placement.x = std::clamp ((int) std::lround (wanted.x), left, std::max (left, right));
    placement.y = std::clamp ((int) std::lround (wanted.y), top, std::max (top, bottom));
    return placement;
}
} // namespace orvo::app::window_fit
