# Helpers that every CMakeLists of the project uses.
#
# Subsystem libraries are OBJECT libraries: every object file of a library
# reaches every program that links it, so objects that only register
# themselves from static initialisers (entity types, shader options, AI
# activities) are never dropped by the linker, and libraries that call each
# other (server and AI, client and GUI) need no link-order tricks.
# bm2_link() links a target with the whole closure of the libraries it names.

set(BM2_SRC_DIR ${PROJECT_SOURCE_DIR}/src)
target_include_directories(bm2_project_flags INTERFACE ${BM2_SRC_DIR})

# bm2_library(<name> SOURCES <files...> [DEPS <bm2 libs...>] [LIBS <external targets...>])
function(bm2_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PUBLIC bm2_project_flags ${A_LIBS} Threads::Threads)
  set_property(GLOBAL PROPERTY BM2_DEPS_${name} "${A_DEPS}")
  set_property(GLOBAL APPEND PROPERTY BM2_ALL_LIBS ${name})
endfunction()

# Adds sources to a library declared elsewhere (folders that share a library).
function(bm2_library_sources name)
  target_sources(${name} PRIVATE ${ARGN})
endfunction()

function(_bm2_closure out)
  set(todo ${ARGN})
  set(done "")
  while(todo)
    list(POP_FRONT todo lib)
    if(lib IN_LIST done)
      continue()
    endif()
    list(APPEND done ${lib})
    get_property(deps GLOBAL PROPERTY BM2_DEPS_${lib})
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# bm2_link(<target> <bm2 libs...>): links the libraries and all they need.
# Deferred to the end of configuration so libraries declared later count.
function(bm2_link target)
  set_property(TARGET ${target} APPEND PROPERTY BM2_LINK_REQUEST ${ARGN})
  # Arguments of a deferred call are expanded late: bake the name in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _bm2_link_now [[${target}]])")
endfunction()

function(_bm2_link_now target)
  get_property(req TARGET ${target} PROPERTY BM2_LINK_REQUEST)
  get_property(linked TARGET ${target} PROPERTY BM2_LINK_DONE)
  if(linked)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY BM2_LINK_DONE TRUE)
  _bm2_closure(all ${req})
  target_link_libraries(${target} PRIVATE ${all})
endfunction()

# bm2_executable(<name> SOURCES <files...> LIBS <bm2 libs...>)
function(bm2_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE bm2_project_flags)
  bm2_link(${name} ${A_LIBS})
endfunction()
