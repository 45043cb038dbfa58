# The Wine tier: every end-to-end scenario (and the Wine scenarios of
# tests/wine) run on the Windows executables under Wine. Registered only when
# the MinGW build directories are given:
#   -DFW_WINE_BUILD_I686=<dir>    32-bit prefix, NT family and Windows 98
#   -DFW_WINE_BUILD_X86_64=<dir>  64-bit prefix, NT family
# Run with `ctest -L wine`; scripts/wine-test runs the same tier without CTest.
set(FW_WINE_BUILD_I686 "" CACHE PATH "MinGW i686 build directory for the Wine tier")
set(FW_WINE_BUILD_X86_64 "" CACHE PATH "MinGW x86_64 build directory for the Wine tier")

set(fw_wine_root ${CMAKE_SOURCE_DIR})
file(GLOB fw_wine_scenarios CONFIGURE_DEPENDS ${fw_wine_root}/tests/e2e/scenarios/*.sh
     ${fw_wine_root}/tests/wine/*.sh)
list(FILTER fw_wine_scenarios EXCLUDE REGEX "/tests/wine/(run|common)\\.sh$")

function(fw_wine_combo combo build arch loader family)
    if(NOT build)
        return()
    endif()
    set(prefix ${CMAKE_BINARY_DIR}/wine-prefixes/${combo})
    add_test(NAME wine.${combo}.prefix
             COMMAND ${fw_wine_root}/scripts/wine-prefix ${prefix} ${arch} ${family})
    set_tests_properties(wine.${combo}.prefix PROPERTIES LABELS wine FIXTURES_SETUP wine_${combo}
                                                         TIMEOUT 300)
    foreach(script ${fw_wine_scenarios})
        get_filename_component(name ${script} NAME_WE)
        add_test(NAME wine.${combo}.${name}
                 COMMAND bash ${fw_wine_root}/tests/wine/run.sh ${script} ${build}/src/cli/fixwright.exe
                         ${build}/tools/fwarc/fwarc.exe ${build}/tools/fwmachine/fwmachine.exe)
        set_tests_properties(
            wine.${combo}.${name}
            PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 600 FIXTURES_REQUIRED wine_${combo}
                       ENVIRONMENT
                       "FW_E2E_TARGET=wine;FW_WINE_TEMPLATE=${prefix};FW_WINE_LOADER=${loader};FWUNIST_BIN=${build}/tools/fwunist/fwunist.exe")
    endforeach()
endfunction()

fw_wine_combo(i686-nt "${FW_WINE_BUILD_I686}" win32 /usr/lib/wine/wine nt)
fw_wine_combo(i686-9x "${FW_WINE_BUILD_I686}" win32 /usr/lib/wine/wine 9x)
fw_wine_combo(x86_64-nt "${FW_WINE_BUILD_X86_64}" win64 /usr/lib/wine/wine64 nt)
fw_wine_combo(i686-wow64 "${FW_WINE_BUILD_I686}" win64 /usr/lib/wine/wine nt)
