// What the window shows on its plot beside the editor's picture: the
// spectrum of what JACK plays into it, the bands' nodes dragged on the curve,
// and the rings the finder hears, marked where they are. Values are checked
// over OSC, pictures on screenshots of the real window.

#include "OscAppTest.h"
#include "PictureDifference.h"
#include "TestSignals.h"

#include <cmath>

using namespace testing_support;

namespace
{
// The editor's plot inside its graph (44 px in from each side, 24 from top and
// bottom), and where a frequency and a level lie on it: its own arithmetic.
struct PlotGeometry
{
    juce::Rectangle<float> area;

    static PlotGeometry ofEditor()
    {
        return { EditorLayout::get().graph.toFloat().reduced (44.0f, 24.0f) };
    }

    float xOf (double hz) const { return area.getX() + area.getWidth() * (float) (std::log10 (hz / 20.0) / 3.0); }
    float yOf (double db) const { return area.getY() + area.getHeight() * (float) ((12.0 - db) / 24.0); }
    juce::Point<int> at (double hz, double db) const { return juce::Point<float> (xOf (hz), yOf (db)).roundToInt(); }
};

const juce::Colour textDim (0xff8a8374);

// The column of the plot's highest pixel in the output spectrum's colour, on the screen.
std::optional<int> spectrumPeakColumn (const juce::Image& screen, juce::Rectangle<int> plotOnScreen)
{
    for (int y = plotOnScreen.getY() + 1; y < plotOnScreen.getBottom() - 1; ++y)
        for (int x = plotOnScreen.getX() + 1; x < plotOnScreen.getRight() - 1; ++x)
            if (screen.getPixelAt (x, y) == textDim)
                return x;

    return std::nullopt;
}

juce::Image plotPixels (const juce::Image& screen, juce::Rectangle<int> plotOnScreen)
{
    return screen.getClippedImage (plotOnScreen).createCopy();
}

} // namespace

class PlotTest : public OscAppTest
{
protected:
    // The window on a JACK server of the test's own, the loop playing this, and an OSC client.
    void startWindowPlaying (const StereoSignal& toPlay)
    {
        startJackd();
        ASSERT_TRUE (openLoop (toPlay)) << "no JACK server";
        app = startAppOnJack (state, {}, { "--osc-port", std::to_string (oscPort) });
        window = waitForMainWindow();
        client = connectClient();
        ASSERT_TRUE (connectLoopToApp (10s)) << "the loop did not connect to the application";
        plotOnScreen = editorOnScreen (window) (plot.area.toNearestInt());
    }

    bool press (const char* keys) { return xdotool ({ "key", keys }); }

    // The value of a parameter, asked over OSC.
    float valueOf (const std::string& id)
    {
        client->send ({ "/orvo/" + id });
        const auto until = std::chrono::steady_clock::now() + 5s;

        while (std::chrono::steady_clock::now() < until)
            for (const auto& line : client->replies (1, 200ms))
                if (line.rfind ("/orvo/" + id + " f ", 0) == 0)
                    return juce::String (line).fromLastOccurrenceOf (" ", false, false).getFloatValue();

        ADD_FAILURE() << "no reply for " << id;
        return std::nan ("");
    }

    const PlotGeometry plot = PlotGeometry::ofEditor();
    VirtualDisplay::Window window;
    juce::Rectangle<int> plotOnScreen;
};

// Ctrl+E shows the input's and the output's spectrum behind the curve: a sine
// played in stands at its frequency, and follows it when it moves; Ctrl+E
// again leaves the plot as it was.
TEST_F (PlotTest, TheSpectrumShowsTheSinePlayedInAndGoesAgain)
{
    constexpr int half = 8 * 48000;
    auto sine = tone (half, 1000.0, 48000.0, 0.1); // -20 dBFS
    const auto higher = tone (half, 4000.0, 48000.0, 0.1);
    sine.insert (sine.end(), higher.begin(), higher.end());
    startWindowPlaying ({ sine, sine });
    ASSERT_FALSE (HasFatalFailure());

    juce::Thread::sleep (500);
    const auto before = plotPixels (screenshot(), plotOnScreen);
    loop->start();
    ASSERT_TRUE (press ("ctrl+e"));

    const auto peakNear = [&] (double hz, std::chrono::milliseconds timeout)
    {
        const auto expected = editorOnScreen (window) (plot.at (hz, 0.0)).x;
        return eventually ([&]
        {
            const auto column = spectrumPeakColumn (screenshot(), plotOnScreen);
            return column.has_value() && std::abs (*column - expected) <= 3;
        }, timeout);
    };

    EXPECT_TRUE (peakNear (1000.0, 6s)) << "no peak at 1 kHz";
    if (const auto* keep = std::getenv ("ORVO_TEST_SCREENSHOTS"))
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keep).getChildFile ("window-spectrum.png"));
    EXPECT_TRUE (peakNear (4000.0, 12s)) << "the peak did not follow the sine to 4 kHz";

    // The screen's pixel path rounds a few of the curve's anti-aliased edges a
    // level apart from one paint to the next; a spectrum left behind would
    // change many pixels by far more.
    ASSERT_TRUE (press ("ctrl+e"));
    EXPECT_TRUE (eventually ([&]
    {
        const auto [differing, largest] = differenceFrom (screenshot(), plotOnScreen.getPosition(), before);
        return differing < 20 && largest <= 2;
    }, 5s))
        << "the plot is not as it was without the spectrum";
}

