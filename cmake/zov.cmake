# zov_library(NAME DIR DEPS...): a static library made of every .cpp in DIR, relative to the calling
# CMakeLists (files may be added without editing CMake).
function(zov_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  if(NOT srcs)
    set(srcs "${CMAKE_BINARY_DIR}/generated/empty.cpp")
    file(WRITE "${srcs}" "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# zov_embed_text(OUT_CPP SYMBOL FILE): a source defining `extern const std::string_view SYMBOL` with FILE's bytes.
function(zov_embed_text out symbol file)
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed.cmake" VERBATIM)
endfunction()
