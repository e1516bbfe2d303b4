/*
 * Builds the plug-in's editor, response graph and controls around a real processor and checks the
 * bounds, pixels, texts and repaint requests that come out. Editor tests get the editor from the
 * processor and look its parts up by name or parameter identifier, while most graph tests use
 * GraphFixture, which paints a graph on its own without an editor. Changes run from processor to
 * view through setPlainValue, and from view to processor through synchronous notifications. Pixel
 * checks read fixed coordinates against one shared palette, so a change to the layout or the
 * colours has to be carried into the expected numbers.
 */
#include "OrvoAudioEditor.h"
#include "ComponentSearch.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

using namespace orvo::plugin;

namespace
{
using testing_support::findById;
using testing_support::findByName;
using juce::Colour;

// This has to stay above the colours derived from it, since objects at namespace scope in one
// source file are initialised in the order they are declared.
const tavkit::Palette editorPalette = OrvoAudioEditor::makePalette();
const juce::uint32 background = editorPalette.background.getARGB(), panel = editorPalette.panel.getARGB(),
                   border = editorPalette.border.getARGB(), grid = editorPalette.grid.getARGB(),
                   accent = editorPalette.accent.getARGB();

// Looks at direct children only, in child order, and returns null when none has the type. A
// component nested deeper is not found.
template <typename ComponentType>
ComponentType* findFirst (juce::Component& root)
{
    for (auto* child : root.getChildren())
        if (auto* match = dynamic_cast<ComponentType*> (child))
            return match;

    return nullptr;
}

// Bounds in the editor's coordinates of a component found by name, or of the
// control bound to a parameter, found by its identifier.
juce::Rectangle<int> boundsIn (juce::Component& editor, juce::Component* component)
{
    // This is an EXPECT because an ASSERT returns without a value, which a function with a result
    // cannot do. A missing component is reported here, and the empty rectangle lets the test go on
    // to its other checks.
    EXPECT_NE (component, nullptr);
    // A component's bounds are relative to its parent, so the conversion starts from the parent's
    // coordinates and not from the component's own.
    return component != nullptr ? editor.getLocalArea (component->getParentComponent(), component->getBounds())
                                : juce::Rectangle<int> {};
}

juce::Rectangle<int> boundsOf (juce::Component& editor, const juce::String& name)
{
    return boundsIn (editor, findByName (editor, name));
}

juce::Rectangle<int> boundsOfControl (juce::Component& editor, const juce::String& parameterId)
{
    return boundsIn (editor, findById (editor, parameterId));
}

juce::Image snapshot (juce::Component& component)
{
    // At scale 1 one image pixel is one unit of the component's coordinates, so the tests can use
    // layout positions directly as pixel positions.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::uint32 pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

::testing::AssertionResult isColour (const juce::Image& image, int x, int y, juce::uint32 expected)
{
    // The match is exact and includes alpha, so a sampled point has to lie on solid colour, away
    // from antialiased edges.
    const auto actual = pixel (image, x, y);
    if (actual == expected)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << juce::String::toHexString ((juce::int64) actual)
                                         << ", expected " << juce::String::toHexString ((juce::int64) expected);
}

// The graph holds plain pointers to the other two members. It is declared last so that it is
// destroyed first, before the palette and processor it points to.
struct GraphFixture
{
    OrvoAudioProcessor processor;
    tavkit::Palette palette = editorPalette;
    tavrin::ResponseGraph graph;

    // The graph at its size in the default editor: plot (44, 24, 1076, 162).
    juce::Image paint (int width = 1164, int height = 210, bool withProcessor = true)
    {
        // Both pointers are set anew on each call, so one fixture can paint repeatedly with
        // changed parameters. Passing false for the processor gives the grid without a curve.
        graph.palette = &palette;
        graph.processor = withProcessor ? &processor : nullptr;
        graph.setSize (width, height);
        return snapshot (graph);
    }
};

// The plot covers rows 24 to 185. Its middle, 24 + 162 / 2 = 105, is 0 dB, and row 186, where the
// -12 dB line would fall, is already outside.
constexpr int zeroDbRow = 105, bottomRow = 185, topRow = 24;
} // namespace

TEST (Editor, PaletteHoldsItsEightColoursInOrder)
{
    const auto p = OrvoAudioEditor::makePalette();
    const juce::Colour colours[] { p.panel, p.border, p.text, p.textDim, p.accent, p.grid, p.background, p.textOnAccent };
    const juce::uint32 expected[] { 0xFFFBF6E9, 0xFFDCD0B8, 0xFF1A1A1A, 0xFF8A8374, 0xFF1A1A1A, 0xFFD5C9AF, 0xFFF2EBD9, 0xFFFBF6E9 };

    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (colours[i].getARGB(), expected[i]) << i;
}

TEST (Editor, LayoutAtDefaultAndMaximumSize)
{
    struct Expected
    {
        int width, height;
        // The graph, output and strips are in the editor's coordinates, but choice, toggle and
        // knobs are relative to their strip's top left corner. In a strip 536 wide the first two
        // knobs get 178 each and the third takes the remaining 180, so no column is lost to
        // rounding.
        juce::Rectangle<int> graph, output, strip0, strip5, choice, toggle, knobs[3];
    };
    // clang-format off
    const Expected sizes[] {
        { 1220, 700, { 28, 90, 1164, 210 }, { 28, 310, 120, 179 }, { 148, 310, 342, 179 }, { 848, 497, 342, 179 },
          { 0, 18, 228, 50 }, { 234, 26, 102, 34 }, { { 0, 68, 114, 111 }, { 114, 68, 114, 111 }, { 228, 68, 114, 111 } } },
        { 1800, 1100, { 28, 90, 1744, 290 }, { 28, 390, 120, 339 }, { 148, 390, 536, 339 }, { 1236, 737, 536, 339 },
          { 0, 18, 357, 50 }, { 363, 26, 167, 34 }, { { 0, 68, 178, 271 }, { 178, 68, 178, 271 }, { 356, 68, 180, 271 } } },
    };
    // clang-format on

    OrvoAudioProcessor processor;
    // The caller owns the editor that createEditor returns. Declared after the processor, it is
    // destroyed before it, as an editor must be.
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<OrvoAudioEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1220);
    EXPECT_EQ (editor->getHeight(), 700);

