# A reduced build for sanitizer runs: the static library Ostrafen holds only the engine and the
# reverb with the three JUCE modules they use, so that an instrumented build stays quick. The
# engine and reverb tests link it exactly as they link the full library.
include(cmake/OstrafenIrData.cmake)

file(GLOB_RECURSE OSTRAFEN_DSP_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/engine/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/reverb/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/reverb/*.S")
add_library(Ostrafen STATIC ${OSTRAFEN_DSP_SOURCES})
ostrafen_embed_ir_data(Ostrafen)

target_compile_definitions(Ostrafen PUBLIC JUCE_STANDALONE_APPLICATION=1 JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0)
target_include_directories(Ostrafen PUBLIC "${CMAKE_SOURCE_DIR}/source")
target_include_directories(Ostrafen INTERFACE $<TARGET_PROPERTY:Ostrafen,INCLUDE_DIRECTORIES>)
target_compile_definitions(Ostrafen INTERFACE $<TARGET_PROPERTY:Ostrafen,COMPILE_DEFINITIONS>)
target_link_libraries(Ostrafen
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_audio_basics
    PUBLIC
        pffft
        PkgConfig::OSTRAFEN_SOXR
        juce::juce_recommended_config_flags)

set(OSTRAFEN_BUNDLE_PATH "")
