/*
 * Reads the work area from a property of the X root window, over a display connection opened and
 * closed within the call.
 */
#include "WorkArea.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
#endif

namespace orvo::app
{
std::optional<juce::Rectangle<int>> findDesktopWorkArea()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return std::nullopt;

    std::optional<juce::Rectangle<int>> area;
    // True asks only for an atom that already exists, so None means that nothing has set this
    // property.
    const auto property = XInternAtom (display, "_NET_WORKAREA", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    // The first desktop's: every desktop has the same panels.
    if (property != None
        && XGetWindowProperty (display, DefaultRootWindow (display), property, 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &remaining, &data)
               == Success
        && data != nullptr && type == XA_CARDINAL && format == 32 && count == 4)
    {
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits.
        const auto* values = reinterpret_cast<const long*> (data);
        area = juce::Rectangle<int> ((int) values[0], (int) values[1], (int) values[2], (int) values[3]);
    }

    // Data can be allocated even when the checks above turn it down.
    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);
    return area;
   #else
    return std::nullopt;
   #endif
}
} // namespace orvo::app
