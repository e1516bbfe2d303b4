/*
 * Runs a JACK client as an audio device. The constructor opens the client and registers a port for
 * each port of the chosen clients, plus one for MIDI; open() activates and connects them, and
 * process() hands the connected ones to the callback. libjack is loaded at run time and called
 * through one table of functions. Its notices of changed ports or a lost server just set a flag
 * and trigger an async update, so the work is done on the message thread. callbackLock guards what
 * that thread shares with process(): the callback and the active channels.
 */
#include "JackDevice.h"
#include "DevicePolicy.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <atomic>
#include <vector>

namespace orvo::app
{
namespace
{
// libjack's thread that reports a shutdown is still running in the client when
// the callback returns, and closing the client under it ends the process: a
// client whose server went away is closed this much later, well before the
// guard opens the next one.
constexpr int closeAfterShutdownMs = 200;
static_assert (closeAfterShutdownMs < (int) reconnectIntervalMs / 2);

std::function<void (bool)>& midiConnectionListener()
{
    // One for the whole process, and empty until it is set, so callers test it before use.
    static std::function<void (bool)> listener;
    return listener;
}

// The part of libjack the device uses, loaded once.
struct JackLibrary
{
    static const JackLibrary* get()
    {
        // Loaded at the first call: if the library or one function is missing, later calls give
        // null too. The handle is not closed, so the pointers hold until the process ends.
        static const JackLibrary library;
        return library.complete ? &library : nullptr;
    }

