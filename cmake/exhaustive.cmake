# The check of every 32-bit pattern (hours of CPU; never part of `make test`).
file(GLOB EXHAUSTIVE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/exhaustive/*.cpp)
foreach(source ${EXHAUSTIVE_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE run)
endforeach()
