#pragma once

#include "EditorTexts.h"
#include "audio/DeviceTexts.h"

#include <juce_core/juce_core.h>

#include <optional>

// The remote page's own words beside the editor's, in the product's Spanish:
// what a browser without the token is told.
namespace orvo::app::texts::remote
{
inline constexpr const char* unauthorised = "Orvo: acceso denegado. Abre la dirección completa, con su ?token=, "
                                            "que Orvo muestra en Options > Remote page o escribe en su registro.\n";
} // namespace orvo::app::texts::remote

// The desktop application's own texts (the devices' are in audio/): its
// dialogs and its command line. They are in English, as the wrapper's windows
// around them are.
namespace orvo::app::texts
{
inline constexpr const char* settingsButton = "Settings...";

// A filter list dropped onto the window.
inline constexpr const char* unusableFilterListTitle = "Orvo cannot use this filter list";
inline constexpr const char* fitFilterListTitle = "Fit this filter list to Orvo's bands?";
inline constexpr const char* okButton = "OK";
inline constexpr const char* applyButton = "Apply";
inline constexpr const char* cancelButton = "Cancel";

inline juce::String unusableFilterList (const juce::String& fileName, const juce::String& why)
{
    return fileName + ": " + why;
}

inline juce::String fitFilterList (const juce::String& fileName, const juce::String& why, const juce::String& deviation)
{
    return fileName + ": Orvo's six bands cannot make this list exactly (" + why
           + ").\n\nSet to come as close as they can, they differ from it by " + deviation + ".";
}

// The Options menu's additions: compare, bypass, undo and snapshots, with
// the keys that do the same.
inline constexpr const char* undoItem = "Undo";
inline constexpr const char* redoItem = "Redo";
inline constexpr const char* switchToA = "Switch to setting A";
inline constexpr const char* switchToB = "Switch to setting B";
inline constexpr const char* copyAToB = "Copy A to B";
inline constexpr const char* copyBToA = "Copy B to A";
inline constexpr const char* bypassItem = "Bypass";
inline constexpr const char* snapshotsMenu = "Snapshots";
inline constexpr const char* midiLearnItem = "MIDI learn: move a control, then the controller's";
inline constexpr const char* midiClearItem = "Clear every MIDI binding";
inline constexpr const char* midiImportItem = "Import a MIDI map...";
inline constexpr const char* midiExportItem = "Export the MIDI map...";
inline constexpr const char* midiMapFiles = "*.txt;*.midimap";
inline constexpr const char* undoKey = "Ctrl+Z";
inline constexpr const char* redoKey = "Ctrl+Shift+Z";
inline constexpr const char* switchKey = "Ctrl+T";
inline constexpr const char* bypassKey = "Ctrl+B";

inline juce::String storeSnapshotItem (int number)
{
    return "Store snapshot " + juce::String (number);
}

inline juce::String recallSnapshotItem (int number)
{
    return "Recall snapshot " + juce::String (number);
}

inline constexpr const char* replaceSnapshotTitle = "Replace this snapshot?";
inline constexpr const char* replaceButton = "Replace";

inline juce::String replaceSnapshot (int number)
{
    return "Snapshot " + juce::String (number) + " holds settings already. Store the current settings over them?";
}

// The ringing finder in the Options menu, and each cut it proposes.
inline constexpr const char* ringingItem = "Ringing finder";

inline juce::String applyCutItem (int number, float ringHz, std::optional<int> band, float gainDb, float q)
{
    const auto ring = "Ring at " + juce::String (ringHz, 1) + " Hz";

    if (! band.has_value())
        return ring + ": no band is free for a cut";

    return "Apply cut " + juce::String (number) + ": " + ring + ", band " + juce::String (*band + 1) + " to "
           + juce::String (gainDb, 1) + " dB, Q " + juce::String (q, 1);
}

// A ring's mark on the plot: its number, its frequency and the cut's depth.
inline juce::String ringMark (int number, float ringHz, bool hasBand, float gainDb)
{
    const auto hz = ringHz < 1000.0f ? juce::String (juce::roundToInt (ringHz)) + " Hz" : juce::String (ringHz / 1000.0f, 2) + " kHz";
    return juce::String (number) + ": " + hz + (hasBand ? "  " + juce::String (gainDb, 1) + " dB" : "  no band free");
}

// What the window shows on the plot, in the Options menu.
inline constexpr const char* spectrumItem = "Spectrum";
inline constexpr const char* clearPeaksItem = "Clear the spectrum's peaks";
inline constexpr const char* bandsOnCurveItem = "Edit bands on the curve";
inline constexpr const char* spectrumKey = "Ctrl+E";
inline constexpr const char* bandsOnCurveKey = "Ctrl+G";
// The spectrum's scale, beside the plot.
inline constexpr const char* spectrumUnit = "dBFS";

// The remote page in the Options menu: its address as text and as a QR code.
inline constexpr const char* remotePageMenu = "Remote page";
inline constexpr const char* remotePageShow = "Show address and QR code...";
inline constexpr const char* remotePageOpen = "Open in browser";
inline constexpr const char* remotePageNewToken = "New token...";
inline constexpr const char* remotePageOff = "Off (start Orvo with --web-port N)";
inline constexpr const char* remotePageTitle = "Orvo remote page";
inline constexpr const char* remotePageHelp = "Open this address on a phone or tablet on the same network, or scan the code. "
                                              "Anyone with the address can change every setting: share it only with people you trust.";
inline constexpr const char* closeButton = "Close";
inline constexpr const char* newTokenTitle = "Replace the remote page's token?";
inline constexpr const char* newTokenMessage = "Pages open with the current address lose access and need the new one.";
inline constexpr const char* newTokenButton = "New token";

// The title bar says when setting B is on, or the equaliser is bypassed, so
// that nobody forgets it in the middle of a show.
inline juce::String windowTitle (bool settingB, bool bypassed)
{
    return juce::String (editor::texts::productName) + (settingB ? "  -  B" : "") + (bypassed ? "  -  BYPASSED" : "");
}

// The command line: its usage, and why it refuses to start.
inline constexpr const char* usage =
    R"(Usage: orvo [options]

Runs Orvo's equaliser on the audio device, in its window or, with --headless,
without one.

Options:
  --headless           Run without a window and without a display; the device
                       setup, the state and the snapshots come from the
                       settings file, as the window left them.
  --state FILE         With --headless: keep the equaliser's state in this
                       saved state file (read at the start, written as the
                       settings file would be) instead of the settings file.
  --osc-port N         Listen for OSC messages on UDP port N (see the README).
  --osc-bind ADDRESS   Listen on this address instead of 127.0.0.1. OSC has no
                       authentication: bind beyond localhost only on a
                       trusted network.
  --web-port N         Serve the remote page (HTTP and WebSocket) on TCP port
                       N; its address, with the token it needs, goes to the
                       log and to Options > Remote page.
  --web-bind ADDRESS   Serve it on this address instead of 127.0.0.1
                       (0.0.0.0 for every network the machine is on).
  --web-new-token      Replace the remote page's token first: pages holding
                       the old one lose access.
  --midi-in NAME       Open the MIDI input device of this name (ALSA, Windows)
                       and keep it as the choice; on JACK, Orvo's own port
                       "midi_in" takes MIDI whatever this says.
  --midi-map FILE      Take the MIDI bindings from this map file (see the
                       README) and keep them as the saved ones.
  --help               Show this text.
)";

