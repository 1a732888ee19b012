include(cmake/OstrafenIrData.cmake)

# The plug-in: one static library with all of the plug-in's code and the JUCE modules it uses
# (target Ostrafen), wrapped into the VST3 bundle (target Ostrafen_VST3), the LV2 bundle (target
# Ostrafen_LV2) and the standalone application (target Ostrafen_Standalone). Tests, benchmarks and
# tools link the same static library.

file(GLOB OSTRAFEN_RESOURCE_FILES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/*.png"
    "${CMAKE_SOURCE_DIR}/resources/*.ttf")
juce_add_binary_data(OstrafenBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES ${OSTRAFEN_RESOURCE_FILES})

# The LV2 plug-in's URI, under the vendor's web address. Hosts store it in their sessions: it must
# never change.
set(OSTRAFEN_LV2_URI "https://quon-devices.example/plugins/ostrafen")

juce_add_plugin(Ostrafen
    PRODUCT_NAME "Ostrafen"
    VERSION 1.0.0
    COMPANY_NAME "quon devices"
    COMPANY_WEBSITE "https://quon-devices.example"
    COMPANY_EMAIL "support@quon-devices.example"
    DESCRIPTION "Convolution reverb"
    PLUGIN_MANUFACTURER_CODE QUON
    PLUGIN_CODE Ostf
    FORMATS VST3 LV2 Standalone
    LV2URI "${OSTRAFEN_LV2_URI}"
    VST3_CATEGORIES Fx Reverb
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The plug-in modules stay mapped once loaded (a host's dlclose leaves them in place): the threads
# every instance shares are owned by a pool that lives until the process ends (WorkerPool.h), so
# unloading its code and statics would leave those threads and the pool pointing into nothing,
# and a reload would start a second pool beside the first.
foreach(module Ostrafen_VST3 Ostrafen_LV2)
    target_link_options(${module} PRIVATE "-Wl,-z,nodelete")
endforeach()

# The plug-in's own code. Files under source/plugin/vst3 belong to the VST3 wrapper target only,
# those under source/plugin/standalone to the standalone application only.
file(GLOB_RECURSE OSTRAFEN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.S")
list(FILTER OSTRAFEN_SOURCES EXCLUDE REGEX "/source/plugin/(vst3|standalone)/")
target_sources(Ostrafen PRIVATE ${OSTRAFEN_SOURCES})

target_compile_definitions(Ostrafen PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    # The test harness and the render tool host the built bundle through the same library.
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    # The standalone application plays through ALSA or a running JACK server.
    JUCE_ALSA=1
    JUCE_JACK=1
    "kVstVersionString=\"VST 3.7.11\"")

target_include_directories(Ostrafen PUBLIC "${CMAKE_SOURCE_DIR}/source")
# Consumers of the static library need the JUCE module headers it was built with.
target_include_directories(Ostrafen INTERFACE $<TARGET_PROPERTY:Ostrafen,INCLUDE_DIRECTORIES>)

target_link_libraries(Ostrafen
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_audio_utils
    PUBLIC
        OstrafenBinaryData
        pffft
        PkgConfig::OSTRAFEN_CODEC_LIBS
        PkgConfig::OSTRAFEN_SOXR
        juce::juce_recommended_config_flags)

# The VST3 wrapper: JUCE's factory entry point is renamed so that ours (which adds the
# compatibility class) is the one the host sees; a version script keeps the exports to the three
# entry points.
file(GLOB OSTRAFEN_VST3_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/plugin/vst3/*.cpp")
target_sources(Ostrafen_VST3 PRIVATE ${OSTRAFEN_VST3_SOURCES})
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
    TARGET_DIRECTORY Ostrafen_VST3
    PROPERTIES COMPILE_DEFINITIONS "GetPluginFactory=juceGetPluginFactory")
target_link_options(Ostrafen_VST3 PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/source/plugin/vst3/exports.map")
set_property(TARGET Ostrafen_VST3 APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/source/plugin/vst3/exports.map")

# Where the built bundle lands; tests and the render tool load it from there.
set(OSTRAFEN_BUNDLE_PATH "${CMAKE_BINARY_DIR}/Ostrafen_artefacts/${CMAKE_BUILD_TYPE}/VST3/Ostrafen.vst3")

ostrafen_embed_ir_data(Ostrafen)

include(cmake/OstrafenLv2.cmake)
include(cmake/OstrafenStandalone.cmake)
