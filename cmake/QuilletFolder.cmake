# quillet_folder_library(<target> <alias> PUBLIC <libs...> PRIVATE <libs...>)
# A static library of every .cpp file directly in the calling folder. A folder with no
# sources yet becomes an interface library so that the tree still configures.
function(quillet_folder_library target alias)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_PUBLIC} ${L_PRIVATE})
  endif()
  add_library(${alias} ALIAS ${target})
endfunction()

# quillet_data_folder(<target> <pattern> <what>)
# Data files of the calling folder that match <pattern>, copied beside the program into the
# build folder's folder of the same name, kept up to date by the custom target <target>, and
# installed beside the installed program.
function(quillet_data_folder target pattern what)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  set(outputs)
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    set(out ${CMAKE_BINARY_DIR}/${folder}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${out}
      DEPENDS ${file}
      COMMENT "${what} ${name}")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  install(FILES ${files} DESTINATION ${QUILLET_INSTALL_DIR}/${folder})
endfunction()