inline constexpr const char* oscPortExpected = "--osc-port expects a port number from 1 to 65535";
inline constexpr const char* oscBindExpected = "--osc-bind expects an address";
inline constexpr const char* stateFileExpected = "--state expects a file";
inline constexpr const char* midiInputExpected = "--midi-in expects a MIDI input device's name";
inline constexpr const char* midiMapExpected = "--midi-map expects a file";
inline constexpr const char* oscBindNeedsPort = "--osc-bind needs --osc-port";
inline constexpr const char* webPortExpected = "--web-port expects a port number from 1 to 65535";
inline constexpr const char* webBindExpected = "--web-bind expects an IP address, such as 0.0.0.0 or 192.168.1.20";
inline constexpr const char* webBindNeedsPort = "--web-bind needs --web-port";
inline constexpr const char* webNewTokenNeedsPort = "--web-new-token needs --web-port";
inline constexpr const char* noRandomSource = "cannot make a token for the remote page: the system's random source gives nothing";
inline constexpr const char* stateNeedsHeadless = "--state needs --headless: the window loads and saves states from its Options menu";
inline constexpr const char* noDisplay = "there is no display to show the window on (DISPLAY is not set or cannot be opened); "
                                         "run 'orvo --headless' to run without a window";

inline juce::String unknownOption (const juce::String& option)
{
    return "unknown option '" + option + "' (see --help)";
}

inline juce::String cannotListenForOsc (const juce::String& address, int port)
{
    return "cannot listen for OSC on " + address + " port " + juce::String (port);
}

inline juce::String cannotServeRemotePage (const juce::String& address, int port, const juce::String& why)
{
    return "cannot serve the remote page on " + address + " port " + juce::String (port) + ": " + why;
}

inline juce::String cannotReadStateFile (const juce::String& path)
{
    return "cannot read the state file '" + path + "'";
}

inline juce::String cannotReadMidiMap (const juce::String& path, const juce::String& why)
{
    return "cannot use the MIDI map '" + path + "': " + why;
}

inline juce::String cannotWriteStateFile (const juce::String& path)
{
    return "cannot write the state file '" + path + "'";
}
} // namespace orvo::app::texts
