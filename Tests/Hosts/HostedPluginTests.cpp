// A host of ours on JUCE's own plug-in hosting, loading the installed bundles.

#include "BlockProcessing.h"
#include "InstalledPlugins.h"
#include "Screenshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
class HostedOrvo : public ::testing::TestWithParam<const char*>
{
protected:
    HostedOrvo()
    {
        formats.addFormat (new juce::LV2PluginFormat());
        formats.addFormat (new juce::VST3PluginFormat());
    }

    bool isLv2() const { return juce::String (GetParam()) == "LV2"; }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : formats.getFormats())
            if (f->getName() == GetParam())
                format = f;

        juce::OwnedArray<juce::PluginDescription> found;

        if (isLv2())
        {
            format->searchPathsForPlugins (juce::FileSearchPath (testing_support::installed ("lib/lv2").getFullPathName()), true, false);
            format->findAllTypesForFile (found, testing_support::lv2Uri);
        }
        else
        {
            format->findAllTypesForFile (found, testing_support::installed ("lib/vst3/Orvo.vst3").getFullPathName());
        }

        if (found.size() != 1)
        {
            ADD_FAILURE() << "found " << found.size() << " plug-ins";
            return nullptr;
        }

        EXPECT_EQ (found[0]->name, "Orvo");
        EXPECT_EQ (found[0]->manufacturerName, "tavrin");

        juce::String error;
        auto instance = formats.createPluginInstance (*found[0], testing_support::hostSampleRate, testing_support::hostBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The identifier JUCE's hosting gives one of ours: from the parameter's URI
    // in LV2, the number the VST3 wrapper derives from the identifier in VST3.
    juce::String hostId (const juce::String& id) const
    {
        return isLv2() ? "des:" + testing_support::lv2Uri + ":" + id : juce::String (id.hashCode() & 0x7fffffff);
    }

    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& id) const
    {
        for (auto* p : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == hostId (id))
                return p;

        ADD_FAILURE() << "no parameter " << id;
        return nullptr;
    }

    // A setting typed as a user types it: the plug-in's own text in VST3, where
    // the plug-in reads it; a plain number or a listed text in LV2.
    struct Setting
    {
        const char* id;
        const char* value;
        const char* lv2Text;
        const char* vst3Text;
    };

    static inline const Setting settings[] {
        { "master", "-6", "-6", "-6.00 dB" },
        { "b1_on", "1", "On", "On" },
        { "b1_freq", "1000", "1000", "1.00 kHz" },
        { "b1_gain", "9", "9", "+9.00 dB" },
        { "b3_on", "1", "On", "On" },
        { "b3_type", "2", "Aguda shelf", "Aguda shelf" },
        { "b3_freq", "8000", "8000", "8.00 kHz" },
        { "b3_gain", "-4.5", "-4.5", "-4.50 dB" },
        { "b5_on", "1", "On", "On" },
        { "b5_freq", "120", "120", "120 Hz" },
    };

    static juce::StringArray renderSettings()
    {
        juce::StringArray result;
        for (const auto& s : settings)
            result.add (juce::String (s.id) + "=" + s.value);
        return result;
    }

    void applySettings (juce::AudioPluginInstance& instance) const
    {
        for (const auto& s : settings)
            if (auto* p = parameter (instance, s.id))
                p->setValueNotifyingHost (p->getValueForText (isLv2() ? s.lv2Text : s.vst3Text));
    }

    static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
    {
        instance.prepareToPlay (testing_support::hostSampleRate, testing_support::hostBlockSize);
        juce::AudioBuffer<float> output (input);
        testing_support::processInBlocks (instance, output, testing_support::hostBlockSize);

        instance.releaseResources();
        return output;
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P (HostedOrvo, ListsEveryParameterByItsIdentifier)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto ids = testing_support::parameterIds();
    // Both wrappers add a bypass switch of their own.
    EXPECT_EQ (instance->getParameters().size(), 32);

    const std::map<juce::String, juce::String> names { { "type", "Tipo" }, { "freq", "Frec" }, { "gain", "Gan" }, { "q", "Q" }, { "on", "Activa" } };

    for (int i = 0; i < ids.size(); ++i)
    {
        auto* p = parameter (*instance, ids[i]);
        ASSERT_NE (p, nullptr);
        // LV2 has no parameter order; JUCE's LV2 hosting sorts them by URI.
        if (! isLv2())
            EXPECT_EQ (p->getParameterIndex(), i) << ids[i];
        EXPECT_EQ (p->getName (100), i == 0 ? "Ganancia" : names.at (ids[i].fromFirstOccurrenceOf ("_", false, false))) << ids[i];
    }

    // Texts a host shows at the defaults: LV2 carries only the listed ones.
    struct Text
    {
        const char* id;
        const char* text;
        bool lv2;
    };
    const Text texts[] {
        { "b0_type", "Baja shelf", true },
        { "b5_type", "Paso alto", true },
        { "b2_on", "Off", true },
        { "master", "+0.00 dB", false },
        { "b0_freq", "250 Hz", false },
        { "b5_freq", "80", false },
        { "b1_freq", "1.00 kHz", false },
        { "b0_q", "0.71", false },
    };

    for (const auto& t : texts)
        if (t.lv2 || ! isLv2())
            EXPECT_EQ (parameter (*instance, t.id)->getCurrentValueAsText(), t.text) << t.id;
}

