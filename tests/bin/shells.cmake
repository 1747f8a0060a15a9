# The script shells: Tcl scripts run through the built kelsh and kelwin, kelwin's (and the
# scripts that drive it) under an X server of their own (run-with-xvfb).
if(TARGET kelsh AND TARGET kelwin)
  # Test builds in which one package fails: a stand-in that the program links before the
  # real one.
  add_executable(kelsh_init_fails ${CMAKE_SOURCE_DIR}/src/bin/kelsh/kelsh.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh/kelsh_init_fails.cpp)
  target_include_directories(kelsh_init_fails PRIVATE ${CMAKE_SOURCE_DIR}/include ${EXPECT_INCLUDE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh)
  target_link_libraries(kelsh_init_fails PRIVATE shellmain bincommon utility ${EXPECT_LIBRARY})
  add_executable(kelwin_blt_fails ${CMAKE_SOURCE_DIR}/src/bin/kelwin/kelwin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelwin/blt_init_fails.cpp)
  target_include_directories(kelwin_blt_fails PRIVATE ${CMAKE_SOURCE_DIR}/include ${TK_INCLUDE_PATH}
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh)
  target_link_libraries(kelwin_blt_fails PRIVATE shellmain bincommon kelwingraph ${TK_LIBRARY})
  # The names of the commands each shell registers, from the lists it registers them from.
  add_executable(shell_command_names ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh/command_names.cpp)
  target_include_directories(shell_command_names PRIVATE ${CMAKE_SOURCE_DIR}/include ${TCL_INCLUDE_PATH}
    ${CMAKE_SOURCE_DIR}/src/bin/kelwin/graph)
  set_target_properties(kelsh_init_fails kelwin_blt_fails shell_command_names PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  set(shell_test_env
    "VORN=${VORN_ROOT};TZ=UTC;ELOG_SIGNALS=;VORN_SOURCE_DIR=${CMAKE_SOURCE_DIR};VORN_REFDATA=${VORN_REFDATA}"
    "KELSH=$<TARGET_FILE:kelsh>;KELWIN=$<TARGET_FILE:kelwin>"
    "KELSH_INIT_FAILS=$<TARGET_FILE:kelsh_init_fails>;KELWIN_BLT_FAILS=$<TARGET_FILE:kelwin_blt_fails>"
    "SHELL_COMMAND_NAMES=$<TARGET_FILE:shell_command_names>"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh/lsan.supp")
  set(kelsh_dir ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelsh)
  set(kelwin_dir ${CMAKE_CURRENT_SOURCE_DIR}/bin/kelwin)
  set(xvfb ${CMAKE_CURRENT_SOURCE_DIR}/run-with-xvfb)
  file(GLOB kelsh_tests CONFIGURE_DEPENDS ${kelsh_dir}/*_test.tcl)
  file(GLOB kelwin_tests CONFIGURE_DEPENDS ${kelwin_dir}/*_test.tcl)
  foreach(t ${kelsh_tests})
    get_filename_component(name ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" name ${name})
    add_test(NAME kelsh.${name} COMMAND $<TARGET_FILE:kelsh> ${t})
    set_tests_properties(kelsh.${name} PROPERTIES ENVIRONMENT "${shell_test_env}" TIMEOUT 120)
  endforeach()
  # kelwin runs its own tests; those that drive it through a terminal run in kelsh (Expect).
  foreach(t ${kelwin_tests})
    get_filename_component(name ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" name ${name})
    set(shell $<TARGET_FILE:kelwin>)
    if(name MATCHES "interactive")
      set(shell $<TARGET_FILE:kelsh>)
    endif()
    add_test(NAME kelwin.${name} COMMAND ${xvfb} ${shell} ${t})
    set_tests_properties(kelwin.${name} PROPERTIES ENVIRONMENT "${shell_test_env}" TIMEOUT 120)
  endforeach()
endif()
