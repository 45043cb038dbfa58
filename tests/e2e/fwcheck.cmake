# fwcheck's scenarios: tests/e2e/fwcheck/<name>.sh, run by fwcheck/run.sh
# against a fresh simulated machine with the four programs.
file(GLOB FW_FWCHECK_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fwcheck/*.sh)
list(REMOVE_ITEM FW_FWCHECK_SCENARIOS ${CMAKE_CURRENT_SOURCE_DIR}/fwcheck/run.sh
     ${CMAKE_CURRENT_SOURCE_DIR}/fwcheck/lib.sh)
foreach(script ${FW_FWCHECK_SCENARIOS})
    get_filename_component(scenario ${script} NAME_WE)
    add_test(NAME e2e.fwcheck.${scenario}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fwcheck/run.sh ${scenario}
                     $<TARGET_FILE:fixwright> $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>
                     $<TARGET_FILE:fwcheck>)
    set_tests_properties(e2e.fwcheck.${scenario} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
    if(FW_SANITIZE)
        set_tests_properties(e2e.fwcheck.${scenario} PROPERTIES ENVIRONMENT FW_E2E_SANITIZED=1)
    endif()
endforeach()
