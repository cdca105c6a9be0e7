# Every bench/*_bench.cpp is one Google Benchmark program.
find_package(benchmark REQUIRED)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*_bench.cpp)
foreach(bench_source ${BENCH_SOURCES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_executable(${bench_name} ${bench_source})
  target_link_libraries(${bench_name} PRIVATE run benchmark::benchmark ${DEPCONV_FAST_FLOAT_TARGET})
endforeach()
# Plain programs under bench/ (generators, the system-call floor): bench/*_tool.cpp.
file(GLOB BENCH_TOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*_tool.cpp)
foreach(tool_source ${BENCH_TOOL_SOURCES})
  get_filename_component(tool_name ${tool_source} NAME_WE)
  string(REGEX REPLACE "_tool$" "" tool_name ${tool_name})
  string(REPLACE "_" "-" tool_name ${tool_name})
  add_executable(${tool_name} ${tool_source})
  target_link_libraries(${tool_name} PRIVATE run)
endforeach()
# The program with every accelerator off, for the accelerators' measurements
# (the test build defines the same target).
if(NOT TARGET depconv_without_accelerators)
  add_executable(depconv_without_accelerators ${PROJECT_SOURCE_DIR}/src/depconv_main.cpp)
  target_link_libraries(depconv_without_accelerators PRIVATE run programs)
  target_compile_definitions(depconv_without_accelerators PRIVATE DEPCONV_WITHOUT_ACCELERATORS)
endif()
