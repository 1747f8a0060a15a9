# The files of refdata/ that the build, the demo and the tests read. A clone that lacks one stops
# here, naming it, rather than at a make rule or a skipped test later on.
set(VORN_REFDATA_FILES
  models/iasp91.tvel
  models/ak135.tvel
  regions/quadsidx.asc
  regions/nesect.asc
  regions/nwsect.asc
  regions/sesect.asc
  regions/swsect.asc
  regions/names.asc
  regions/seisrdef.asc
  regions/check-points.csv
  mseed/IU.COLA.00.LH.testdata-3channel-signal.mseed
  mseed/IU.COLA.00.LH.testdata-3channel-signal.samples.txt.gz
  mseed/BW.BGLD.__.EHE.D.2008.001.first_10_records.mseed
  mseed/NL.HGN.00.BHZ.test.mseed
  traveltimes/sample-rows.csv)
set(refdata_missing)
foreach(f ${VORN_REFDATA_FILES})
  if(NOT EXISTS ${VORN_REFDATA}/${f})
    list(APPEND refdata_missing ${VORN_REFDATA}/${f})
  endif()
endforeach()
if(refdata_missing)
  list(JOIN refdata_missing "\n  " missing_text)
  message(FATAL_ERROR "Reference data missing:\n  ${missing_text}\n"
          "These files belong in refdata/ of the source tree, as the repository has them "
          "(refdata/README.md says what each is); restore them with git checkout -- refdata.")
endif()
