# The checks of every 32-bit pattern (hours of CPU; never part of `make test`).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr)

# The decimal logarithm once more, compiled with multiply-adds contracted
# (and, on x86-64, with fused multiply-add instructions to contract them
# into), in the namespace run_contracted: its results must be the product's.
add_library(decimal_logarithm_contracted OBJECT ${PROJECT_SOURCE_DIR}/src/run/decimal_logarithm.cpp)
target_include_directories(decimal_logarithm_contracted PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(decimal_logarithm_contracted PRIVATE -ffp-contract=fast -Drun=run_contracted)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_compile_options(decimal_logarithm_contracted PRIVATE -mfma)
  set(contracted_uses_fma ON)
endif()

file(GLOB EXHAUSTIVE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/exhaustive/*.cpp)
foreach(source ${EXHAUSTIVE_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE run)
endforeach()

target_sources(decimal_logarithm_exhaustive PRIVATE $<TARGET_OBJECTS:decimal_logarithm_contracted>)
target_link_libraries(decimal_logarithm_exhaustive PRIVATE PkgConfig::MPFR)
if(contracted_uses_fma)
  target_compile_definitions(decimal_logarithm_exhaustive PRIVATE DEPCONV_CONTRACTED_USES_FMA)
endif()

# The Python package's decimal logarithm against the run's, over every
# positive binary32 argument: the printer, and a script that the exhaustive
# target runs with the other checks.
add_executable(decimal_logarithm_print ${PROJECT_SOURCE_DIR}/tests/probe/decimal_logarithm_print_main.cpp)
target_link_libraries(decimal_logarithm_print PRIVATE run)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python_decimal_logarithm_exhaustive
  CONTENT "#!/bin/sh\nexec /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/python/decimal_logarithm_exhaustive.py $<TARGET_FILE:decimal_logarithm_print> \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
