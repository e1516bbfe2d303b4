/*
 * Serves a control page over HTTP and a WebSocket and keeps the open pages in step with the
 * controller. The server's callbacks only push events, which handleEvent then works through: a new
 * page gets a description and the full state, a message becomes a request or a change of view, and
 * a close undoes what the page had asked for. Changes travel back through controlChanged, which
 * sends one shared text to the pages. Spectra take a path of their own, from the pages noted by
 * changeView to the timer that sends to them. The server exists only after start has succeeded,
 * and several methods test for that.
 */
#include "RemotePage.h"

#include "RemotePageData.h"
#include "RemoteToken.h"
#include "AppTexts.h"
#include "EditorTexts.h"
#include "OrvoParameters.h"

namespace orvo::app
{
namespace
{
constexpr const char* tokenKey = "remoteToken";
constexpr const char* webSocketPath = "/ws";
// 20 spectra a second to the pages that show it.
constexpr int spectrumIntervalMs = 50;

// The view does not own the bytes, so the array must outlive whatever keeps the result.
std::string_view bodyOf (const char* data, int size)
{
    return { data, (size_t) size };
}

std::vector<WebServer::Resource> pageResources()
{
    using namespace remote_page_data;
    return {
        { "/", "text/html; charset=utf-8", bodyOf (index_html, index_htmlSize), true },
        { "/remote.js", "text/javascript; charset=utf-8", bodyOf (remote_js, remote_jsSize), false },
        { "/remote.css", "text/css; charset=utf-8", bodyOf (remote_css, remote_cssSize), false },
    };
}

// The caption the editor gives a quantity.
const char* captionOf (core::Quantity quantity)
{
    // The master quantity leaves the switch for the return below, which also gives the function a
    // value on every path.
    switch (quantity)
    {
        case core::Quantity::type:   return editor::texts::typeCaption;
        case core::Quantity::freq:   return editor::texts::frequencyCaption;
        case core::Quantity::gain:   return editor::texts::gainCaption;
        case core::Quantity::q:      return editor::texts::qCaption;
        case core::Quantity::on:     return editor::texts::onButton;
        case core::Quantity::master: break;
    }

    return editor::texts::outputCaption;
}

// A parameter as the page shows it: its band (-1 for the output gain), its
// quantity and its caption.
core::RemoteParameter pageParameter (const core::ParameterSpec& spec)
{
    core::RemoteParameter parameter;
    parameter.id = spec.id;
    parameter.band = spec.band;
    parameter.quantity = core::nameOf (spec.quantity);
    parameter.caption = parameter.label = captionOf (spec.quantity);

    // The caption stands alone within a band, while the label also names the band. A negative band
    // leaves the two equal, and must not reach the index into bandNames.
    if (spec.band >= 0)
        parameter.label = std::string (editor::texts::bandNames[(size_t) spec.band]) + " " + parameter.caption;

    return parameter;
}
} // namespace

// The log member copies logLine and refusals then moves from it. Members are initialised in the
// order of their declaration, so log has to be declared before refusals.
RemotePage::RemotePage (Controller& controllerToUse, std::function<juce::AudioProcessor*()> processorToShow,
                        juce::PropertySet& settingsToUse, Log logLine)
    : controller (controllerToUse), processor (std::move (processorToShow)), settings (settingsToUse), log (logLine),
      refusals ("remote page", std::move (logLine))
{
    controller.addListener (*this);
}

RemotePage::~RemotePage()
{
    // The server goes first because its callbacks capture this object and push to its events.
    server.reset();
    controller.removeListener (*this);
}

juce::String RemotePage::start (const juce::String& addressToUse, int portToUse, bool newToken)
{
    // The saved token is used again, so a page's URL stays valid from one run to the next unless a
    // new token is asked for or none is saved. Returns an empty string on success and otherwise
    // the text of the error.
    token = settings.getValue (tokenKey).toStdString();

    if (newToken || token.empty())
    {
        token = makeRemoteToken();

        // An empty token means that none could be made. Returning here keeps the server from
        // starting without one.
        if (token.empty())
            return texts::noRandomSource;

        // Saved before the server starts, so a new token stays in the settings even when the port
        // then cannot be opened.
        settings.setValue (tokenKey, juce::String (token));
    }

    WebServer::Events serverEvents;
    serverEvents.connected = [this] (WebServer::ClientId client, const std::string& from)
    {
        events.push ({ Event::Kind::connected, client, from });
    };
    serverEvents.message = [this] (WebServer::ClientId client, std::string text)
    {
        events.push ({ Event::Kind::message, client, std::move (text) });
    };
    serverEvents.closed = [this] (WebServer::ClientId client)
    {
        events.push ({ Event::Kind::closed, client, {} });
    };
    // Refusals are counted on the message thread, where the refusal log's timer runs.
    serverEvents.refused = [this] (const std::string& reason)
    {
        // The client number 0 is a filler: handleEvent does not read it for refusals or log lines.
        events.push ({ Event::Kind::refused, 0, reason });
    };
    serverEvents.log = [this] (const std::string& line)
    {
        events.push ({ Event::Kind::logLine, 0, line });
    };

    server.emplace (pageResources(), webSocketPath, texts::remote::unauthorised, std::move (serverEvents));

    if (const auto error = server->start (addressToUse.toStdString(), portToUse, token); ! error.empty())
    {
        // Emptied again on failure, so that a server with a value is one that has started.
        server.reset();
        return texts::cannotServeRemotePage (addressToUse, portToUse, juce::String (error));
    }

    // Both must be set before getUrls is called below, as it builds the URLs from them.
    address = addressToUse;
    port = portToUse;

    for (const auto& url : getUrls())
        log ("remote page: " + url);

    return {};
}

juce::StringArray RemotePage::getUrls() const
{
    if (! server.has_value())
        return {};

    const auto urlFor = [this] (const juce::String& host)
    {
        // A host with a colon is an IPv6 address and goes in square brackets; without them its
        // colons could not be told from the one before the port.
        return "http://" + (host.contains (":") ? "[" + host + "]" : host) + ":" + juce::String (port) + "/?token=" + juce::String (token);
    };

    // These two mean "listen on every interface" and are nothing a browser could open, so the
    // machine's own addresses are listed instead. Loopback is left out, and comes back only when
    // there is no other address to give.
    const bool allIPv4 = address == "0.0.0.0", allIPv6 = address == "::";

    if (! allIPv4 && ! allIPv6)
        return { urlFor (address) };

    juce::StringArray urls;

    for (const auto& ip : juce::IPAddress::getAllAddresses (allIPv6))
        if (ip != juce::IPAddress::local (allIPv6))
            urls.add (urlFor (ip.toString()));

    if (urls.isEmpty())
        urls.add (urlFor (allIPv6 ? "::1" : "127.0.0.1"));

    return urls;
}

void RemotePage::replaceToken()
{
    const auto fresh = makeRemoteToken();

    // Tested before anything is changed, so that on failure the member, the settings and the
    // server all keep the old token.
    if (fresh.empty() || ! server.has_value())
        return;

    // The member is replaced before getUrls runs, since the URLs logged below take the token from
    // it.
    token = fresh;
    settings.setValue (tokenKey, juce::String (token));
    server->setToken (token);
    log ("remote page: new token; pages holding the old one are closed");

    for (const auto& url : getUrls())
        log ("remote page: " + url);
}

void RemotePage::handleEvent (Event& event)
{
    switch (event.kind)
    {
        case Event::Kind::connected:
        {
            ++pages;
            log ("remote page: " + juce::String (event.text) + " connected (" + juce::String ((int) pages) + " open)");
            std::vector<core::ParameterValue> all;
            const auto live = controller.handle (core::request::Dump {});

            // If the dump is refused the list stays empty, and the page is still greeted with the
            // rest.
            if (const auto* report = std::get_if<core::ControlReport> (&live))
                all = report->parameters;

            // stateOf fills in values, snapshots and the curve. The active setting, the bypass and
            // the ringing are added here because it does not set them.
            auto everything = stateOf (all, true);
            everything.activeSetting = controller.getModel().getActiveSetting();
            everything.bypassed = controller.getModel().isBypassed();

            if (const auto ringing = controller.handle (core::request::QueryRinging {}); std::holds_alternative<core::ControlReport> (ringing))
                everything.ringing = std::get<core::ControlReport> (ringing).ringing;

            server->send (event.client, std::make_shared<const std::string> (core::writeRemoteHello (describe(), everything)));
            break;
        }

        case Event::Kind::message:
            handleMessage (event.client, event.text);
            // Reached after a refused message too, as handleMessage returns here either way.
            server->messageHandled (event.client);
            break;

        case Event::Kind::closed:
            --pages;
            // A view with show off takes the page out of the spectrum list and stops the timer if
            // it was the last. For a page that never showed the spectrum the erase does nothing.
            changeView (event.client, { core::RemoteView::Kind::spectrum, false, false });
            log ("remote page: a page closed (" + juce::String ((int) pages) + " open)");
            break;

        case Event::Kind::refused:
            refusals.refuse (juce::String (event.text));
            break;

        case Event::Kind::logLine:
            log (juce::String (event.text));
            break;
    }
}

void RemotePage::handleMessage (WebServer::ClientId client, const std::string& text)
{
    // The text yields a reason for refusal, a change of view or a request to the controller, and
    // they are told apart in that order.
    const auto interpretation = core::interpretRemoteMessage (text, controller.getParameterIds());

    if (const auto* reason = std::get_if<std::string> (&interpretation))
        return refuse (client, *reason);

    if (const auto* view = std::get_if<core::RemoteView> (&interpretation))
        return changeView (client, *view);

    const auto& request = std::get<core::ControlRequest> (interpretation);
    // A successful reply is not sent back to the page. The sender learns of its own change as the
    // other pages do, through controlChanged.
    const auto reply = controller.handle (request);

    if (const auto* reason = std::get_if<std::string> (&reply))
        return refuse (client, *reason);

    // A stored snapshot changes no parameter, so the feed says nothing of it.
    if (std::holds_alternative<core::request::StoreSnapshot> (request))
        announceAll();

    if (const auto snapshot = core::snapshotEvent (request))
        log ("remote page: " + juce::String (*snapshot));
}

void RemotePage::refuse (WebServer::ClientId client, const std::string& reason)
{
    // A refusal goes both to the log, where it is counted and held to the log's rate, and at once
    // to the page that caused it.
    refusals.refuse (juce::String (reason));
    server->send (client, std::make_shared<const std::string> (core::writeRemoteRefusal (reason)));
}

void RemotePage::controlChanged (const core::ControlReport& change)
{
    // With no page open, nothing is computed.
    if (pages == 0 || ! server.has_value())
        return;

    // The response curve is computed only when a parameter changed; a report of bypass alone goes
    // out without one.
    auto state = stateOf (change.parameters, ! change.parameters.empty());
    state.activeSetting = change.activeSetting;
    state.bypassed = change.bypassed;
    state.ringing = change.ringing;
    server->sendToAll (std::make_shared<const std::string> (core::writeRemoteState (state, controller.getParameterIds())));
}

void RemotePage::changeView (WebServer::ClientId client, const core::RemoteView& view)
{
    // This acts on the controller's analysis and not on the page's entry, so it leaves the list
    // and the timer as they are.
    if (view.kind == core::RemoteView::Kind::clearPeaks)
        return controller.getAnalysis().clearPeakHold();

    // A page already in the list keeps its viewer and only changes its smoothing. A new one gets a
    // viewer, held in its entry until the page hides the spectrum or closes.
    if (! view.show)
        spectrumPages.erase (client);
    else if (const auto shown = spectrumPages.find (client); shown != spectrumPages.end())
        shown->second.smoothed = view.smoothed;
    else
        spectrumPages.emplace (client, SpectrumPage { view.smoothed, controller.getAnalysis().viewSpectrum() });

    // Starting a running timer would begin its interval again, so pages that keep changing their
    // view could hold back the next spectrum.
    if (spectrumPages.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (spectrumIntervalMs);
}

void RemotePage::timerCallback()
{
    if (! server.has_value())
        return;

    // One message for each smoothing that some page shows.
    for (const bool smoothed : { false, true })
    {
        std::shared_ptr<const std::string> message;

        for (const auto& [client, page] : spectrumPages)
        {
            if (page.smoothed != smoothed)
                continue;

            // The text is written when the first page with this smoothing is met, from that page's
            // viewer, and shared by the rest. With three pages, two of them smoothed, two texts
            // are written and three sends made.
            if (message == nullptr)
            {
                const auto spectra = page.viewer->latest (core::responseCurvePoints, smoothed);

                // With no spectrum to show, the whole tick ends here, the other smoothing
                // included.
                if (spectra.input.empty())
                    return;

                message = std::make_shared<const std::string> (core::writeRemoteSpectrum ({ spectra.input, spectra.output, spectra.inputPeak, spectra.outputPeak }));
            }

            server->send (client, message);
        }
    }
}

void RemotePage::announceAll()
{
    // Without values or curve, this state carries just the snapshots, one flag for each. The
    // server is used untested, so call this only while it exists.
    server->sendToAll (std::make_shared<const std::string> (core::writeRemoteState (stateOf ({}, false), controller.getParameterIds())));
}

core::RemoteState RemotePage::stateOf (const std::vector<core::ParameterValue>& values, bool withCurve) const
{
    core::RemoteState state;
    auto* current = processor();

    // With no processor the state stays empty, without even the snapshots.
    if (current == nullptr)
        return state;

    // The number is the caller's but the text is read from the parameter as it stands now, so the
    // two agree only when the caller passes current values.
    for (const auto& [parameter, value] : values)
        if (auto* ranged = plugin::rangedParameter (*current, parameter))
            state.values.push_back ({ parameter, value, ranged->getCurrentValueAsText().toStdString() });

    // Snapshots are numbered from 1 and the list from 0, so snapshot 1 lands at index 0.
    for (int number = 1; number <= core::numSnapshots; ++number)
        state.snapshots.push_back (controller.hasSnapshot (number));

    // Another kind of processor still gives values and snapshots, but leaves the curve empty.
    if (auto* orvo = dynamic_cast<OrvoAudioProcessor*> (current); orvo != nullptr && withCurve)
    {
        state.curveDb.resize (core::responseCurvePoints);
        orvo->computeResponse (state.curveDb.data(), (int) state.curveDb.size());
    }

    return state;
}

core::RemoteDescription RemotePage::describe() const
{
    core::RemoteDescription description;
    description.bandNames.assign (editor::texts::bandNames.begin(), editor::texts::bandNames.end());
    description.outputCaption = editor::texts::outputCaption;
    auto* current = processor();

    if (current == nullptr)
        return description;

    for (int i = 0; i < current->getParameters().size(); ++i)
    {
        auto* ranged = plugin::rangedParameter (*current, i);

        if (ranged == nullptr)
            continue;

        // The same index is used for the specs and for the processor's parameters, so both must
        // keep the same order; otherwise a parameter would get another's id and caption.
        auto parameter = pageParameter (core::parameterSpecs()[(size_t) i]);
        const auto& range = ranged->getNormalisableRange();
        parameter.minimum = range.start;
        parameter.maximum = range.end;
        // The default is held as a position from 0 to 1 and is converted so that it is in the same
        // units as the minimum and maximum.
        parameter.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        // For a parameter that is not a choice the list stays empty.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            for (const auto& name : choice->choices)
                parameter.choices.push_back (name.toStdString());

        description.parameters.push_back (std::move (parameter));
    }

    return description;
}
} // namespace orvo::app
