# The built-in IRs are pulled into the library by .incbin; the assembler finds them on its
# include path, and editing a file rebuilds the object.
function(ostrafen_embed_ir_data target)
    file(GLOB ir_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/ir/*.f32")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/source/reverb/IrCatalogueData.S" TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "-Wa,-I${CMAKE_SOURCE_DIR}/resources/ir" OBJECT_DEPENDS "${ir_files}")
endfunction()
