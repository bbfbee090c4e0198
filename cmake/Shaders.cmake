# kestrune_compile_shaders(TARGET DIR)
# Compiles every GLSL shader of DIR (*.vert, *.frag) with glslc into SPIR-V
# words written as a C initialiser list, DIR/name.ext -> name.ext.inc in a
# generated folder that TARGET sees: `static const std::uint32_t words[] = {
# #include "name.ext.inc" };` embeds the shader, so no binary is checked in.
find_program(KESTRUNE_GLSLC glslc REQUIRED)

function(kestrune_compile_shaders target dir)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/shaders/${target}")
  file(MAKE_DIRECTORY "${out_dir}")
  file(GLOB shaders CONFIGURE_DEPENDS "${dir}/*.vert" "${dir}/*.frag")
  set(outputs "")
  foreach(shader IN LISTS shaders)
    get_filename_component(name "${shader}" NAME)
    set(output "${out_dir}/${name}.inc")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${KESTRUNE_GLSLC}" --target-env=vulkan1.1 -O -mfmt=c -o "${output}" "${shader}"
      DEPENDS "${shader}"
      COMMENT "glslc ${name}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
