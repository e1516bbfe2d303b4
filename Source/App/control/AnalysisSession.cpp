/*
 * Keeps the viewer count and the armed flag apart from the processor that serves them, so that
 * watch can take both off one analyser and put them on the next. Rings come in through the
 * analyser's change message, gather in one list, and leave it when forgotten one by one or when
 * the finder is armed again.
 */
#include "AnalysisSession.h"

namespace orvo::app
{
AnalysisSession::SpectrumViewer::SpectrumViewer (AnalysisSession& sessionToView)
    : session (sessionToView)
{
    // With no processor only the count changes; watch starts the next analyser if it is above
    // zero.
    if (session.spectrumViewers++ == 0 && session.watched != nullptr)
        session.watched->getAnalyser().startLooking();
}

AnalysisSession::SpectrumViewer::~SpectrumViewer()
{
    if (--session.spectrumViewers == 0 && session.watched != nullptr)
        session.watched->getAnalyser().stopLooking();
}

plugin::SpectrumAnalyser::Spectra AnalysisSession::SpectrumViewer::latest (int count, bool smoothed) const
{
    return session.watched != nullptr ? session.watched->getAnalyser().latestSpectra (count, smoothed) : plugin::SpectrumAnalyser::Spectra {};
}

AnalysisSession::AnalysisSession (std::function<void()> ringsChangedCallback)
    : ringsChanged (std::move (ringsChangedCallback))
{
}

AnalysisSession::~AnalysisSession()
{
    jassert (spectrumViewers == 0);
    watch (nullptr);
}

void AnalysisSession::watch (OrvoAudioProcessor* processor)
{
    // The old processor must still exist here, as its analyser is called: watch nullptr before
    // deleting it.
    if (watched != nullptr)
    {
        auto& analyser = watched->getAnalyser();
        analyser.removeChangeListener (this);
        analyser.armFinder (false);

        if (spectrumViewers > 0)
            analyser.stopLooking();
    }

    watched = processor;

    if (watched != nullptr)
    {
        auto& analyser = watched->getAnalyser();
        analyser.addChangeListener (this);
        analyser.armFinder (finderArmed);

        if (spectrumViewers > 0)
            analyser.startLooking();
    }
}

void AnalysisSession::clearPeakHold()
{
    if (watched != nullptr)
        watched->getAnalyser().clearPeakHold();
}

void AnalysisSession::armFinder (bool armed)
{
    finderArmed = armed;

    if (watched != nullptr)
        watched->getAnalyser().armFinder (armed);

    // Disarming keeps the rings, so their cuts can still be applied.
    if (armed)
        rings.clear();
}

core::RingingReport AnalysisSession::ringingReport() const
{
    if (watched == nullptr)
        return {};

    return { finderArmed, core::proposeCuts (rings, watched->readResponseInputs().bands) };
}

std::variant<core::request::SetParameters, std::string> AnalysisSession::cutFor (int proposal) const
{
    // Proposals count from 1: with three rings, 3 reads rings[2], while 0 and 4 are refused.
    if (proposal < 1 || proposal > (int) rings.size())
        return "there is no proposed cut " + std::to_string (proposal);

    // The bands may have changed since it was proposed: it takes a band as they are now.
    const auto cut = core::cutRequest (core::proposeCut (rings[(size_t) proposal - 1], watched->readResponseInputs().bands));

    if (! cut.has_value())
        return std::string ("every band is in use: free one to apply this cut");

    return *cut;
}

void AnalysisSession::forgetRing (int proposal)
{
    // Unchecked, so only for a number cutFor accepted. Later proposals move down: once 1 is
    // forgotten, 2 becomes 1.
    rings.erase (rings.begin() + proposal - 1);
}

void AnalysisSession::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (watched == nullptr)
        return;

    const auto heard = watched->getAnalyser().takeRings();

    if (heard.empty())
        return;

    // New rings go last, so proposals already numbered keep their numbers.
    rings.insert (rings.end(), heard.begin(), heard.end());
    ringsChanged();
}
} // namespace orvo::app