    for (const auto& e : sizes)
    {
        editor->setSize (e.width, e.height);
        EXPECT_EQ (boundsOf (*editor, "Orvo title"), juce::Rectangle<int> (28, 24, 420, 34));
        EXPECT_EQ (boundsOf (*editor, "Orvo subtitle"), juce::Rectangle<int> (28, 58, 420, 20));
        EXPECT_EQ (findFirst<tavrin::ResponseGraph> (*editor)->getBounds(), e.graph);
        EXPECT_EQ (boundsOfControl (*editor, "master"), e.output);

        const auto strip0 = boundsOf (*editor, "BANDA 1");
        // The component that carries a strip's name is only its header, the top 18 rows, which is
        // why the type box starts at y = 18 within the strip.
        EXPECT_EQ (strip0, e.strip0.withHeight (18));
        EXPECT_EQ (boundsOf (*editor, "HPF / LPF"), e.strip5.withHeight (18));

        // Moves the strip-relative rectangles of the table into the editor's coordinates.
        const auto origin = e.strip0.getPosition();
        EXPECT_EQ (boundsOfControl (*editor, "b0_type"), e.choice + origin);
        EXPECT_EQ (boundsOfControl (*editor, "b0_on"), e.toggle + origin);
        EXPECT_EQ (boundsOfControl (*editor, "b0_freq"), e.knobs[0] + origin);
        EXPECT_EQ (boundsOfControl (*editor, "b0_gain"), e.knobs[1] + origin);
        EXPECT_EQ (boundsOfControl (*editor, "b0_q"), e.knobs[2] + origin);

        // Strips of the second row, third column.
        EXPECT_EQ (boundsOfControl (*editor, "b5_q"), e.knobs[2] + e.strip5.getPosition());
    }

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the two sizes laid out above, so the table covers both ends of the range.
    EXPECT_EQ (constrainer->getMinimumWidth(), 1220);
    EXPECT_EQ (constrainer->getMinimumHeight(), 700);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1100);
    EXPECT_TRUE (editor->isResizable());
}

