# Read by ctest after the lists of discovered tests. The tests below take the
# longest (they wait out the 20-second limit for a file, run hundreds of
# programs, or wait for each other); their cost, about their seconds here,
# starts them first and the longest first, so that on a first run, before
# ctest has timed anything, none of them is left to run alone at the end. A
# pattern that no longer matches only changes the order.
set(vt_long_tests
    "^LockedFileEndToEnd\\.FileStillHeld=20" "StaysUnavailable=20" "^FaultSweep\\.=20"
    "^DryRunPredictionEndToEnd\\.=20" "^KillTest\\.=15" "^FileUtilsDeathTest\\.OpenReadStream=8"
    "^TimelineBrowserEndToEnd\\.=6"
    "^Concurrency\\.TwoInstances=22" "^SupervisorEndToEnd\\.=22" "^Concurrency\\.=4"
    "^LockedFileEndToEnd\\.=3")
foreach(vt_list IN LISTS vt_test_lists)
  foreach(vt_test IN LISTS ${vt_list})
    foreach(vt_entry IN LISTS vt_long_tests)
      string(REGEX MATCH "^(.*)=([0-9]+)$" vt_pair "${vt_entry}")
      set(vt_pattern "${CMAKE_MATCH_1}")
      set(vt_cost "${CMAKE_MATCH_2}")
      if(vt_test MATCHES "${vt_pattern}")
        set_tests_properties("${vt_test}" PROPERTIES COST ${vt_cost})
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
