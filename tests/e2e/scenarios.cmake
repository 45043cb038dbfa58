# End-to-end scenarios: each is tests/e2e/scenarios/<name>.sh, run by run.sh
# against a fresh machine with the real binaries.
file(GLOB FW_E2E_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scenarios/*.sh)
foreach(script ${FW_E2E_SCENARIOS})
    get_filename_component(scenario ${script} NAME_WE)
    add_test(NAME e2e.${scenario}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${scenario} $<TARGET_FILE:fixwright>
                     $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>)
    set_tests_properties(e2e.${scenario} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