TEST (Editor, GraphHeightFollowsTheWindowUpToItsCap)
{
    struct Case { int height, graphHeight; };
    // From 700 to 800 the graph gains 36 of the 100 added pixels. The pair 919 and 920 pins the
    // row where it reaches its cap of 290, and at 1100 it is still there.
    const Case cases[] { { 700, 210 }, { 800, 246 }, { 919, 289 }, { 920, 290 }, { 1100, 290 } };

    OrvoAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    for (const auto& c : cases)
    {
        editor->setSize (1300, c.height);
        EXPECT_EQ (findFirst<tavrin::ResponseGraph> (*editor)->getHeight(), c.graphHeight) << c.height;
    }
}

TEST (Editor, PaintsBackgroundPanelAndBorder)
{
    OrvoAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = snapshot (*editor);

    EXPECT_TRUE (isColour (image, 5, 5, background));
    EXPECT_TRUE (isColour (image, 1214, 350, background));
    // This point lies between the panel's left edge at 14 and the graph's at 28, so nothing but
    // the bare panel shows.
    EXPECT_TRUE (isColour (image, 20, 300, panel));
    EXPECT_TRUE (isColour (image, 600, 690, background));

    // The 1 px outline straddles the panel's edge at x = 14: both columns carry border colour.
    for (int x : { 13, 14 })
    {
        // Red is enough to tell the colours apart: 242 in the background, 251 in the panel and 220
        // in the border. A half-covered pixel comes to about 231 over the background and 235 over
        // the panel, and both lie between the two limits.
        const auto c = Colour (pixel (image, x, 350));
        EXPECT_LT (c.getRed(), Colour (background).getRed()) << x;
        EXPECT_GE (c.getRed(), Colour (border).getRed()) << x;
    }
}