TEST_P (HostedOrvo, ProcessesExactlyAsOrvoRender)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    applySettings (*instance);

    const auto input = testing_support::stereoNoise (6000);
    EXPECT_TRUE (testing_support::sameSamples (testing_support::renderWithOrvoRender (input, renderSettings()), process (*instance, input)));
}

TEST_P (HostedOrvo, StateRestoresIntoAFreshInstance)
{
    juce::MemoryBlock state;
    {
        const auto instance = load();
        ASSERT_NE (instance, nullptr);
        applySettings (*instance);
        process (*instance, testing_support::stereoNoise (testing_support::hostBlockSize));
        instance->getStateInformation (state);
    }

    const auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    const auto input = testing_support::stereoNoise (3000);
    EXPECT_TRUE (testing_support::sameSamples (testing_support::renderWithOrvoRender (input, renderSettings()), process (*restored, input)));

    // An LV2 plug-in reports its restored values to the host as it runs.
    EXPECT_EQ (parameter (*restored, "b3_type")->getCurrentValueAsText(), "Aguda shelf");
}

TEST_P (HostedOrvo, OpensItsEditorOffScreen)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "needs an X display (Xvfb)";

    // As hosts do: an X error about a plug-in's window must not end the host.
    // The plug-in's own copy of JUCE sets and restores Xlib's one process-wide
    // handler around its calls, and would otherwise restore Xlib's default,
    // which exits.
    XSetErrorHandler ([] (Display*, XErrorEvent*)
    {
        return 0;
    });

    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    const testing_support::ScratchDir scratch;
    const auto shot = scratch["editor.png"];
    size_t colours = 0;
    juce::String windows;

    // JUCE 7.0.5's LV2 hosting now and then leaves the window it embeds the
    // plug-in's window in at 1x1 pixels (the size it has before the plug-in's
    // window arrives), so the screen stays black; resizing the host's editor
    // sizes it again. Another opening covers anything else.
    for (int opening = 0; opening < 4 && colours <= 8; ++opening)
    {
        const std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The plug-in draws into its own window inside ours when its message
        // thread gets round to it: read the screen until it shows more than
        // a background.
        for (int attempt = 0; attempt < 8 && colours <= 8; ++attempt)
        {
            if (attempt > 0)
            {
                const auto size = editor->getBounds();
                editor->setSize (size.getWidth(), size.getHeight() + 1);
                editor->setSize (size.getWidth(), size.getHeight());
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            const auto image = testing_support::takeScreenshot (shot);
            ASSERT_TRUE (image.isValid());

            std::set<juce::uint32> seen;
            for (int y = 0; y < std::min (editor->getHeight(), image.getHeight()); y += 3)
                for (int x = 0; x < std::min (editor->getWidth(), image.getWidth()); x += 3)
                    seen.insert (image.getPixelAt (x, y).getARGB());
            colours = seen.size();
        }

        if (colours <= 8)
            windows = testing_support::runProgram ({ "xwininfo", "-root", "-tree" }).output;

        editor->removeFromDesktop();
    }

    EXPECT_GT (colours, 8u) << "the editor's area stays blank; the windows:\n"
                            << windows;

    const auto keep = juce::SystemStats::getEnvironmentVariable ("ORVO_HOSTS_SCREENSHOTS", {});
    if (keep.isNotEmpty())
        shot.copyFileTo (juce::File (keep).getChildFile (juce::String ("editor-") + GetParam() + ".png"));
}

INSTANTIATE_TEST_SUITE_P (InstalledBundles, HostedOrvo, ::testing::Values ("LV2", "VST3"));
} // namespace
