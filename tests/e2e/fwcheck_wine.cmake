# fwcheck's scenarios under Wine, on the prefixes the Wine tier boots
# (wine.cmake): fwcheck.exe on the same product, the same plan. The NT
# family only: the scenarios start the product as a service. Registered
# only when the MinGW build directories are given (-DFW_WINE_BUILD_I686,
# -DFW_WINE_BUILD_X86_64); run with `ctest -L wine`.
function(fw_fwcheck_wine combo build loader)
    if(NOT build)
        return()
    endif()
    foreach(script ${FW_FWCHECK_SCENARIOS})
        get_filename_component(scenario ${script} NAME_WE)
        add_test(NAME wine.${combo}.fwcheck.${scenario}
                 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fwcheck/run.sh ${scenario}
                         ${build}/src/cli/fixwright.exe ${build}/tools/fwarc/fwarc.exe
                         ${build}/tools/fwmachine/fwmachine.exe ${build}/tools/fwcheck/fwcheck.exe)
        set_tests_properties(
            wine.${combo}.fwcheck.${scenario}
            PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 600 FIXTURES_REQUIRED wine_${combo}
                       ENVIRONMENT
                       "FW_E2E_TARGET=wine;FW_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-prefixes/${combo};FW_WINE_LOADER=${loader}")
    endforeach()
endfunction()

fw_fwcheck_wine(i686-nt "${FW_WINE_BUILD_I686}" /usr/lib/wine/wine)
fw_fwcheck_wine(x86_64-nt "${FW_WINE_BUILD_X86_64}" /usr/lib/wine/wine64)