TEST (ResponseGraph, GridRowsColumnsAndClippedBottomLine)
{
    GraphFixture f;
    // Painted without a processor, so that no curve covers the grid lines being sampled.
    const auto image = f.paint (1164, 210, false);

    // Eight steps of 162 / 8 = 20.25 px divide the plot, so the lines fall at 24, 44.25, 64.5 and
    // so on, and are drawn on the whole row. Row 105 is left out here because the 0 dB line has
    // its own colour. Column 180 lies between two vertical lines.
    for (int row : { 24, 44, 64, 84, 125, 145, 165 })
        EXPECT_TRUE (isColour (image, 180, row, grid)) << row;

    // The gaps are uneven, as on a logarithmic axis, where equal ratios give equal distances: 108
    // px separate 107 from 215, 295 from 403 and 904 from 1012. Row 35 lies between two horizontal
    // lines.
    for (int column : { 107, 215, 295, 403, 545, 653, 761, 904, 1012, 1112 })
        EXPECT_TRUE (isColour (image, column, 35, grid)) << column;

    // The 0 dB line is darker: text colour at alpha 0.55 over the panel.
    const auto zero = Colour (pixel (image, 180, zeroDbRow));
    // Accent can stand in for the text colour because the palette gives both the same value. For
    // red this is 251 - 0.55 * (251 - 26), about 127, and the tolerance of 1 allows for rounding
    // in the blend.
    const auto expected = Colour (panel).interpolatedWith (Colour (accent), 0.55f);
    EXPECT_NEAR (zero.getRed(), expected.getRed(), 1);
    EXPECT_NEAR (zero.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR (zero.getBlue(), expected.getBlue(), 1);

    // The -12 dB line is clipped away; its label still shows.
    EXPECT_TRUE (isColour (image, 180, 186, panel));
    // Any pixel that is not panel coloured counts as ink. The box is centred on row 186 and ends
    // left of the plot, so neither grid nor curve can supply it, and the check does not depend on
    // the font's exact shapes.
    bool labelInk = false;
    for (int y = 179; y < 193; ++y)
        for (int x = 10; x < 38; ++x)
            labelInk = labelInk || pixel (image, x, y) != panel;
    EXPECT_TRUE (labelInk);

    // No curve without a processor: the 0 dB row is not accent coloured.
    EXPECT_NE (pixel (image, 180, zeroDbRow - 1), accent);
}

TEST (ResponseGraph, CurveFollowsTheParameters)
{
    GraphFixture f;

    // With the default parameters the curve lies flat on 0 dB. Its stroke fills rows 104 and 105
    // completely, and row 102 is already clear of it.
    auto flat = f.paint();
    for (int x : { 60, 300, 653, 1100 })
    {
        EXPECT_TRUE (isColour (flat, x, zeroDbRow - 1, accent)) << x;
        EXPECT_TRUE (isColour (flat, x, zeroDbRow, accent)) << x;
        EXPECT_FALSE (isColour (flat, x, zeroDbRow - 3, accent)) << x;
    }

    // A gain of 18 dB is beyond the +12 dB at the top of the plot. It would need 121.5 px above
    // the 0 dB row where there are only 81, so the curve has to run along the top row instead of
    // vanishing.
    setPlainValue (f.processor, "b1_on", 1.0f);
    setPlainValue (f.processor, "b1_gain", 18.0f);
    const auto bell = f.paint();
    EXPECT_TRUE (isColour (bell, 653, topRow, accent));
    EXPECT_TRUE (isColour (bell, 620, topRow, accent));
    // Far below the bell the curve is back near 0 dB.
    EXPECT_LT (Colour (pixel (bell, 60, zeroDbRow)).getRed(), 0x40);

    // Band 1 is switched off first so that band 5 alone shapes the curve. Band 5 starts out as a
    // high pass, which needs no type change here.
    setPlainValue (f.processor, "b1_on", 0.0f);
    setPlainValue (f.processor, "b5_on", 1.0f);
    const auto highPass = f.paint();
    EXPECT_TRUE (isColour (highPass, 50, bottomRow, accent));
    EXPECT_TRUE (isColour (highPass, 1000, zeroDbRow, accent));
}

TEST (ResponseGraph, SizeThresholdsAndMissingPalette)
{
    struct Case
    {
        int width, height;
        bool full;
    };
    // 148 by 108 is the smallest size that gets the full picture. The other two each miss it by
    // one pixel, one in width and one in height, so each limit is tested alone.
    const Case cases[] { { 147, 300, false }, { 300, 107, false }, { 148, 108, true } };

    for (const auto& c : cases)
    {
        GraphFixture f;
        const auto image = f.paint (c.width, c.height);
        if (! c.full)
            EXPECT_TRUE (isColour (image, c.width / 2, c.height / 2 + 3, panel));

        // The accent bar stands only in a full picture.
        EXPECT_EQ (pixel (image, 40, 27) == accent, c.full) << c.width << " x " << c.height;
    }

    // The processor is set, so the missing palette is the only reason left to paint nothing.
    GraphFixture f;
    f.graph.palette = nullptr;
    f.graph.processor = &f.processor;
    f.graph.setSize (400, 200);
    const auto nothing = snapshot (f.graph);
    // Sampling every seventh row and column is enough to notice a fill or a line of text, and
    // ASSERT stops at the first hit instead of reporting well over a thousand.
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 400; x += 7)
            ASSERT_EQ (nothing.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST (Controls, FollowTheirParametersBothWays)
{
    OrvoAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    auto* knob = findById<tavkit::TKnob> (*editor, "b1_gain");
    ASSERT_NE (knob, nullptr);
    auto* gain = &knob->slider;
    // The synchronous notification reaches the parameter before the call returns, so the next line
    // can read it without a running message loop.
    gain->setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("b1_gain")->load(), 6.0f);

    setPlainValue (processor, "b1_gain", -9.0f);
    EXPECT_EQ (gain->getValue(), -9.0);
    EXPECT_FALSE (gain->isTextBoxEditable());
    EXPECT_EQ (gain->getTextFromValue (gain->getValue()), "-9.00 dB");

    auto* choice = findById<tavkit::TChoice> (*editor, "b5_type");
    ASSERT_NE (choice, nullptr);
    auto* type = &choice->box;
    juce::StringArray items;
    // The order of the items matters as well as their texts, because an item's index is the
    // parameter's plain value: "Paso alto" is 3, and choosing index 4 below stores 4.0.
    for (int i = 0; i < type->getNumItems(); ++i)
        items.add (type->getItemText (i));
    EXPECT_EQ (items, juce::StringArray ({ "Campana", "Baja shelf", "Aguda shelf", "Paso alto", "Paso bajo" }));
    EXPECT_EQ (type->getText(), "Paso alto");

    type->setSelectedItemIndex (4, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("b5_type")->load(), 4.0f);

    auto* on = findById<juce::ToggleButton> (*editor, "b2_on");
    ASSERT_NE (on, nullptr);
    on->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("b2_on")->load(), 1.0f);
    setPlainValue (processor, "b2_on", 0.0f);
    EXPECT_FALSE (on->getToggleState());
}

