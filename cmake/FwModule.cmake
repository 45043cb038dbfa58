# fw_module(NAME DIR DEPS...): a static library of every .cpp in DIR (an
# empty interface library while the folder holds none yet).
function(fw_module name dir)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARGN})
        # The modules call one another in a cycle (journal, winsys, removal,
        # archive): the linker must see the cycle more than twice, or which
        # objects it pulls decides whether a program links.
        set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
        target_include_directories(${name} PUBLIC ${FW_SRC})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARGN})
        target_include_directories(${name} INTERFACE ${FW_SRC})
    endif()
endfunction()
