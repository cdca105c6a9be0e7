# Every tests/*_test.cpp is one GoogleTest program, linked against both
# libraries and the process-running support code.
find_package(GTest REQUIRED)
include(GoogleTest)
# MPFR, the reference of the decimal logarithm's checks (tests only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr)

file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(test_support STATIC ${TEST_SUPPORT_SOURCES})
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(test_support PUBLIC run GTest::gtest)
# The same program with every accelerator off, for the suite's second pass.
add_executable(depconv_without_accelerators ${PROJECT_SOURCE_DIR}/src/depconv_main.cpp)
target_link_libraries(depconv_without_accelerators PRIVATE run programs)
target_compile_definitions(depconv_without_accelerators PRIVATE DEPCONV_WITHOUT_ACCELERATORS)

target_compile_definitions(test_support PUBLIC
  DEPCONV_BINARY="$<TARGET_FILE:depconv>"
  DEPCONV_BINARY_WITHOUT_ACCELERATORS="$<TARGET_FILE:depconv_without_accelerators>"
  DEPCONV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  DEPCONV_BINARY_DIR="${PROJECT_BINARY_DIR}")

# The probe that drives the unit table from its arguments, for the
# process-level tests of opens, records and failure stops.
add_executable(recio_probe ${PROJECT_SOURCE_DIR}/tests/probe/recio_probe_main.cpp)
target_link_libraries(recio_probe PRIVATE recio)
target_include_directories(recio_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_support PUBLIC DEPCONV_PROBE="$<TARGET_FILE:recio_probe>")

# Preloaded into depconv by a process test (LD_PRELOAD): open(2) refuses a
# socket with EOPNOTSUPP, as on macOS.
add_library(open_refuses_sockets SHARED ${PROJECT_SOURCE_DIR}/tests/preload/open_refuses_sockets.cpp)
target_link_libraries(open_refuses_sockets PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(test_support PUBLIC OPEN_REFUSES_SOCKETS="$<TARGET_FILE:open_refuses_sockets>")

# The run's decimal logarithm printed, for the Python package's check of its
# own (python/tests; all arguments in `make exhaustive`).
add_executable(decimal_logarithm_print ${PROJECT_SOURCE_DIR}/tests/probe/decimal_logarithm_print_main.cpp)
target_link_libraries(decimal_logarithm_print PRIVATE run)

set(BUFFERED_PASS_TESTS run_e2e_test faults_test reliability_test hostile_input_test
  missing_control_file_test)

# Does a test source reach the accelerator switch (support/accelerator_switch.hpp),
# itself or through the support headers it includes? Only such a program
# makes its tables, memory sources and runs differently in the second pass;
# any other would run the very same code twice.
function(reaches_accelerator_switch source result)
  set(pending ${source})
  set(seen "")
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} includes REGEX "^#include \"support/[a-z_]+\\.(hpp|cpp)\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"support/([a-z_]+\\.(hpp|cpp))\".*" "\\1" header "${line}")
      if(header STREQUAL "accelerator_switch.hpp")
        set(found TRUE)
      endif()
      list(APPEND pending ${PROJECT_SOURCE_DIR}/tests/support/${header})
      # A support header's definitions (process_runner.cpp) read the switch too.
      string(REGEX REPLACE "\\.hpp$" ".cpp" definitions ${header})
      if(EXISTS ${PROJECT_SOURCE_DIR}/tests/support/${definitions})
        list(APPEND pending ${PROJECT_SOURCE_DIR}/tests/support/${definitions})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
foreach(test_source ${TEST_SOURCES})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE test_support GTest::gtest_main)
  if(test_name STREQUAL "decimal_logarithm_test")
    target_link_libraries(${test_name} PRIVATE PkgConfig::MPFR)
  endif()
  add_dependencies(${test_name} depconv depconv_without_accelerators recio_probe open_refuses_sockets)
  if(TARGET depconv-check)
    add_dependencies(${test_name} depconv-check)
  endif()
  # Every test that reaches the switch twice: with the accelerators, and
  # with them off (named .../without_accelerators), where the same bytes
  # must come out.
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  reaches_accelerator_switch(${test_source} switched)
  if(switched)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 TEST_SUFFIX "/without_accelerators"
      PROPERTIES TIMEOUT 600 ENVIRONMENT "DEPCONV_TEST_ACCELERATORS=off")
  endif()
  # The tests that run whole conversions as processes, a third time with
  # every run written --buffered (named .../buffered): the same files,
  # console, diagnostics and exit statuses must come out.
  if(test_name IN_LIST BUFFERED_PASS_TESTS)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 TEST_SUFFIX "/buffered"
      PROPERTIES TIMEOUT 600 ENVIRONMENT "DEPCONV_TEST_WRITE_MODE=buffered")
  endif()
endforeach()
include(cmake/platform_tests.cmake)

# The stages of the sources (tests/layering/stages.txt): no include from a
# lower stage to a higher one, none from the record I/O layer to the run, no
# include cycle; and the check itself fails on each fault planted in a copy.
add_test(NAME layering
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/layering/layering_check.py ${PROJECT_SOURCE_DIR})
add_test(NAME layering_planted_faults
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/layering/layering_check.py --planted ${PROJECT_SOURCE_DIR})