TEST (Controls, UnknownParameterBindsNothing)
{
    OrvoAudioProcessor processor;
    // Declared before the controls that use it, so that it outlives them.
    tavkit::TLookAndFeel lookAndFeel (editorPalette);
    // Two ways of failing to bind: "b1_gain" exists but offers no choices to list, and "b9_gain"
    // does not exist. Neither may crash. The unbound slider keeps JUCE's default maximum of 10 and
    // takes its label text as help.
    tavkit::TChoice choice (processor.parameters, "b1_gain", "X", lookAndFeel, {});
    tavkit::TKnob knob (processor.parameters, "b9_gain", "K", lookAndFeel, {});

    EXPECT_EQ (choice.box.getNumItems(), 0);
    EXPECT_EQ (knob.slider.getHelpText(), "K");
    EXPECT_EQ (knob.slider.getMaximum(), 10.0);

    // The label's height follows the knob's, with 14 at a height of 97 and 18 at 200. A choice
    // only 18 px high has no room left for its box, whose height must come out as 0 and not
    // negative.
    knob.setSize (50, 97);
    EXPECT_EQ (knob.label.getHeight(), 14);
    knob.setSize (50, 200);
    EXPECT_EQ (knob.label.getHeight(), 18);
    choice.setSize (50, 18);
    EXPECT_EQ (choice.box.getHeight(), 0);
}

TEST (Editor, AccessibilityTexts)
{
    OrvoAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    EXPECT_EQ (editor->getName(), "Orvo editor");
    EXPECT_EQ (editor->getTitle(), "Orvo");
    EXPECT_EQ (editor->getDescription(), "Ecualizador transparente de seis bandas");
    EXPECT_EQ (editor->getHelpText(), "Controles del ecualizador Orvo");
    EXPECT_TRUE (editor->isAccessible());

    struct Control
    {
        const char* name;
        const char* help;
    };
    const Control controls[] {
        { "SALIDA master", "Ganancia final del ecualizador" },
        { "TIPO b0_type", "Tipo de filtro de la banda" },
        { "FREC b3_freq", "Frecuencia central o de corte" },
        { "GAN b4_gain", "Ganancia de la banda en dB" },
        { "Q b5_q", "Selectividad de la banda" },
        { "HPF / LPF enable", "Activa o desactiva esta banda" },
    };

    for (const auto& c : controls)
    {
        auto* component = findByName (*editor, c.name);
        ASSERT_NE (component, nullptr) << c.name;
        EXPECT_EQ (component->getHelpText(), c.help) << c.name;

        // Not every component can carry a tooltip. Those that can must repeat the help text, and
        // the others are passed over.
        if (auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (component))
            EXPECT_EQ (tooltip->getTooltip(), c.help) << c.name;
    }

    juce::StringArray headers;
    // A header that is missing or is not a label is simply not added, so the comparison of the
    // lists shows which one is absent.
    for (auto* name : { "BANDA 1", "BANDA 2", "BANDA 3", "BANDA 4", "BANDA 5", "HPF / LPF" })
        if (auto* label = dynamic_cast<juce::Label*> (findByName (*editor, name)))
            headers.add (label->getText());
    EXPECT_EQ (headers, juce::StringArray ({ "BANDA 1", "BANDA 2", "BANDA 3", "BANDA 4", "BANDA 5", "HPF / LPF" }));
}

