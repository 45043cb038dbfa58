# The uninstall front end's scenario on the simulated machine (it runs under
# Wine too, with the other scenarios of tests/wine).
add_test(NAME e2e.uninstall_frontend
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/wine/run.sh
                 ${CMAKE_SOURCE_DIR}/tests/wine/uninstall_frontend.sh $<TARGET_FILE:fixwright>
                 $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>)
set_tests_properties(e2e.uninstall_frontend PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "FWUNIST_BIN=$<TARGET_FILE:fwunist>")

# A refused save is reported (it runs under Wine too).
add_test(NAME e2e.refused_write
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/wine/run.sh ${CMAKE_SOURCE_DIR}/tests/wine/refused_write.sh
                 $<TARGET_FILE:fixwright> $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>)
set_tests_properties(e2e.refused_write PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)

# The usage scenario once more with every program at hand, for --version.
add_test(NAME e2e.usage_every_program
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run.sh usage $<TARGET_FILE:fixwright>
                 $<TARGET_FILE:fwarc> $<TARGET_FILE:fwmachine>)
set_tests_properties(e2e.usage_every_program PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "FWCHECK_BIN=$<TARGET_FILE:fwcheck>;FWUNIST_BIN=$<TARGET_FILE:fwunist>")
