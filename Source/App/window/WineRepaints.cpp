#include "WineRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

#include <windows.h>

namespace orvo::app
{
namespace
{
bool isRunningUnderWine()
{
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

class RepaintPump final : private juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    RepaintPump() { startTimerHz (60); }
    ~RepaintPump() override { clearSingletonInstance(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RepaintPump)

private:
    void timerCallback() override
    {
        // Painting can dispatch messages that close windows, so work on a copy
        // of the list and skip peers that have gone.
        juce::Array<juce::ComponentPeer*> peers;
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            peers.add (juce::ComponentPeer::getPeer (i));

        std::map<juce::ComponentPeer*, juce::Rectangle<int>> boundsNow;

        for (auto* peer : peers)
        {
            if (! juce::ComponentPeer::isValidPeer (peer))
                continue;

            // An opaque window paints only what is pending. A see-through one
            // (JUCE's drop shadows) is painted whole at every call, and its
            // picture changes only with its bounds: pumped when they change.
            if (! peer->getComponent().isOpaque())
            {
                const auto bounds = peer->getBounds();
                boundsNow[peer] = bounds;
                const auto previous = seeThroughBounds.find (peer);

                if (previous != seeThroughBounds.end() && previous->second == bounds)
                    continue;
            }

            peer->performAnyPendingRepaintsNow();
        }

        seeThroughBounds = std::move (boundsNow);
    }

    std::map<juce::ComponentPeer*, juce::Rectangle<int>> seeThroughBounds;
};

JUCE_IMPLEMENT_SINGLETON (RepaintPump)
} // namespace

void keepRepaintingUnderWine()
{
    if (isRunningUnderWine())
        RepaintPump::getInstance();
}
} // namespace orvo::app
