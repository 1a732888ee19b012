# The standalone application (target Ostrafen_Standalone, installed as ostrafen): the framework's
# standalone client with our application object and window (source/plugin/standalone), playing
# through ALSA or JACK. The framework loads the JACK library at run time.
target_sources(Ostrafen_Standalone PRIVATE
    "${CMAKE_SOURCE_DIR}/source/plugin/standalone/OstrafenStandaloneApp.cpp"
    "${CMAKE_SOURCE_DIR}/source/plugin/standalone/OstrafenQuitSignals.cpp"
    "${CMAKE_SOURCE_DIR}/source/plugin/standalone/OstrafenAudioSettings.cpp"
    "${CMAKE_SOURCE_DIR}/source/plugin/standalone/OstrafenJackMessages.cpp"
    "${CMAKE_SOURCE_DIR}/source/plugin/standalone/OstrafenStandaloneWindow.cpp")
target_compile_definitions(Ostrafen_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
set(OSTRAFEN_STANDALONE_PATH "${CMAKE_BINARY_DIR}/Ostrafen_artefacts/${CMAKE_BUILD_TYPE}/Standalone/Ostrafen")
