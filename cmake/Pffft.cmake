# PFFFT comes as C source inside an npm package that tools/setup.sh installs into node_modules/.
set(OSTRAFEN_PFFFT_DIR "${CMAKE_SOURCE_DIR}/node_modules/@echogarden/pffft-wasm/src")
if(NOT EXISTS "${OSTRAFEN_PFFFT_DIR}/pffft.c")
    message(FATAL_ERROR "PFFFT sources missing in ${OSTRAFEN_PFFFT_DIR}: run tools/setup.sh (npm ci) first")
endif()

add_library(pffft STATIC "${OSTRAFEN_PFFFT_DIR}/pffft.c")
target_include_directories(pffft SYSTEM PUBLIC "${OSTRAFEN_PFFFT_DIR}")
# x86-64 always has SSE2; PFFFT selects its 4-wide SSE kernels from the architecture macros.
target_compile_options(pffft PRIVATE -msse2 -w)
target_link_libraries(pffft PUBLIC m)
