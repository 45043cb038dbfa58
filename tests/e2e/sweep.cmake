# The removal sweeps live in tests/sweep.
include(${CMAKE_SOURCE_DIR}/tests/sweep/sweep.cmake)
