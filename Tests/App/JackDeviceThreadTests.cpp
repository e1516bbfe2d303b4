// The application's JACK device on a fake libjack (FakeJack.cpp): its process
// thread runs the device while the message thread changes the active channels,
// stops and starts the callback, closes and reopens the device, and the server
// stops under it. Built with ThreadSanitizer, any data race between the two
// threads fails the run. A real jackd cannot serve here: libjack hands periods
// between its threads with futexes ThreadSanitizer does not see, so it would
// report races that are not there.

#include "audio/JackDevice.h"

#include <gtest/gtest.h>

#include <atomic>

extern "C"
{
void fake_jack_set_connected (const char* portName, int connected);
void fake_jack_stop_server();
long fake_jack_periods();
int fake_jack_has_client();
}

namespace juce
{
// JUCE's message loop, one message at a time; the tests' own builds have no modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Counts its blocks and writes every output it is given, as a processor does.
class CountingCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numOutputs; ++i)
            juce::FloatVectorOperations::fill (outputs[i], 0.25f, numSamples);

        blocks.fetch_add (1, std::memory_order_relaxed);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    // Relaxed, so that counting adds no ordering between the threads that could hide a race.
    std::atomic<long> blocks { 0 };
};

// Runs the message loop until the fake server has run this many more periods.
void runPeriods (long count)
{
    const auto until = fake_jack_periods() + count;

    while (fake_jack_periods() < until)
        juce::dispatchNextMessageOnSystemQueue (true);
}

// Runs the message loop until the condition holds, for a second at most.
template <typename Condition>
bool runUntil (Condition&& condition)
{
    const auto endMs = juce::Time::getMillisecondCounter() + 1000;

    while (! condition() && juce::Time::getMillisecondCounter() < endMs)
        juce::dispatchNextMessageOnSystemQueue (true);

    return condition();
}
} // namespace

TEST (JackDeviceThreads, AudioRunsWhileTheMessageThreadChangesChannelsRestartsAndCloses)
{
    int channelChanges = 0;
    auto device = orvo::app::createJackDevice ("system", "system", [&]
    {
        ++channelChanges;
    });
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getInputChannelNames(), juce::StringArray ({ "capture_1", "capture_2" }));
    ASSERT_EQ (device->getOutputChannelNames(), juce::StringArray ({ "playback_1", "playback_2" }));

    CountingCallback callback;
    juce::BigInteger both;
    both.setRange (0, 2, true);

    for (int round = 0; round < 10; ++round)
    {
        ASSERT_EQ (device->open (both, both, 48000.0, 256), "");
        device->start (&callback);
        runPeriods (5);

        // Other programs take the ports' connections away and make them again.
        for (const auto* port : { "Orvo:out_2", "Orvo:in_1", "Orvo:out_1", "Orvo:in_2" })
        {
            for (const int connections : { 0, 1 })
            {
                const auto changesBefore = channelChanges;
                fake_jack_set_connected (port, connections);
                ASSERT_TRUE (runUntil ([&]
                {
                    return channelChanges > changesBefore;
                })) << port;
                runPeriods (3);
            }
        }

        EXPECT_EQ (device->getActiveOutputChannels(), both);
        EXPECT_EQ (device->getActiveInputChannels(), both);

        const auto blocksBefore = callback.blocks.load (std::memory_order_relaxed);
        device->stop();
        runPeriods (3);
        device->start (&callback);
        runPeriods (3);
        EXPECT_GT (callback.blocks.load (std::memory_order_relaxed), blocksBefore);

        device->close();
    }

    ASSERT_EQ (device->open (both, both, 48000.0, 256), "");
    device->start (&callback);
    runPeriods (5);
    fake_jack_stop_server();
    EXPECT_FALSE (device->isOpen());
    device.reset();

    // The client is closed a moment after the server has gone.
    EXPECT_TRUE (runUntil ([]
    {
        return fake_jack_has_client() == 0;
    }));
}