// Ctrl+G puts the bands that are on on the curve: a drag moves a band's
// frequency and gain as far as the pointer went, the wheel its Q alone, and
// each is one undo step. Without it, the same drag changes nothing.
TEST_F (PlotTest, ABandIsDraggedOnTheCurveAndTheWheelSetsItsQ)
{
    startWindowPlaying ({ std::vector<float> (48000), std::vector<float> (48000) });
    ASSERT_FALSE (HasFatalFailure());

    for (const auto& [id, type, value] : { std::tuple { "b1_type", "i", "0" }, { "b1_freq", "f", "1000" }, { "b1_gain", "f", "0" }, { "b1_q", "f", "1" }, { "b1_on", "i", "1" } })
        client->send ({ std::string ("/orvo/") + id, type, value });
    juce::Thread::sleep (800); // a remote change is one step once it rests

    const auto onScreen = editorOnScreen (window);
    const auto node = onScreen (plot.at (1000.0, 0.0));
    const int right = 120, up = 45; // screen pixels
    const auto drag = [&]
    {
        return xdotool ({ "mousemove", std::to_string (node.x), std::to_string (node.y), "mousedown", "1",
                          "mousemove_relative", "--", std::to_string (right / 2), std::to_string (-up / 2),
                          "mousemove_relative", "--", std::to_string (right - right / 2), std::to_string (-(up - up / 2)), "mouseup", "1" });
    };

    ASSERT_TRUE (drag());
    juce::Thread::sleep (300);
    EXPECT_EQ (valueOf ("b1_freq"), 1000.0f) << "the graph took a drag with the bands off the curve";

    ASSERT_TRUE (press ("ctrl+g"));
    juce::Thread::sleep (300);
    ASSERT_TRUE (drag());

    const auto scale = onScreen.getScale();
    const auto expectedHz = 1000.0 * std::pow (10.0, 3.0 * right / scale / plot.area.getWidth());
    const auto expectedDb = 24.0 * up / scale / plot.area.getHeight();
    EXPECT_NEAR (std::log2 (valueOf ("b1_freq") / expectedHz), 0.0, 0.02) << "frequency, as far as the pointer went";
    EXPECT_NEAR (valueOf ("b1_gain"), expectedDb, 0.2) << "gain, as far as the pointer went";
    const auto draggedHz = valueOf ("b1_freq"), draggedDb = valueOf ("b1_gain");
    EXPECT_EQ (valueOf ("b1_q"), 1.0f);

    // Three notches up at the node where it now is.
    const auto moved = onScreen (plot.at (draggedHz, draggedDb));
    ASSERT_TRUE (xdotool ({ "mousemove", std::to_string (moved.x), std::to_string (moved.y), "click", "--repeat", "3", "--delay", "50", "4" }));
    juce::Thread::sleep (700); // the run of notches ends
    EXPECT_GT (valueOf ("b1_q"), 1.5f) << "the wheel sharpens";
    EXPECT_EQ (valueOf ("b1_freq"), draggedHz);
    EXPECT_EQ (valueOf ("b1_gain"), draggedDb);

    if (const auto* keep = std::getenv ("ORVO_TEST_SCREENSHOTS"))
    {
        screenshot();
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keep).getChildFile ("window-nodes.png"));
    }

    ASSERT_TRUE (press ("ctrl+z"));
    EXPECT_TRUE (eventually ([&]
    {
        return valueOf ("b1_q") == 1.0f;
    }, 3s))
        << "the wheel's run is one step";
    EXPECT_EQ (valueOf ("b1_freq"), draggedHz);

    ASSERT_TRUE (press ("ctrl+z"));
    EXPECT_TRUE (eventually ([&]
    {
        return valueOf ("b1_freq") == 1000.0f && valueOf ("b1_gain") == 0.0f;
    }, 3s))
        << "the drag is one step";
}

// While the finder is armed, a ring it hears is marked at its frequency, and a
// click on the mark applies the cut proposed for it.
TEST_F (PlotTest, ARingIsMarkedWhereItIsAndAClickCutsIt)
{
    constexpr double ringHz = 2500.0;
    const auto programme = growingRing (6 * 48000, ringHz, 48000.0);
    startWindowPlaying ({ programme, programme });
    ASSERT_FALSE (HasFatalFailure());

    client->send ({ "/orvo/ringing/arm", "i", "1" });
    juce::Thread::sleep (300);
    loop->start();

    // The mark's label stands at the top of the plot, over the ring's frequency,
    // in the accent colour; its text keeps to the label's middle rows.
    const auto onScreen = editorOnScreen (window);
    const auto mark = onScreen (juce::Point<float> (plot.xOf (ringHz), plot.area.getY() + 9.0f).roundToInt());
    const auto labelTop = onScreen (juce::Point<float> (plot.xOf (ringHz), plot.area.getY() + 3.0f).roundToInt());
    EXPECT_TRUE (eventually ([&]
    {
        return screenshot().getPixelAt (labelTop.x, labelTop.y) == juce::Colour (0xff1a1a1a);
    }, 12s))
        << "no mark at " << ringHz << " Hz";
    // The manual's picture: the mark with the spectrum and the bands on the curve.
    if (const auto* keep = std::getenv ("ORVO_TEST_SCREENSHOTS"))
    {
        EXPECT_TRUE (press ("ctrl+e") && press ("ctrl+g"));
        juce::Thread::sleep (1500);
        screenshot();
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keep).getChildFile ("window-plot.png"));
        EXPECT_TRUE (press ("ctrl+e") && press ("ctrl+g"));
    }

    EXPECT_EQ (valueOf ("b0_on"), 0.0f) << "nothing is applied unasked";
    ASSERT_TRUE (click (mark));
    EXPECT_TRUE (eventually ([&]
    {
        return valueOf ("b0_on") == 1.0f;
    }, 5s))
        << "the click applied no cut";
    EXPECT_LT (valueOf ("b0_gain"), -2.0f);
    EXPECT_LT (std::abs (std::log2 (valueOf ("b0_freq") / ringHz)), 1.0 / 12.0);
}
