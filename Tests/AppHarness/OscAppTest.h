#pragma once

// The application under OSC control, as the tests drive it: a client made of
// liblo's own tools (oscsend makes every request, oscdump reads every reply;
// the tests only carry packets, from one port so that replies come back), and
// the fixture that starts the application headless, on a JACK server of the
// test's own with audio playing through it.

#include "AppTest.h"
#include "AudioFiles.h"
#include "FreePorts.h"

namespace testing_support
{
class OscClient
{
public:
    OscClient (const juce::File& workFolder, int appPort)
        : serverPort (appPort), dumpLog (workFolder.getChildFile ("oscdump.log"))
    {
        socket.bindToPort (0, "127.0.0.1");
        dumpPort = freeUdpPort();
        dump.emplace (std::vector<std::string> { "oscdump", "-L", std::to_string (dumpPort) }, Environment {}, dumpLog);

        // oscdump says nothing once it listens: probe until it prints.
        const auto probe = encode ({ "/probe" });
        ready = eventually ([&]
        {
            socket.write ("127.0.0.1", dumpPort, probe.getData(), (int) probe.getSize());
            juce::Thread::sleep (50);
            return dumpLog.loadFileAsString().contains ("/probe");
        }, 5s);
        linesTaken = (size_t) juce::StringArray::fromLines (dumpLog.loadFileAsString().trimEnd()).size();
    }

    bool isReady() const noexcept { return ready; }

    // The packet `oscsend - ADDRESS TYPES VALUES...` writes.
    juce::MemoryBlock encode (const std::vector<std::string>& message) const
    {
        std::vector<std::string> command { "oscsend", "-" };
        command.insert (command.end(), message.begin(), message.end());
        const auto encoded = runProgram (command, RunOptions { {}, ChildProcess::Output::standardOutput });
        EXPECT_TRUE (encoded.succeeded() && ! encoded.bytes.isEmpty()) << message[0];
        return encoded.bytes;
    }

    void send (const std::vector<std::string>& message) { sendPacket (encode (message)); }

    void sendPacket (const juce::MemoryBlock& packet)
    {
        socket.write ("127.0.0.1", serverPort, packet.getData(), (int) packet.getSize());
    }

    // The next replies as oscdump prints them ("/orvo/b0_gain f 7.300000"),
    // once count of them came.
    std::vector<std::string> replies (size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::vector<std::string> lines;
        juce::HeapBlock<char> buffer (65536);

        eventually ([&]
        {
            while (socket.waitUntilReady (true, 20) > 0)
            {
                const auto size = socket.read (buffer.get(), 65536, false);
                if (size > 0)
                    socket.write ("127.0.0.1", dumpPort, buffer.get(), size);
            }

            auto all = juce::StringArray::fromLines (dumpLog.loadFileAsString().trimEnd());
            lines.clear();
            for (int i = (int) linesTaken; i < all.size(); ++i)
                lines.push_back (all[i].fromFirstOccurrenceOf (" ", false, false).toStdString());

            return lines.size() >= count;
        }, timeout);

        linesTaken += lines.size();
        return lines;
    }

private:
    int serverPort;
    juce::DatagramSocket socket { false };
    juce::File dumpLog;
    int dumpPort = 0;
    std::optional<ChildProcess> dump;
    size_t linesTaken = 0;
    bool ready = false;
};

// oscdump's text for a reply carrying this parameter's value.
inline std::string replyText (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged->getParameterID() == id)
            return ("/orvo/" + id + " f " + juce::String::formatted ("%f", ranged->convertFrom0to1 (ranged->getValue()))).toStdString();

    ADD_FAILURE() << id;
    return {};
}

inline std::vector<std::string> dumpOf (juce::AudioProcessor& processor)
{
    std::vector<std::string> lines;
    for (auto* parameter : processor.getParameters())
        lines.push_back (replyText (processor, dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID()));
    return lines;
}

