# Every fuzz/*_fuzz.cpp is one libFuzzer target (configure with clang++).
# The libraries themselves are built with coverage and both sanitizers, so the
# fuzzer sees every branch of the record I/O layer and the run, and an
# out-of-bounds access or undefined operation anywhere ends in a report.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DEPCONV_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()

set(DEPCONV_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
foreach(library recio run)
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link ${DEPCONV_FUZZ_SANITIZERS})
  # Whatever links the instrumented libraries needs the sanitizer runtimes.
  target_link_options(${library} INTERFACE -fsanitize=address,undefined)
endforeach()
target_compile_options(depconv PRIVATE ${DEPCONV_FUZZ_SANITIZERS})

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(fuzz_source ${FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer ${DEPCONV_FUZZ_SANITIZERS})
  target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${fuzz_name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${fuzz_name} PRIVATE run)
endforeach()
