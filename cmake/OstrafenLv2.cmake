# The LV2 bundle (target Ostrafen_LV2): the framework writes its manifest.ttl, dsp.ttl and ui.ttl
# after the link; our ostrafen-lv2-ttl then rewrites the IR Index entry of dsp.ttl so that its
# scale points carry the parameter's own values (1 ... 6) and the venue names.
set(OSTRAFEN_LV2_BUNDLE_PATH "${CMAKE_BINARY_DIR}/Ostrafen_artefacts/${CMAKE_BUILD_TYPE}/LV2/Ostrafen.lv2")

# Debian's framework package defines the URI as the plug-in's name in every wrapper file unless
# it is defined before its settings check, which comes before the generated definition: so the
# URI is defined here for each wrapper target as well.
foreach(wrapper Ostrafen_VST3 Ostrafen_LV2 Ostrafen_Standalone)
    target_compile_definitions(${wrapper} PRIVATE "JucePlugin_LV2URI=\"${OSTRAFEN_LV2_URI}\"")
endforeach()

# Only the two entry points leave the library, so that no other plug-in or host library can take
# the place of our FFT or framework code (the VST3 bundle does the same).
target_link_options(Ostrafen_LV2 PRIVATE "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/OstrafenLv2Exports.map")
set_property(TARGET Ostrafen_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/OstrafenLv2Exports.map")

add_dependencies(Ostrafen_LV2 ostrafen-lv2-ttl)
add_custom_command(TARGET Ostrafen_LV2 POST_BUILD
    COMMAND ostrafen-lv2-ttl "${OSTRAFEN_LV2_BUNDLE_PATH}/dsp.ttl"
    VERBATIM)
# A changed rewriting tool must run again: relink the bundle (which reruns both steps) then.
set_property(TARGET Ostrafen_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_BINARY_DIR}/tools/lv2-ttl/ostrafen-lv2-ttl")
