#pragma once

// The remote page: Orvo serves its own control page to a phone or tablet
// (WebServer, over HTTP and a WebSocket), one surface of the Controller. The
// page's messages (RemoteProtocol.h) are handled on the message thread, one
// at a time per page; every page hears the controller's change feed, with the
// response curve as the editor computes it. A token kept in the settings
// guards it all.

#include "control/Controller.h"
#include "control/MessageThreadQueue.h"
#include "control/RefusalLog.h"
#include "RemoteProtocol.h"
#include "WebServer.h"
#include "Log.h"

#include <functional>
#include <map>

namespace orvo::app
{
class RemotePage final : private juce::Timer,
                         private Controller::Listener
{
public:
    RemotePage (Controller& controllerToUse, std::function<juce::AudioProcessor*()> processorToShow,
                juce::PropertySet& settingsToUse, Log logLine);
    ~RemotePage() override;

    // Listens on this address and port, with a new token first when asked;
    // what went wrong when it cannot.
    juce::String start (const juce::String& address, int port, bool newToken);

    // The page's address with the token; one for each of the machine's
    // addresses when it listens on all of them.
    juce::StringArray getUrls() const;

    // Pages holding the old token lose access.
    void replaceToken();

private:
    struct Event
    {
        enum class Kind
        {
            connected,
            message,
            closed,
            refused,
            logLine
        } kind = Kind::message;
        WebServer::ClientId client = 0;
        std::string text; // the message, the client's address, the reason or the line
    };

    void handleEvent (Event& event);
    void controlChanged (const core::ControlReport& change) override;
    // Sends the spectrum to the pages that show it.
    void timerCallback() override;

    void handleMessage (WebServer::ClientId client, const std::string& text);
    void refuse (WebServer::ClientId client, const std::string& reason);
    void changeView (WebServer::ClientId client, const core::RemoteView& view);
    core::RemoteState stateOf (const std::vector<core::ParameterValue>& values, bool withCurve) const;
    core::RemoteDescription describe() const;
    void announceAll();

    Controller& controller;
    const std::function<juce::AudioProcessor*()> processor;
    juce::PropertySet& settings;
    const Log log;
    RefusalLog refusals;

    juce::String address;
    int port = 0;
    std::string token;
    size_t pages = 0;

    // The pages showing the spectrum, each with its hold on it.
    struct SpectrumPage
    {
        bool smoothed = false;
        std::unique_ptr<AnalysisSession::SpectrumViewer> viewer;
    };
    std::map<WebServer::ClientId, SpectrumPage> spectrumPages;

    MessageThreadQueue<Event> events { { [this] (Event& event)
    {
        handleEvent (event);
    } } };

    // Last: its thread ends before what it reports to goes.
    std::optional<WebServer> server;

    JUCE_DECLARE_NON_COPYABLE (RemotePage)
};
} // namespace orvo::app
