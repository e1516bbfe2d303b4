#pragma once

// JUCE's standalone window and application, for the application's own to
// derive from. JUCE leaves its application class out when the application is
// customised: its source is read here with the customisation switched off.

#include <juce_core/system/juce_TargetPlatform.h>

#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

// The wrapper's headers define Component as a macro for their own use.
#undef Component