TEST (LookAndFeel, KnobArcsAndPointer)
{
    // Radius 34 about (50, 50): the track's top at (50, 16), the pointer dot at
    // 0.72 of the radius along the value angle. Disabled, both arcs are drawn at
    // alpha 0.35, so where they overlap the cover is 1 - 0.65^2.
    struct Case
    {
        float position;
        bool enabled;
        juce::uint32 top;
        int topAlpha, pointerX, pointerY, pointerAlpha;
    };
    // The sweep runs from 1.2 pi to 2.8 pi, clockwise from the top. Position 0.6 gives 2.16 pi, or
    // 28.8 degrees past the top, and at 0.72 * 34 = 24.5 px from the centre that is (61.8, 28.5),
    // in pixel (61, 28). The top itself is reached at position 0.5, so at 0 only the track shows
    // there. Disabled, the dot's alpha is 0.35 * 255 = 89 and the overlapping arcs' is 0.5775 *
    // 255 = 147.
    const Case cases[] {
        { 0.0f, true, grid, 255, 35, 69, 255 },
        { 0.6f, true, accent, 255, 61, 28, 255 },
        { 1.0f, true, accent, 255, 64, 69, 255 },
        { 1.0f, false, 0, 147, 64, 69, 89 },
    };

    tavkit::TLookAndFeel lookAndFeel (editorPalette);
    juce::Slider slider;
    slider.setLookAndFeel (&lookAndFeel);

    for (const auto& c : cases)
    {
        slider.setEnabled (c.enabled);
        // Each case starts on a transparent image, so the alpha read back is that of the knob's
        // own drawing.
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, 100, 100, c.position, 1.2f * juce::MathConstants<float>::pi,
                                      2.8f * juce::MathConstants<float>::pi, slider);

        const auto top = image.getPixelAt (50, 16);
        const auto dot = image.getPixelAt (c.pointerX, c.pointerY);
        EXPECT_NEAR (top.getAlpha(), c.topAlpha, 2) << c.position;
        EXPECT_NEAR (dot.getAlpha(), c.pointerAlpha, 2) << c.position;

        // A disabled knob is translucent, so only its alpha is checked. Exact colours are compared
        // where the drawing is opaque.
        if (c.enabled)
        {
            EXPECT_TRUE (isColour (image, 50, 16, c.top)) << c.position;
            EXPECT_TRUE (isColour (image, c.pointerX, c.pointerY, accent)) << c.position;
        }
    }

    // The slider lets go of the look-and-feel while both are still alive.
    slider.setLookAndFeel (nullptr);
}

namespace
{
// The graph painted one way or the other over a background, at a display scale.
template <typename Paint>
juce::Image paintedAt (float scale, juce::Colour background, tavrin::ResponseGraph& graph, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) graph.getWidth() * scale),
                       juce::roundToInt ((float) graph.getHeight() * scale), true);
    juce::Graphics g (image);
    // The fill comes before the transform, so it covers the whole image in device pixels. The
    // graph then paints in its own coordinates and is scaled up.
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}
} // namespace

