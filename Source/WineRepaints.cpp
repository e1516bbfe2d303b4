#include "WineRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <windows.h>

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

        for (auto* peer : peers)
            if (juce::ComponentPeer::isValidPeer (peer))
                peer->performAnyPendingRepaintsNow();
    }
};

JUCE_IMPLEMENT_SINGLETON (RepaintPump)
} // namespace

void keepRepaintingUnderWine()
{
    if (isRunningUnderWine())
        RepaintPump::getInstance();
}