    // decltype takes the signature from JACK's header without calling the function, so the
    // application need not link to libjack.
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_set_xrun_callback) setXrunCallback = nullptr;
    decltype (&::jack_set_port_connect_callback) setPortConnectCallback = nullptr;
    decltype (&::jack_on_info_shutdown) onInfoShutdown = nullptr;
    decltype (&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype (&::jack_get_buffer_size) getBufferSize = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_port_name) portName = nullptr;
    decltype (&::jack_port_connected) portConnected = nullptr;
    decltype (&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;

private:
    JackLibrary()
    {
        // RTLD_LOCAL keeps libjack's symbols from being used by libraries loaded later. Without a
        // handle the calls of load() below find nothing, and complete stays false.
        handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        complete = handle != nullptr;

        load (clientOpen, "jack_client_open");
        load (clientClose, "jack_client_close");
        load (activate, "jack_activate");
        load (deactivate, "jack_deactivate");
        load (setProcessCallback, "jack_set_process_callback");
        load (setXrunCallback, "jack_set_xrun_callback");
        load (setPortConnectCallback, "jack_set_port_connect_callback");
        load (onInfoShutdown, "jack_on_info_shutdown");
        load (getSampleRate, "jack_get_sample_rate");
        load (getBufferSize, "jack_get_buffer_size");
        load (portRegister, "jack_port_register");
        load (portGetBuffer, "jack_port_get_buffer");
        load (portName, "jack_port_name");
        load (portConnected, "jack_port_connected");
        load (portGetLatencyRange, "jack_port_get_latency_range");
        load (getPorts, "jack_get_ports");
        load (connect, "jack_connect");
        load (free, "jack_free");
        load (midiGetEventCount, "jack_midi_get_event_count");
        load (midiEventGet, "jack_midi_event_get");

        // libjack writes to standard error whenever a client cannot reach a
        // server, as at every scan of JACK's devices while none runs, and
        // writes more as a client comes and goes. The guard's notice says
        // what matters, once.
        for (const auto* setter : { "jack_set_error_function", "jack_set_info_function" })
            if (auto* set = handle != nullptr ? reinterpret_cast<decltype (&::jack_set_error_function)> (dlsym (handle, setter)) : nullptr)
                set ([] (const char*) {});
    }

    // One missing function makes the whole table unusable, so the device can call each of them
    // without a test.
    template <typename Function>
    void load (Function& function, const char* name)
    {
        if (handle != nullptr)
            function = reinterpret_cast<Function> (dlsym (handle, name));

        complete = complete && function != nullptr;
    }

    void* handle = nullptr;
    bool complete = false;
};

// The client is opened once, in the constructor, while open() and close() just activate and
// deactivate it. A device that lost its server therefore cannot open again.
class JackDevice final : public juce::AudioIODevice,
                         private juce::AsyncUpdater
{
public:
    JackDevice (const JackLibrary& library, const juce::String& inputClientName, const juce::String& outputClientName,
                std::function<void()> onChannelsChanged)
        : AudioIODevice (outputClientName.isEmpty() ? inputClientName : outputClientName, jackTypeName),
          jack (library), inputName (inputClientName), outputName (outputClientName),
          channelsChanged (std::move (onChannelsChanged))
    {
        // Set before the callbacks are registered, as they find the device through target.
        target->device.store (this);
        jack_status_t status {};
        // With JackNoStartServer a missing server is not launched. The client is then null, and
        // the device has no channels and fails to open.
        client = jack.clientOpen (JucePlugin_Name, JackNoStartServer, &status);

        if (client == nullptr)
            return;

        // What the chosen client puts out comes in here, one port for each of its own: a client
        // with two outputs gives in_1 and in_2.
        for (int i = 0; i < getInputChannelNames().size(); ++i)
            inputPorts.push_back (jack.portRegister (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        for (int i = 0; i < getOutputChannelNames().size(); ++i)
            outputPorts.push_back (jack.portRegister (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        midiPort = jack.portRegister (client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        // Sized for all ports now, so that process() can fill them without allocating.
        inputData.resize (inputPorts.size());
        outputData.resize (outputPorts.size());

        // Set once: they reach the device for as long as it lives.
        jack.setProcessCallback (client, processCallback, target.get());
        jack.setXrunCallback (client, xrunCallback, target.get());
        jack.setPortConnectCallback (client, portConnectCallback, target.get());
        // Like the others, set before open() calls jack_activate(), as JACK takes no new callbacks
        // on an active client.
        jack.onInfoShutdown (client, shutdownCallback, target.get());
    }

    ~JackDevice() override
    {
        close();
        closeClient();
        // A client whose server went away stays open a little longer and may still call back, so
        // target is emptied. The update is cancelled after that, as a callback could trigger one
        // until then.
        target->device.store (nullptr);
        cancelPendingUpdate();
    }

    juce::StringArray getOutputChannelNames() override { return getChannelNames (outputName, true); }
    juce::StringArray getInputChannelNames() override { return getChannelNames (inputName, false); }

    juce::Array<double> getAvailableSampleRates() override
    {
        // The server sets the rate and the block size, so these lists hold the one value in force,
        // and open() ignores what it is asked for.
        return client != nullptr ? juce::Array<double> { (double) jack.getSampleRate (client) } : juce::Array<double>();
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        return client != nullptr ? juce::Array<int> { (int) jack.getBufferSize (client) } : juce::Array<int>();
    }

    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override { return client != nullptr ? (int) jack.getBufferSize (client) : 0; }
    double getCurrentSampleRate() override { return client != nullptr ? (double) jack.getSampleRate (client) : 0.0; }
    int getCurrentBitDepth() override { return 32; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        if (client == nullptr)
            return lastError = texts::noJackClient;

        lastError.clear();
        // Deactivating drops the old connections, so a device can be opened again with other
        // channels.
        close();
        xruns.store (0);

        // Comes before the connections, as JACK connects ports only while their client is active.
        if (jack.activate (client) != 0)
            return lastError = texts::jackRefusedClient;

        deviceIsOpen = true;

        // As JUCE's device does: the chosen clients' ports in order, to ours with the same index.
        forEachClientPort (inputName, false, [&] (const char* source, size_t index)
        {
            if (index < inputPorts.size() && inputChannels[(int) index])
                jack.connect (client, source, jack.portName (inputPorts[index]));
        });

        forEachClientPort (outputName, true, [&] (const char* destination, size_t index)
        {
            if (index < outputPorts.size() && outputChannels[(int) index])
                jack.connect (client, jack.portName (outputPorts[index]), destination);
        });

        // The active channels are read back from the connections and not taken from the request,
        // so a connection that was refused leaves its channel off.
        updateActivePorts();
        return lastError;
    }

    void close() override
    {
        stop();

        if (client != nullptr && deviceIsOpen && ! serverGone.load())
            jack.deactivate (client);

        deviceIsOpen = false;
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpen() || newCallback == callback)
            return;

        // The new callback is prepared before process() can reach it, and the old one is told of
        // its end after process() no longer can. As process() holds the lock for a whole period,
        // taking it also waits for a block under way.
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        auto* const oldCallback = callback;

        {
            const juce::ScopedLock lock (callbackLock);
            callback = newCallback;
        }

        if (oldCallback != nullptr)
            oldCallback->audioDeviceStopped();
    }

    void stop() override
    {
        if (callback == nullptr)
            return;

        auto* const oldCallback = callback;

        {
            const juce::ScopedLock lock (callbackLock);
            callback = nullptr;
        }

        oldCallback->audioDeviceStopped();
    }

    // Turns false as soon as the server is gone, before the async update has cleared up.
    bool isOpen() override { return deviceIsOpen && ! serverGone.load(); }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getXRunCount() const noexcept override { return xruns.load (std::memory_order_relaxed); }

    juce::BigInteger getActiveOutputChannels() const override { return activeOutputChannels; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputChannels; }

    int getOutputLatencyInSamples() override { return latencyOf (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latencyOf (inputPorts, JackCaptureLatency); }

private:
    juce::StringArray getChannelNames (const juce::String& clientName, bool forInput) const
    {
        juce::StringArray names;
        forEachClientPort (clientName, forInput, [&] (const char* port, size_t)
        {
            // Port names have the form "client:port", so "synth:left" gives "left".
            names.add (juce::String (juce::CharPointer_UTF8 (port)).fromFirstOccurrenceOf (":", false, false));
        });
        return names;
    }

    // forInput speaks of the other client's ports: our outputs go to its inputs, and our inputs
    // come from its outputs.
    template <typename Function>
    void forEachClientPort (const juce::String& clientName, bool forInput, Function&& function) const
    {
        if (client == nullptr)
            return;

        const auto** ports = jack.getPorts (client, nullptr, nullptr, forInput ? JackPortIsInput : JackPortIsOutput);

        if (ports == nullptr)
            return;

        // The colon keeps "synth" from matching the ports of "synth2". An empty name gives ":",
        // which no port name starts with, so a side that was not chosen has no channels.
        const auto prefix = clientName + ":";
        size_t index = 0;

        // The list ends with a null pointer. The index counts matching ports alone, so it can be
        // used for our own ports.
        for (auto** port = ports; *port != nullptr; ++port)
            if (juce::String (juce::CharPointer_UTF8 (*port)).startsWith (prefix))
                function (*port, index++);

        jack.free (ports);
    }

    int latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        // The longest latency of the ports is reported, or 0 when there are none.
        jack_nframes_t latency = 0;

        for (auto* port : ports)
        {
            jack_latency_range_t range {};
            jack.portGetLatencyRange (port, mode, &range);
            latency = std::max (latency, range.max);
        }

        return (int) latency;
    }

    void updateActivePorts()
    {
        if (client == nullptr)
            return;

        // Done before the early return below, so that a MIDI connection is reported even when no
        // audio port changed.
        if (const bool midiConnected = midiPort != nullptr && jack.portConnected (midiPort) > 0; midiConnected != midiWasConnected)
        {
            midiWasConnected = midiConnected;

            if (const auto& listener = midiConnectionListener())
                listener (midiConnected);
        }

        juce::BigInteger outputs, inputs;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (jack.portConnected (outputPorts[i]) > 0)
                outputs.setBit ((int) i);

        for (size_t i = 0; i < inputPorts.size(); ++i)
            if (jack.portConnected (inputPorts[i]) > 0)
                inputs.setBit ((int) i);

        // Connections that open() made itself also bring an update, which ends here without a
        // break in the audio.
        if (outputs == activeOutputChannels && inputs == activeInputChannels)
            return;

        // Kept for the restart, as stop() clears it. The restart tells the callback of the new
        // channels through audioDeviceAboutToStart(), and GuardedAudioDevice, which took the stop
        // for a failure, withdraws that on the same call.
        auto* const runningCallback = callback;
        stop();

        {
            // The audio thread reads them at every period, stopped or not.
            const juce::ScopedLock lock (callbackLock);
            activeOutputChannels = outputs;
            activeInputChannels = inputs;
        }

        // Does nothing if the server went away meanwhile, and the callback then stays stopped.
        if (runningCallback != nullptr)
            start (runningCallback);

        if (channelsChanged != nullptr)
            channelsChanged();
    }

    void closeClient()
    {
        if (client == nullptr)
            return;

        // The device may be deleted before this runs, so the lambda holds all it needs: the
        // library, which lasts as long as the process, the client, and a share of the target that
        // libjack still points to.
        if (serverGone.load())
            juce::Timer::callAfterDelay (closeAfterShutdownMs, [&library = jack, closing = client, keep = target]
            {
                library.clientClose (closing);
            });
        else
            jack.clientClose (client);

        // The ports belong to the client, so their pointers are dropped with it.
        client = nullptr;
        inputPorts.clear();
        outputPorts.clear();
        midiPort = nullptr;

        // updateActivePorts() returns early without a client, so the end of a MIDI connection is
        // reported here.
        if (std::exchange (midiWasConnected, false))
            if (const auto& listener = midiConnectionListener())
                listener (false);
    }

    void handleAsyncUpdate() override
    {
        // Tested first, as changed ports no longer matter without a server. GuardedAudioDevice did
        // not ask for this stop, so it notes a failure.
        if (serverGone.load())
        {
            stop();
            deviceIsOpen = false;
            closeClient();
        }
        else if (portsChanged.exchange (false))
        {
            // The flag is cleared before the ports are read, so a change during the reading brings
            // another update.
            updateActivePorts();
        }
    }

    // Control messages, not audio: they are queued whether or not audio runs.
    void queueMidi (jack_nframes_t numFrames)
    {
        // JACK's buffers are good for one period, so they are fetched anew each time.
        auto* buffer = midiPort != nullptr ? jack.portGetBuffer (midiPort, numFrames) : nullptr;

        if (buffer == nullptr)
            return;

        const auto count = jack.midiGetEventCount (buffer);

        for (jack_nframes_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};

            if (jack.midiEventGet (&event, buffer, i) == 0)
                jackMidiInput().push (event.buffer, event.size);
        }
    }

    void process (jack_nframes_t numFrames)
    {
        // Keeps the callback and the active channels as they are for the whole period. The other
        // side holds the lock just for assignments, so the wait here is short.
        const juce::ScopedLock lock (callbackLock);
        queueMidi (numFrames);
        int numInputs = 0, numOutputs = 0;

        // Connected ports are packed together: with in_1 and in_3 connected, the callback gets two
        // channels, at indexes 0 and 1.
        for (size_t i = 0; i < inputPorts.size(); ++i)
            if (activeInputChannels[(int) i])
                if (auto* data = static_cast<float*> (jack.portGetBuffer (inputPorts[i], numFrames)))
                    inputData[(size_t) numInputs++] = data;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (activeOutputChannels[(int) i])
                if (auto* data = static_cast<float*> (jack.portGetBuffer (outputPorts[i], numFrames)))
                    outputData[(size_t) numOutputs++] = data;

        if (callback != nullptr)
        {
            // With nothing connected there is no channel to hand over, and the callback is not
            // called.
            if (numInputs + numOutputs > 0)
                callback->audioDeviceIOCallbackWithContext (inputData.data(), numInputs, outputData.data(), numOutputs,
                                                            (int) numFrames, {});
        }
        else
        {
            // JACK plays what an output buffer holds, so it is silenced while no callback fills
            // it.
            for (int i = 0; i < numOutputs; ++i)
                juce::FloatVectorOperations::clear (outputData[(size_t) i], (int) numFrames);
        }
    }

    // What libjack calls back: it stays until the client is closed, which can
    // be after the device has gone.
    struct CallbackTarget
    {
        // Null once the device is destroyed, and the callbacks below then do nothing.
        std::atomic<JackDevice*> device { nullptr };
    };

    static JackDevice* deviceOf (void* target)
    {
        return static_cast<CallbackTarget*> (target)->device.load();
    }

    static int processCallback (jack_nframes_t numFrames, void* target)
    {
        if (auto* device = deviceOf (target))
            device->process (numFrames);

        return 0;
    }

    static int xrunCallback (void* target)
    {
        if (auto* device = deviceOf (target))
            device->xruns.fetch_add (1, std::memory_order_relaxed);

        return 0;
    }

    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* target)
    {
        if (auto* device = deviceOf (target))
        {
            // Runs on a thread of libjack, where calls that wait for the server must not be made,
            // so the ports are read later in handleAsyncUpdate(). Several changes in a row may
            // share one update.
            device->portsChanged.store (true);
            device->triggerAsyncUpdate();
        }
    }

    static void shutdownCallback (jack_status_t, const char*, void* target)
    {
        if (auto* device = deviceOf (target))
        {
            // Set before the update is triggered, so that handleAsyncUpdate() finds it.
            device->serverGone.store (true);
            device->triggerAsyncUpdate();
        }
    }

    const JackLibrary& jack;
    const juce::String inputName, outputName;
    const std::function<void()> channelsChanged;
    // Shared with the delayed close in closeClient(), which can outlast the device.
    const std::shared_ptr<CallbackTarget> target = std::make_shared<CallbackTarget>();

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputPorts, outputPorts;
    jack_port_t* midiPort = nullptr;
    bool midiWasConnected = false;
    std::vector<const float*> inputData;
    std::vector<float*> outputData;
    juce::BigInteger activeInputChannels, activeOutputChannels;
    juce::String lastError;
    bool deviceIsOpen = false;

    // Guards callback and the active channels against process().
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<int> xruns { 0 };
    // serverGone is not reset, as a device that lost its server is finished.
    std::atomic<bool> serverGone { false }, portsChanged { false };

    JUCE_DECLARE_NON_COPYABLE (JackDevice)
};
} // namespace

void silenceJackLibrary()
{
    // Loading is enough, as the constructor turns the messages off. It has to come before the
    // first scan to keep that one quiet.
    JackLibrary::get();
}

MidiQueue& jackMidiInput()
{
    // Belongs to no device, so a reader can hold on to it while devices come and go.
    static MidiQueue queue;
    return queue;
}

void setJackMidiConnectionListener (std::function<void (bool)> listener)
{
    // Only stored: a connection already made is not reported until it changes. An empty function
    // ends the reports.
    midiConnectionListener() = std::move (listener);
}

std::unique_ptr<juce::AudioIODevice> createJackDevice (const juce::String& inputClientName,
                                                       const juce::String& outputClientName,
                                                       std::function<void()> onChannelsChanged)
{
    // A device is returned even when no server was reached, and its open() then gives the error.
    // Null means libjack cannot be used.
    if (const auto* library = JackLibrary::get())
        return std::make_unique<JackDevice> (*library, inputClientName, outputClientName, std::move (onChannelsChanged));

    return nullptr;
}
} // namespace orvo::app
