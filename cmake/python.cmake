# The depconv Python package: installed below PREFIX, and its tests, the
# reference check of the examples and the grid workflow in ctest.
#
# The package goes to PREFIX/${DEPCONV_PYTHON_DIR}: lib/python3/dist-packages
# is where Debian's python3 looks for PREFIX=/usr; for any other PREFIX,
# PYTHONPATH=PREFIX/lib/python3/dist-packages makes `import depconv` work.
# bin/depconv-plot finds the package there by itself.
set(DEPCONV_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Directory below the installation prefix for the depconv Python package")

# The version is the one of project(): the installed _version.py carries it,
# a checkout's reads it from CMakeLists.txt.
set(python_version_source ${PROJECT_SOURCE_DIR}/python/depconv/_version.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${python_version_source})
file(READ ${python_version_source} python_version_text)
string(REPLACE "INSTALLED_VERSION = None" "INSTALLED_VERSION = \"${PROJECT_VERSION}\""
       python_version_text "${python_version_text}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/depconv/_version.py CONTENT "${python_version_text}" @ONLY)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/depconv DESTINATION ${DEPCONV_PYTHON_DIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "_version.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/depconv/_version.py DESTINATION ${DEPCONV_PYTHON_DIR}/depconv)

if(DEPCONV_TESTS)
  set(python_runner sh ${PROJECT_SOURCE_DIR}/tests/python/run_pytest.sh)

  # The package's readers and figures, against the built converter's outputs.
  add_test(NAME python_package
    COMMAND ${python_runner} ${PROJECT_SOURCE_DIR}/python/tests
            --basetemp=${PROJECT_BINARY_DIR}/python-test)
  # The examples' expected files against a separate reference conversion.
  add_test(NAME examples_reference_conversion
    COMMAND ${python_runner} ${PROJECT_SOURCE_DIR}/tests/examples
            --basetemp=${PROJECT_BINARY_DIR}/reference-test)
  # Installed below a scratch prefix, the package imports with the
  # documented PYTHONPATH and tells the project's version.
  add_test(NAME python_install
    COMMAND ${python_runner} ${PROJECT_SOURCE_DIR}/tests/python/test_install.py
            --basetemp=${PROJECT_BINARY_DIR}/python-install-test)
  set(python_tests python_package examples_reference_conversion python_install)
  # The Snakemake workflow on small generated grids (skipped without
  # snakemake), in the release build only: it tests the workflow around the converter, whose runs the
  # sanitizer's build checks in the end-to-end tests.
  if(NOT DEPCONV_SANITIZE)
    add_test(NAME grid_workflow
      COMMAND sh ${PROJECT_SOURCE_DIR}/examples/grid/tests/run_grid_tests.sh ${PROJECT_SOURCE_DIR}/examples/grid/tests
              --basetemp=${PROJECT_BINARY_DIR}/grid-test)
    list(APPEND python_tests grid_workflow)
  endif()
  set_tests_properties(${python_tests} PROPERTIES
    TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "DEPCONV_BINARY=$<TARGET_FILE:depconv>;DEPCONV_CHECK_BINARY=$<TARGET_FILE_DIR:depconv>/depconv-check;DEPCONV_SOURCE_DIR=${PROJECT_SOURCE_DIR};DEPCONV_BUILD_DIR=${PROJECT_BINARY_DIR};DEPCONV_CMAKE=${CMAKE_COMMAND};DEPCONV_PYTHON_DIR=${DEPCONV_PYTHON_DIR};DEPCONV_VERSION=${PROJECT_VERSION};DEPCONV_LOGARITHM_PRINTER=$<TARGET_FILE:decimal_logarithm_print>")
endif()

# depconv-plot's own test (registered with the install rules) starts the
# plotting tool some forty times; on a small or busy machine that takes
# longer than the install rules' default allows.
if(DEPCONV_TESTS AND TEST depconv_plot)
  set_tests_properties(depconv_plot PROPERTIES TIMEOUT 900)
endif()
