# The install (cmake --install, make install): the product root the programs assume, with
# bin/ (the thirteen programs and the display daemon they start), lib/ (the two relocatable
# objects and the libraries that link them and the public headers), include/ and data/. The
# prefix is /opt/vorn unless one is given (--prefix, CMAKE_INSTALL_PREFIX); DESTDIR stages it.
set(VORN_INSTALLED_PROGRAMS kelwin kelsh sigview fenwave epimark repload catload phaselink ttbuild
    flatview packrows parmlist wavsynth velsord)
set(VORN_INSTALLED_LIBRARIES utility coords seismic db trace events scripting zid gpltoolkit
    gatherplot gatherplot_plotink plotink_contour qpbinf fwgather fwnumerics)
foreach(t ${VORN_INSTALLED_PROGRAMS})
  install(TARGETS ${t} RUNTIME DESTINATION bin)
endforeach()
foreach(t ${VORN_INSTALLED_LIBRARIES})
  if(TARGET ${t})
    get_target_property(kind ${t} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      install(TARGETS ${t} ARCHIVE DESTINATION lib)
    endif()
  endif()
endforeach()
install(FILES ${VORN_OBJECT_plotink} ${VORN_OBJECT_solidscene} DESTINATION lib)
install(FILES ${VORN_PUBLIC_HEADERS} DESTINATION include)
install(DIRECTORY ${VORN_ROOT}/data/ DESTINATION data)
