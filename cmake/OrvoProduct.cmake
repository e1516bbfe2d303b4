# The product as JUCE builds it: its identity, the shared code target `Orvo`
# and the formats' wrappers around it. The shared code holds JUCE's modules,
# compiled once for every binary that links it; Orvo's own code is in the
# layers' libraries (Source/*/CMakeLists.txt), which the wrappers link.

# Hosts store these in their sessions and presets: they never change.
set(ORVO_LV2_URI "https://tavrin.audio/plugins/orvo")
set(ORVO_DESCRIPTION "Ecualizador transparente de seis bandas")
# GPL-3.0-or-later, as JUCE's open-source licence requires of a product linking it.
set(ORVO_LICENSE_URI "http://spdx.org/licenses/GPL-3.0-or-later")

# The Windows build makes the application and the VST3 plug-in (cmake/OrvoWindows.cmake
# makes their installer).
set(orvo_formats Standalone LV2 VST3)
if(WIN32)
    set(orvo_formats Standalone VST3)
endif()

juce_add_plugin(Orvo
    PRODUCT_NAME "Orvo"
    VERSION "${PROJECT_VERSION}"
    COMPANY_NAME "tavrin"
    COMPANY_WEBSITE "https://tavrin.audio"
    COMPANY_EMAIL "mailto:orvo@tavrin.audio"
    DESCRIPTION "${ORVO_DESCRIPTION}"
    PLUGIN_MANUFACTURER_CODE Tavr
    PLUGIN_CODE Orvo
    LV2URI "${ORVO_LV2_URI}"
    VST3_CATEGORIES Fx EQ
    FORMATS ${orvo_formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

orvo_configure_juce(Orvo)
if(WIN32)
    orvo_configure_windows(Orvo)
endif()

# Debian's JUCE defines the LV2 URI as the plug-in's name before the generated
# LV2 defines are read, which makes a bundle lilv cannot load; defined here, it wins.
target_compile_definitions(Orvo PUBLIC JucePlugin_LV2URI="${ORVO_LV2_URI}")

target_link_libraries(Orvo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_recommended_warning_flags
        PkgConfig::OrvoSystemLibs
    PUBLIC
        juce::juce_recommended_config_flags)

# The plug-in modules: the processor with its editor. (The application's
# wrapper links the application layer, in Source/App.)
foreach(format LV2 VST3)
    if(TARGET Orvo_${format})
        target_link_libraries(Orvo_${format} PRIVATE OrvoEditor)
    endif()
endforeach()

if(TARGET Orvo_LV2)
    add_custom_command(TARGET Orvo_LV2 POST_BUILD
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/cmake/fix-lv2-metadata" "$<TARGET_FILE_DIR:Orvo_LV2>"
                "${ORVO_LICENSE_URI}" "${ORVO_DESCRIPTION}"
        VERBATIM)
endif()
