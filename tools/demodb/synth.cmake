# Writes the demo's synthetic waveforms with wavsynth: cmake -DWAVSYNTH=program -DROOT=product
# root -DARGS=synth.args -DOUT=directory -P synth.cmake. OUT is made anew: the database
# OUT/wavsynth (css3.0) with the rows, and the files they name.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/wavsynth "css3.0\n\n")
file(STRINGS ${ARGS} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  separate_arguments(args UNIX_COMMAND "${line}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env VORN=${ROOT} ${WAVSYNTH} ${args} ${OUT}/wavsynth
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${OUT})
    message(FATAL_ERROR "wavsynth ${line}: ${err}")
  endif()
endforeach()
