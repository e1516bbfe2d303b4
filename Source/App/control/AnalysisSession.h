#pragma once

// What the application's surfaces share of the running processor's analysis:
// the spectrum, computed while any viewer holds a SpectrumViewer, and the
// ringing finder with the rings whose cuts nobody has applied yet. Both carry
// over to the processor a reset to the default state puts in place. On the
// message thread.

#include "Control.h"
#include "OrvoAudioProcessor.h"

#include <functional>
#include <memory>

namespace orvo::app
{
class AnalysisSession final : private juce::ChangeListener
{
public:
    // A viewer's hold on the spectrum: the analysis runs while any lives.
    class SpectrumViewer
    {
    public:
        explicit SpectrumViewer (AnalysisSession& sessionToView);
        ~SpectrumViewer();

        // Empty before the first frame, or with no processor running.
        plugin::SpectrumAnalyser::Spectra latest (int count, bool smoothed) const;
        // Frames analysed since the analysis started: a new one is worth a repaint.
        int framesAnalysed() const { return latest (0, false).frames; }

    private:
        AnalysisSession& session;

        JUCE_DECLARE_NON_COPYABLE (SpectrumViewer)
    };

    // ringsChanged: the finder heard a ring.
    explicit AnalysisSession (std::function<void()> ringsChanged);
    ~AnalysisSession() override;

    // The processor analysed; none while a reset replaces it.
    void watch (OrvoAudioProcessor* processor);

    std::unique_ptr<SpectrumViewer> viewSpectrum() { return std::make_unique<SpectrumViewer> (*this); }
    void clearPeakHold();

    // Arming forgets the rings heard before.
    void armFinder (bool armed);
    bool isFinderArmed() const noexcept { return finderArmed; }
    bool hasRings() const noexcept { return ! rings.empty(); }
    // The rings and their proposed cuts, for the bands as they are now.
    core::RingingReport ringingReport() const;
    // The request that applies proposal number (from 1), or why there is none.
    std::variant<core::request::SetParameters, std::string> cutFor (int proposal) const;
    void forgetRing (int proposal);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const std::function<void()> ringsChanged;
    OrvoAudioProcessor* watched = nullptr;
    int spectrumViewers = 0;
    bool finderArmed = false;
    // The oldest first.
    std::vector<core::Ring> rings;

    JUCE_DECLARE_NON_COPYABLE (AnalysisSession)
};
} // namespace orvo::app
