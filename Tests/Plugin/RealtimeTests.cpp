// Proves that processBlock allocates no memory and takes no lock: this program
// interposes the C allocator and pthread_mutex_lock and counts the calls made
// while a block is processed, on the thread processing it (the analyser's
// worker allocates and locks on its own thread meanwhile).

#include "OrvoAudioProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool watching = false;
std::atomic<int> allocatorCalls { 0 };
std::atomic<int> lockCalls { 0 };

void noteAllocatorCall()
{
    if (watching)
        allocatorCalls.fetch_add (1, std::memory_order_relaxed);
}

struct Calls
{
    int allocator = 0, locks = 0;
};

template <typename Function>
Calls callsDuring (Function&& function)
{
    allocatorCalls = 0;
    lockCalls = 0;
    watching = true;
    function();
    watching = false;
    return { allocatorCalls.load(), lockCalls.load() };
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    noteAllocatorCall();
    return __libc_malloc (size);
}
void* calloc (size_t count, size_t size)
{
    noteAllocatorCall();
    return __libc_calloc (count, size);
}
void* realloc (void* pointer, size_t size)
{
    noteAllocatorCall();
    return __libc_realloc (pointer, size);
}
void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocatorCall();
    return __libc_memalign (alignment, size);
}
void free (void* pointer)
{
    noteAllocatorCall();
    __libc_free (pointer);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocatorCall();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto realLock = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (watching)
        lockCalls.fetch_add (1, std::memory_order_relaxed);

    return realLock (mutex);
}
}

TEST (Realtime, TheCountersSeeAllocationsAndLocks)
{
    std::mutex mutex;
    const auto calls = callsDuring ([&]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto block = std::make_unique<float[]> (64);
        juce::ignoreUnused (block);
    });

    EXPECT_GE (calls.allocator, 2);
    EXPECT_GE (calls.locks, 1);
}

// Alone, and with its spectra looked at and the ringing finder armed: the
// audio thread then copies each block into the analyser's queue, which the
// longest blocks fill.
class RealtimeProcessBlock : public ::testing::TestWithParam<bool>
{
};

TEST_P (RealtimeProcessBlock, NeitherAllocatesNorLocks)
{
    struct Format { int channels, samples; };
    const Format formats[] { { 2, 512 }, { 1, 512 }, { 2, 1 }, { 1, 7 }, { 6, 256 }, { 2, 0 }, { 0, 64 }, { 2, 8192 } };

    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const bool looked = GetParam();

    if (looked)
    {
        processor.getAnalyser().startLooking();
        processor.getAnalyser().armFinder (true);
    }
    juce::Random random (3);
    juce::MidiBuffer midi;

    for (const auto& format : formats)
    {
        juce::AudioBuffer<float> buffer (format.channels, format.samples);

        for (int block = 0; block < 8; ++block)
        {
            // A host changes parameters between blocks: every band gets redesigned.
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());

            // The bypass fades out, stays out, and fades back in (longer blocks in parts).
            processor.setBypassed (block % 4 == 1 || block % 4 == 2);

            for (int ch = 0; ch < format.channels; ++ch)
                for (int j = 0; j < format.samples; ++j)
                    buffer.setSample (ch, j, random.nextFloat() - 0.5f);

            const auto calls = callsDuring ([&]
            {
                processor.processBlock (buffer, midi);
            });
            EXPECT_EQ (calls.allocator, 0) << format.channels << " x " << format.samples;
            EXPECT_EQ (calls.locks, 0) << format.channels << " x " << format.samples;
        }
    }

    if (looked)
        processor.getAnalyser().stopLooking();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Analysis, RealtimeProcessBlock, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "Looked" : "Alone"; });
// clang-format on