class OscAppTest : public JackAppTest
{
protected:
    // What orvo-render makes of the signal from this state and settings, in JACK's blocks.
    StereoSignal rendered (const juce::MemoryBlock& state, const StereoSignal& signal, const std::vector<std::string>& settings)
    {
        const auto stateFile = folder.getChildFile ("render.state"), input = folder.getChildFile ("in.wav"), output = folder.getChildFile ("out.wav");
        stateFile.replaceWithData (state.getData(), state.getSize());

        juce::AudioBuffer<float> buffer (2, (int) signal[0].size());
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal[(size_t) ch].data(), buffer.getNumSamples());
        EXPECT_TRUE (testing_support::writeWav (input, buffer, 48000.0));

        std::vector<std::string> arguments { "--state", stateFile.getFullPathName().toStdString(), "--block", std::to_string (jackBlockSize) };
        for (const auto& setting : settings)
        {
            arguments.push_back ("--set");
            arguments.push_back (setting);
        }
        arguments.push_back (input.getFullPathName().toStdString());
        arguments.push_back (output.getFullPathName().toStdString());
        EXPECT_TRUE (runRenderer (arguments));

        const auto result = testing_support::readAudioFile (output);
        StereoSignal out;
        for (int ch = 0; ch < std::min (2, result.getNumChannels()); ++ch)
            out[(size_t) ch].assign (result.getReadPointer (ch), result.getReadPointer (ch) + result.getNumSamples());
        return out;
    }

    std::unique_ptr<ChildProcess> startHeadless (const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> command { "--headless", "--osc-port", std::to_string (oscPort) };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return startApp ({ { "DISPLAY", "" } }, command);
    }

    // An OSC client of the application, once the application listens.
    std::unique_ptr<OscClient> connectClient()
    {
        EXPECT_TRUE (waitForLog ("OSC: listening on 127.0.0.1 port " + juce::String (oscPort)));
        auto client = std::make_unique<OscClient> (folder, oscPort);
        EXPECT_TRUE (client->isReady()) << "oscdump did not start";
        return client;
    }

    // Sends one message with liblo's oscsend, from a port of its own.
    bool oscsend (const std::vector<std::string>& message)
    {
        std::vector<std::string> command { "oscsend", "127.0.0.1", std::to_string (oscPort) };
        command.insert (command.end(), message.begin(), message.end());
        return runProgram (command, RunOptions { {}, ChildProcess::Output::both, 60s, folder.getChildFile ("oscsend.log") }).succeeded();
    }

    // The headless application (with these further arguments) on a JACK
    // server of the test's own, with `state`, a loop client playing noise of
    // this length connected to it, and an OSC client; true once all of it runs.
    bool startHeadlessOnJack (size_t signalLength, const std::vector<std::string>& moreArguments = {})
    {
        return startHeadlessPlaying ({ testing_support::noise ((int) signalLength, 1), testing_support::noise ((int) signalLength, 2) }, moreArguments);
    }

    // The same, the loop client playing this signal.
    bool startHeadlessPlaying (StereoSignal toPlay, const std::vector<std::string>& moreArguments = {})
    {
        startJackd();
        signal = std::move (toPlay);
        if (! openLoop (signal))
        {
            ADD_FAILURE() << "no JACK server";
            return false;
        }

        std::vector<std::string> arguments { "--headless", "--osc-port", std::to_string (oscPort) };
        arguments.insert (arguments.end(), moreArguments.begin(), moreArguments.end());
        app = startAppOnJack (state, { { "DISPLAY", "" } }, arguments);
        client = connectClient();
        const bool connected = connectLoopToApp (10s);
        EXPECT_TRUE (connected) << "the loop did not connect to the application";
        return loop->opened() && client->isReady() && connected;
    }

    // What startHeadlessOnJack started ends before the folder goes.
    void TearDown() override
    {
        client.reset();
        app.reset();
        JackAppTest::TearDown();
    }

    const int oscPort = freeUdpPort();

    // What startHeadlessOnJack starts, and plays.
    // clang-format off
    const juce::MemoryBlock state = stateWith ({ { "b1_on", 1.0f }, { "b1_freq", 1000.0f }, { "b1_gain", 9.0f }, { "b1_q", 1.4f },
                                                 { "b5_on", 1.0f }, { "master", -3.0f } });
    // clang-format on
    StereoSignal signal;
    std::unique_ptr<ChildProcess> app;
    std::unique_ptr<OscClient> client;
};
} // namespace testing_support
