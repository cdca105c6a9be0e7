# The edge inputs under tests/edge/ (written by tests/edge/edge_cases.py):
# the program's every output byte, its diagnostics and its exit status
# against the committed answers. `make edge-goldens` writes them again.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME edge_inputs_golden
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/edge/edge_cases.py check $<TARGET_FILE:depconv>)
set_tests_properties(edge_inputs_golden PROPERTIES TIMEOUT 300)

# A missing fast_float or floating-point to_chars stops the configuration
# with a message naming it.
add_test(NAME configure_messages
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/configure_messages_test.sh
          ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/configure-messages)
set_tests_properties(configure_messages PROPERTIES TIMEOUT 300)

# State belongs to objects: no thread_local, no writable variable outside
# one but the handlers' registration, nothing run before main. The
# sanitizers add their own globals and constructors, so it is checked in
# the plain builds.
if(NOT DEPCONV_SANITIZE AND CMAKE_OBJDUMP)
  add_test(NAME owned_state
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/state/owned_state_check.sh ${CMAKE_OBJDUMP} ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:recio> $<TARGET_FILE:run> $<TARGET_FILE:programs>)
endif()
