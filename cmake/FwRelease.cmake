# The programs of the release and what each carries on Windows.
#
# fw_windows_program(TARGET DESCRIPTION): a version resource (product name,
# file version = the project's version) and an application manifest
# (asInvoker unless the target's FW_EXECUTION_LEVEL says otherwise, the
# supported systems), and the import replacements of
# src/platform/windows/semaphore.cpp, linked as objects.
function(fw_windows_program target description)
    set(FW_RC_PROGRAM ${target})
    set(FW_RC_DESCRIPTION "${description}")
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
        set(FW_RC_ARCH amd64)
    else()
        set(FW_RC_ARCH x86)
    endif()
    set(dir ${CMAKE_BINARY_DIR}/resources/${target})
    set(FW_RC_MANIFEST ${dir}/${target}.manifest)
    # A program may ask for another level with its FW_EXECUTION_LEVEL property.
    get_target_property(FW_RC_LEVEL ${target} FW_EXECUTION_LEVEL)
    if(NOT FW_RC_LEVEL)
        set(FW_RC_LEVEL asInvoker)
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/app.manifest.in ${FW_RC_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${dir}/${target}.rc @ONLY)
    set_property(SOURCE ${dir}/${target}.rc TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${FW_RC_MANIFEST})
    target_sources(${target} PRIVATE ${dir}/${target}.rc $<TARGET_OBJECTS:fw_platform_imports>)
endfunction()
