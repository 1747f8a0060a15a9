# vorn_library(name DIR dir [DEPS libs...]): a static library of every source in dir
# (not its subdirectories), with the public headers and its own directory on the include path.
# dir/include/, when there is one, holds the C++ headers the library publishes to the suite's
# other libraries: whatever links the library sees them (and never the rest of dir).
function(vorn_library name)
  cmake_parse_arguments(V "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${V_DIR}/*.cpp ${V_DIR}/*.c)
  # Globbed so that a new include/ takes effect at the next build.
  file(GLOB published CONFIGURE_DEPENDS ${V_DIR}/include/*)
  if(published)
    set(published ${V_DIR}/include)
  endif()
  if(NOT srcs)
    # A library whose sources are still to come links as nothing.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/include ${published})
    target_link_libraries(${name} INTERFACE ${V_DEPS})
    set_target_properties(${name} PROPERTIES VORN_DIR ${V_DIR} VORN_KIND library)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES VORN_DIR ${V_DIR} VORN_KIND library)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include ${published} PRIVATE ${V_DIR})
  target_link_libraries(${name} PUBLIC ${V_DEPS})
  # The default build's libraries get the benchmarks' optimisation (debug info stays), so the
  # programs and the demo run as fast as the published figures. Comes after the -O2 of the
  # build type, so it wins.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O3>)
endfunction()

# vorn_reach_internals(target libs...): puts the directories of those of the libraries that
# vorn_library made on target's include path, so that a benchmark or fuzz target includes a
# library's internal headers as the library's own tests do ("db_internal.hpp").
function(vorn_reach_internals target)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      get_target_property(dir ${lib} VORN_DIR)
      if(dir)
        target_include_directories(${target} PRIVATE ${dir})
      endif()
    endif()
  endforeach()
endfunction()

# vorn_program(name DIR dir [DEPS libs...]): a program staged into the product root's bin/.
function(vorn_program name)
  cmake_parse_arguments(V "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${V_DIR}/*.cpp ${V_DIR}/*.c)
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES VORN_DIR ${V_DIR} VORN_KIND program)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${V_DIR})
  target_link_libraries(${name} PRIVATE ${V_DEPS})
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O3>)
endfunction()

# vorn_tests(dir LIBS libs...): one test program per *_test.cpp in dir, each test run in its
# own process (global state such as the error log must not leak between tests).
function(vorn_tests dir)
  cmake_parse_arguments(V "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" base ${base})
    set(exe test_${base})
    add_executable(${exe} ${t})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Tests may reach the internal headers of the library directory they mirror.
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests ${dir}
                               ${CMAKE_SOURCE_DIR}/src/${rel})
    target_link_libraries(${exe} PRIVATE ${V_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
    target_compile_definitions(${exe} PRIVATE
      VORN_TEST_ROOT="${VORN_ROOT}"
      VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VORN_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
      VORN_REFDATA="${VORN_REFDATA}")
    add_dependencies(${exe} stage_data)
    # Parameterised cases go by their names alone: the value's dump (an object's bytes, an
    # address among them) would make the name long and change from build to build.
    gtest_discover_tests(${exe}
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VORN=${VORN_ROOT};ELOG_SIGNALS=;TZ=UTC" TIMEOUT 300)
  endforeach()
endfunction()

# vorn_object(name DIR dir [OBJECTS objlibs...] [DEPS libs...]): a relocatable object
# <root>/lib/<name>.o (ld -r) of every source in dir and of the object libraries named, for
# other programs to link with DEPS. The target <name> builds it; VORN_OBJECT_<name> is its path.
function(vorn_object name)
  cmake_parse_arguments(V "" "DIR" "OBJECTS;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${V_DIR}/*.cpp ${V_DIR}/*.c)
  add_library(${name}_parts OBJECT ${srcs})
  target_include_directories(${name}_parts PRIVATE ${CMAKE_SOURCE_DIR}/include ${V_DIR})
  target_link_libraries(${name}_parts PRIVATE ${V_DEPS})
  target_compile_options(${name}_parts PRIVATE $<$<CONFIG:RelWithDebInfo>:-O3>)
  set(objs $<TARGET_OBJECTS:${name}_parts>)
  foreach(o ${V_OBJECTS})
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  set(out ${VORN_ROOT}/lib/${name}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_LINKER} -r -o ${out} ${objs}
    DEPENDS ${name}_parts ${V_OBJECTS} ${objs}
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Relocatable object ${name}.o")
  add_custom_target(${name} ALL DEPENDS ${out})
  set_target_properties(${name} PROPERTIES VORN_DIR ${V_DIR} VORN_KIND object)
  set(VORN_OBJECT_${name} ${out} CACHE INTERNAL "relocatable object ${name}")
endfunction()

# vorn_link_object(target name DEPS libs...): links the relocatable object <name> and the
# libraries it needs into target.
function(vorn_link_object target name)
  cmake_parse_arguments(V "" "" "DEPS" ${ARGN})
  add_dependencies(${target} ${name})
  target_link_libraries(${target} PRIVATE ${VORN_OBJECT_${name}} ${V_DEPS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VORN_OBJECT_${name}})
endfunction()

# vorn_check_header_names(): stops the configure when two headers of the tree share a file
# name. Headers are included by name alone, so of two such files an include takes whichever
# directory comes first on the target's include path, silently.
function(vorn_check_header_names)
  set(patterns)
  foreach(top include src tests bench tools)
    foreach(suffix h hpp inc)
      list(APPEND patterns ${CMAKE_SOURCE_DIR}/${top}/*.${suffix})
    endforeach()
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${patterns})
  list(SORT headers)
  foreach(h ${headers})
    get_filename_component(name ${h} NAME)
    if(DEFINED seen_${name})
      message(FATAL_ERROR "Two headers are named ${name}: ${seen_${name}} and ${h}. An include by "
                          "name takes whichever comes first on the include path; rename one.")
    endif()
    set(seen_${name} ${h})
  endforeach()
endfunction()

# vorn_write_targets(file): every target of the build, one line each: name, folder (the one
# vorn_library, vorn_program or vorn_object was given, else the folder of its CMakeLists.txt)
# and kind (library, program or object for those three, else -), tab-separated. The README's
# test checks its table of the tree against it.
function(vorn_write_targets file)
  set(lines "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(sub DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(dir ${t} VORN_DIR)
      if(NOT dir)
        get_target_property(dir ${t} SOURCE_DIR)
      endif()
      get_target_property(kind ${t} VORN_KIND)
      if(NOT kind)
        set(kind -)
      endif()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
      string(APPEND lines "${t}\t${rel}\t${kind}\n")
    endforeach()
  endwhile()
  file(WRITE ${file}.new "${lines}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()
