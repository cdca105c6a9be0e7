# The version is project()'s and nowhere else. The commit is asked of git at
# every build (not only at configure), so that a build after a new commit
# names it; the generated source is rewritten only when its text changes, so
# an unchanged commit recompiles nothing.
set(DEPCONV_VERSION_SOURCE ${PROJECT_BINARY_DIR}/generated/depconv_version.cpp)
set(depconv_write_version
  ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${DEPCONV_VERSION_SOURCE}
                   -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake)
# Once now, so that the source exists for the first build.
execute_process(COMMAND ${depconv_write_version})
add_custom_target(depconv_version_source
  COMMAND ${depconv_write_version}
  BYPRODUCTS ${DEPCONV_VERSION_SOURCE}
  VERBATIM)
