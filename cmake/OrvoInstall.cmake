# Installation: the application and orvo-render in bin, the plug-in bundles where
# hosts look for them, a desktop entry and icon, the manual pages; and the Debian
# package (cpack -G DEB, which scripts/package makes and lintian checks).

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

# The manual pages, made by help2man from the programs' own --help, so that
# they say what the programs do; and the package's change log. Both are
# compressed as Debian wants them (gzip -9n: no name, no time).
find_program(ORVO_HELP2MAN help2man)
if(ORVO_HELP2MAN)
    set(orvo_man "${CMAKE_BINARY_DIR}/man")
    function(orvo_manual_page program target summary)
        add_custom_command(OUTPUT "${orvo_man}/${program}.1.gz"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${orvo_man}"
            # The page is named after the file help2man runs.
            COMMAND "${CMAKE_COMMAND}" -E create_symlink "$<TARGET_FILE:${target}>" "${orvo_man}/${program}"
            COMMAND "${ORVO_HELP2MAN}" --no-info "--version-string=${PROJECT_VERSION}" "--name=${summary}"
                    "--output=${orvo_man}/${program}.1" "${orvo_man}/${program}"
            COMMAND gzip -9nf "${orvo_man}/${program}.1"
            DEPENDS ${target}
            VERBATIM)
        install(FILES "${orvo_man}/${program}.1.gz" DESTINATION share/man/man1)
    endfunction()
    orvo_manual_page(orvo Orvo_Standalone "six-band parametric equaliser for live audio")
    orvo_manual_page(orvo-render orvo-render "runs Orvo's equaliser over audio files")
    add_custom_target(OrvoManualPages ALL DEPENDS "${orvo_man}/orvo.1.gz" "${orvo_man}/orvo-render.1.gz")
else()
    message(STATUS "help2man not found: no manual pages (scripts/setup installs it)")
endif()

add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/changelog.gz"
    COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/Resources/changelog" > "${CMAKE_BINARY_DIR}/changelog.gz"
    DEPENDS Resources/changelog)
add_custom_target(OrvoChangelog ALL DEPENDS "${CMAKE_BINARY_DIR}/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/changelog.gz" DESTINATION share/doc/orvo)

# The package's binaries stripped as Debian's dh_strip strips them (cpack
# installs with --strip, which reaches install(TARGETS) alone).
install(CODE "set(orvo_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE orvo_stripped "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/lv2/Orvo.lv2/*.so"
                                        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/vst3/Orvo.vst3/*.so")
        foreach(library IN LISTS orvo_stripped)
            execute_process(COMMAND "${orvo_strip}" --remove-section=.comment --remove-section=.note --strip-unneeded "${library}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
        foreach(program orvo orvo-render)
            execute_process(COMMAND "${orvo_strip}" --remove-section=.comment --remove-section=.note
                                    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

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
