# The scenarios whose runs have threads at work (the decoding workers, the
# console handler's thread, the service stand-in's control thread, a close
# event's limit), labelled `threads`: the ThreadSanitizer tier runs them
# beside the unit tests (`ctest --preset tsan`).
set(FW_E2E_THREADED interrupt interrupt_restart status_unreadable cannot_stop
    restart_after_failure workers_same remove_all reboot_notice concurrent_removals)
foreach(scenario ${FW_E2E_THREADED})
    if(TEST e2e.${scenario})
        set_property(TEST e2e.${scenario} APPEND PROPERTY LABELS threads)
    endif()
endforeach()

# The tsan test preset writes every report, of any process (a service the
# scenarios start included), under reports/: scripts/test fails on any.
if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/reports)
endif()