TEST (ResponseGraph, KeptImagePaintsExactlyWhatAFreshPaintDoes)
{
    struct Size { int width, height; };
    // These include the graph's sizes in the default and largest editor, one with odd sides, the
    // smallest full picture, and one too narrow for it.
    const Size sizes[] { { 1164, 210 }, { 1744, 290 }, { 1271, 247 }, { 148, 108 }, { 147, 300 } };
    // The kept image has to blend over whatever lies beneath it, so it is tried over nothing, over
    // the editor's own background and over an unrelated colour.
    const juce::Colour backgrounds[] { juce::Colours::transparentBlack, Colour (background), Colour (0xFF204060) };

    GraphFixture f;
    // This first paint gives the graph its palette and processor. The loops below call the graph
    // directly and never set them.
    f.paint();
    // The fixed seed gives the same parameters and backgrounds on each run, so a failing round can
    // be repeated.
    juce::Random random (14);

    for (int round = 0; round < 6; ++round)
    {
        // Normalised values from 0 to 1 suit each parameter whatever its range, so types and
        // switches vary along with gains and frequencies.
        for (auto* parameter : f.processor.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());

        for (const auto& size : sizes)
        {
            f.graph.setSize (size.width, size.height);

            for (const float scale : { 1.0f, 2.0f })
            {
                // Chosen once for both paintings, since they can only match over the same
                // background.
                const auto background = backgrounds[(size_t) random.nextInt ((int) std::size (backgrounds))];
                const auto kept = paintedAt (scale, background, f.graph, [&] (juce::Graphics& g)
                {
                    f.graph.paint (g);
                });
                const auto fresh = paintedAt (scale, background, f.graph, [&] (juce::Graphics& g)
                {
                    f.graph.paintAfresh (g);
                });

                for (int y = 0; y < fresh.getHeight(); ++y)
                    for (int x = 0; x < fresh.getWidth(); ++x)
                        ASSERT_EQ (pixel (kept, x, y), pixel (fresh, x, y))
                            << "(" << x << ", " << y << ") of " << size.width << " x " << size.height << " at scale " << scale << ", round " << round;
            }
        }
    }
}

TEST (ResponseGraph, RepaintsThePlotOnlyWhenTheCurveChanges)
{
    // Each change, made after a paint: whether the curve can differ.
    struct Case
    {
        const char* parameter;
        float value;
        bool changesCurve;
    };
    // Values stay set from one case to the next, so the order matters. Band 1 is switched on
    // first, or its other changes would not show, and its type becomes a shelf just before the Q
    // that must then have no effect. Band 5 is a high pass by default, which is why its gain
    // changes nothing.
    const Case cases[] {
        { "b1_on", 1.0f, true },
        { "b1_gain", 6.0f, true },
        { "b1_freq", 2500.0f, true },
        { "b1_q", 2.0f, true },
        { "b1_type", 1.0f, true },
        { "master", -6.0f, false },
        { "b1_q", 4.0f, false },     // shelves keep their own Q
        { "b5_on", 1.0f, true },
        { "b5_gain", 12.0f, false },    // pass filters ignore the gain
    };

    GraphFixture f;
    f.paint();
    // JUCE ignores repaint requests from a component that is not visible, so without this nothing
    // would be recorded.
    f.graph.setVisible (true);
    // The component takes ownership of the recorder, so the pointer is kept only for reading and
    // must not be deleted here.
    auto* recorder = new testing_support::RepaintRecorder (f.graph);
    f.graph.setCachedComponentImage (recorder);
    const juce::Rectangle<int> plot (44, 24, 1076, 162);

    // Leaves a settled state: the paint brings the graph up to date, the list is cleared, and two
    // ticks follow with nothing changed. Any area recorded during those ticks stays in the list
    // and fails the next comparison.
    const auto ticksAfterAPaint = [&]
    {
        juce::Image image (juce::Image::ARGB, f.graph.getWidth(), f.graph.getHeight(), true);
        juce::Graphics g (image);
        f.graph.paint (g);
        recorder->areas.clear();
        f.graph.repaintIfCurveChanged();
        f.graph.repaintIfCurveChanged();
    };

    ticksAfterAPaint();
    EXPECT_TRUE (recorder->areas.empty());

    for (const auto& c : cases)
    {
        ticksAfterAPaint();
        setPlainValue (f.processor, c.parameter, c.value);
        f.graph.repaintIfCurveChanged();
        // A change that matters must ask for exactly one repaint, of the plot and not of the whole
        // graph. One that cannot move the curve must ask for none.
        EXPECT_EQ (recorder->areas, c.changesCurve ? std::vector<juce::Rectangle<int>> { plot } : std::vector<juce::Rectangle<int>> {})
            << c.parameter << " = " << c.value;
    }

    ticksAfterAPaint();
    // Here no parameter changes, only the sample rate. Bands 1 and 5 are still on from the cases
    // above, so the curve depends on it and the plot has to be repainted.
    f.processor.prepareToPlay (96000.0, 512);
    f.graph.repaintIfCurveChanged();
    EXPECT_EQ (recorder->areas, std::vector<juce::Rectangle<int>> { plot });
}
