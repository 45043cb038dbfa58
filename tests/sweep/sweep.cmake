# The removal sweeps (tests/sweep/sweep.sh), a fixed sample of each for the
# test run: a removal made to fail, crash, die or race at moments spread over
# every call it makes, each run judged against the states before and after.
# scripts/sweep runs them whole.
#
# A sweep that still finds faults carries the label "pending", which the
# test presets leave out; run it with
#   ctest --test-dir build/native -L sweep
# Only an optimised build without sanitizers runs them: a sweep is hundreds
# of removals.
if(FW_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    return()
endif()

# mode|sample (counts per call, moments or trials)|labels, comma-separated
set(fw_sweeps
    "fault|4|sweep"
    "crash|2|sweep"
    "recovery|1|sweep"
    "persistent|2|sweep"
    "kill|12|sweep"
    "concurrent|3|sweep")
foreach(row ${fw_sweeps})
    string(REGEX REPLACE "[|,]" ";" fields "${row}")
    list(GET fields 0 mode)
    list(GET fields 1 sample)
    list(SUBLIST fields 2 -1 labels)
    add_test(NAME sweep.${mode}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/sweep/sweep.sh --mode ${mode} --sample ${sample}
                     --jobs 2 $<TARGET_FILE:fixwright> $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>)
    set_tests_properties(sweep.${mode} PROPERTIES LABELS "${labels}" PROCESSORS 2 TIMEOUT 900)
endforeach()
