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

# mode|product|sample (counts per call, moments or trials)|labels,
# comma-separated; product 2 (tests/sweep/product2.sh) runs a smaller sample
# of every mode as well. rollback: a second fault during the rollback;
# recoveryfault: a fault during the recovery of a dead removal; oom: the N-th
# allocation fails.
set(fw_sweeps
    "fault|1|4|sweep"
    "crash|1|2|sweep"
    "recovery|1|1|sweep"
    "persistent|1|2|sweep,pending"
    "rollback|1|1|sweep,pending"
    "recoveryfault|1|1|sweep,pending"
    "oom|1|12|sweep"
    "kill|1|12|sweep"
    "concurrent|1|3|sweep"
    "fault|2|2|sweep"
    "crash|2|1|sweep"
    "recovery|2|1|sweep"
    "persistent|2|1|sweep,pending"
    "rollback|2|1|sweep,pending"
    "recoveryfault|2|1|sweep,pending"
    "oom|2|6|sweep"
    "kill|2|6|sweep"
    "concurrent|2|2|sweep")
foreach(row ${fw_sweeps})
    string(REGEX REPLACE "[|,]" ";" fields "${row}")
    list(GET fields 0 mode)
    list(GET fields 1 product)
    list(GET fields 2 sample)
    list(SUBLIST fields 3 -1 labels)
    set(name sweep.${mode})
    if(NOT product STREQUAL "1")
        set(name sweep.${mode}.product${product})
    endif()
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/sweep/sweep.sh --mode ${mode} --product ${product}
                     --sample ${sample} --jobs 2 $<TARGET_FILE:fixwright> $<TARGET_FILE:fwarc>
                     $<TARGET_FILE:fwmachine>)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" PROCESSORS 2 TIMEOUT 900)
endforeach()
