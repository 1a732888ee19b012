# Warnings as errors for the project's own C++ code, and only for it (with OSTRAFEN_SANITIZER=address
# also the undefined-behaviour checks, OSTRAFEN_OWN_CODE_SANITIZER_FLAGS): the framework's module
# sources (compiled into our targets), PFFFT and generated files keep their own flags. Set per
# source file, since a JUCE target compiles its module sources beside ours. The framework's and the
# SDK's headers are read as system headers there, so that their own warnings do not count as ours.
set(OSTRAFEN_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-align
    -Woverloaded-virtual -Wreorder -Wredundant-decls -Wunreachable-code -Werror)

set(OSTRAFEN_FRAMEWORK_AS_SYSTEM)
foreach(dir "" /juce_audio_processors/format_types/VST3_SDK /juce_audio_processors/format_types/LV2_SDK/lv2)
    list(APPEND OSTRAFEN_FRAMEWORK_AS_SYSTEM -isystem "${JUCE_MODULES_DIR}${dir}")
endforeach()

function(ostrafen_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        ostrafen_collect_targets("${sub}" sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call last in the top-level list, once every target exists.
function(ostrafen_apply_own_code_flags)
    ostrafen_collect_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        if(NOT sources)
            continue()
        endif()
        set(own)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")  # generator expressions: framework sources
                continue()
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
            if(path MATCHES "\\.cpp$" AND path MATCHES "^${CMAKE_SOURCE_DIR}/(source|tests|tools|benchmarks)/")
                list(APPEND own "${path}")
            endif()
        endforeach()
        if(own)
            set_source_files_properties(${own} TARGET_DIRECTORY ${target}
                PROPERTIES COMPILE_OPTIONS "${OSTRAFEN_WARNING_FLAGS};${OSTRAFEN_OWN_CODE_SANITIZER_FLAGS};${OSTRAFEN_FRAMEWORK_AS_SYSTEM}")
        endif()
    endforeach()
endfunction()
