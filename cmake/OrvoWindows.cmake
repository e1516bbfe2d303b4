# Windows build, cross-compiled with MinGW-w64 (cmake/MinGWw64Toolchain.cmake):
# everything is linked statically, so Orvo.exe needs only the system's DLLs.

set(ORVO_MINGW_DEPS "" CACHE STRING "Install prefixes of the static libpng and libjpeg built for MinGW-w64")
list(APPEND CMAKE_FIND_ROOT_PATH ${ORVO_MINGW_DEPS})

# Static archives only: an import library would tie Orvo.exe to a DLL such as zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(orvo_pkgconfig_dirs ${CMAKE_FIND_ROOT_PATH})
list(TRANSFORM orvo_pkgconfig_dirs APPEND /lib/pkgconfig)
string(JOIN : orvo_pkgconfig_path ${orvo_pkgconfig_dirs})
set(ENV{PKG_CONFIG_LIBDIR} "${orvo_pkgconfig_path}")

add_link_options(-static -static-libgcc -static-libstdc++)

# The Windows-only part of the application's executable: its version information.
function(orvo_configure_windows target)
    # JUCE's generated resource file leaves the numeric product version at
    # 0.0.0.0, so this one is built in its place.
    get_target_property(orvo_company ${target} JUCE_COMPANY_NAME)
    get_target_property(orvo_product ${target} JUCE_PRODUCT_NAME)
    get_target_property(orvo_version ${target} JUCE_VERSION)
    string(REPLACE "." "," orvo_numeric_version "${orvo_version},0")
    set(version_rc "${CMAKE_CURRENT_BINARY_DIR}/OrvoVersion.rc")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvoVersion.rc.in" "${version_rc}" @ONLY)

    get_target_property(juce_library_code ${target} JUCE_GENERATED_SOURCES_DIRECTORY)
    set_source_files_properties("${juce_library_code}/resources.rc" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources(${target}_Standalone PRIVATE "${version_rc}")
endfunction()

# The release files of the Windows build, beside it: the installer (Debian's
# NSIS, a 64-bit installer) and a zip of the same files for machines where
# nothing may be installed. Called once the product's targets exist.
function(orvo_add_windows_installer)
    find_program(ORVO_MAKENSIS makensis REQUIRED)
    set(exe "$<TARGET_FILE:Orvo_Standalone>")
    set(vst3_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Orvo_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    set(vst3 "${vst3_bundle}/Contents/x86_64-win/Orvo.vst3")
    set(name "Orvo-${PROJECT_VERSION}-windows-x64")
    set(license /usr/share/common-licenses/GPL-3)

    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${name}-setup.exe"
        COMMAND "${ORVO_MAKENSIS}" -V2 "-DVERSION=${PROJECT_VERSION}" "-DEXE=${exe}" "-DVST3=${vst3}" "-DLICENSE=${license}"
                "-DOUTFILE=${CMAKE_BINARY_DIR}/${name}-setup.exe" "${PROJECT_SOURCE_DIR}/Resources/windows/Orvo.nsi"
        DEPENDS Orvo_Standalone Orvo_VST3 "${PROJECT_SOURCE_DIR}/Resources/windows/Orvo.nsi"
        VERBATIM)

    set(zip_folder "${CMAKE_BINARY_DIR}/zip/Orvo")
    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${name}.zip"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${CMAKE_BINARY_DIR}/zip"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${zip_folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${exe}" "${zip_folder}/Orvo.exe"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${vst3_bundle}" "${zip_folder}/Orvo.vst3"
        COMMAND "${CMAKE_COMMAND}" -E copy "${license}" "${zip_folder}/LICENSE.txt"
        COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_BINARY_DIR}/zip" "${CMAKE_COMMAND}" -E tar cf "${CMAKE_BINARY_DIR}/${name}.zip" --format=zip Orvo
        DEPENDS Orvo_Standalone Orvo_VST3
        VERBATIM)

    add_custom_target(OrvoWindowsRelease ALL DEPENDS "${CMAKE_BINARY_DIR}/${name}-setup.exe" "${CMAKE_BINARY_DIR}/${name}.zip")
endfunction()
