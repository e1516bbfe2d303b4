# Installation: the application and orvo-render in bin, the plug-in bundles where
# hosts look for them, a desktop entry and icon; and the Debian package (cpack -G DEB).

option(ORVO_USER_INSTALL "Put the plug-ins in ~/.lv2 and ~/.vst3, where hosts look for a user's own plug-ins" OFF)

if(ORVO_USER_INSTALL)
    set(orvo_lv2_destination "$ENV{HOME}/.lv2")
    set(orvo_vst3_destination "$ENV{HOME}/.vst3")
else()
    # Not GNUInstallDirs' libdir: hosts search lib/lv2 and lib/vst3, never a multiarch folder.
    set(orvo_lv2_destination lib/lv2)
    set(orvo_vst3_destination lib/vst3)
endif()

install(PROGRAMS "$<TARGET_FILE:Orvo_Standalone>" DESTINATION bin RENAME orvo)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Orvo_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${orvo_lv2_destination}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Orvo_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${orvo_vst3_destination}" USE_SOURCE_PERMISSIONS)
install(FILES Resources/audio.tavrin.Orvo.desktop DESTINATION share/applications)
install(FILES Resources/orvo.svg DESTINATION share/icons/hicolor/scalable/apps RENAME audio.tavrin.Orvo.svg)
install(FILES Resources/copyright DESTINATION share/doc/orvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvo)
set(CPACK_PACKAGE_VENDOR tavrin)
set(CPACK_PACKAGE_CONTACT "tavrin <orvo@tavrin.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tavrin.audio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "six-band parametric equaliser for live audio")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvo is a transparent six-band parametric equaliser: a desktop application
for the sound card's input and output, LV2 and VST3 plug-ins for hosts, and
orvo-render, which runs the same equaliser over audio files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens these with dlopen, where dpkg-shlibdeps cannot see them: X11 for
# every window, JACK for the JACK audio driver, a font for every text.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
