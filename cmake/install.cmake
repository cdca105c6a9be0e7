# What `make install` / `cmake --install` puts where: the converter, the
# checker, the plotting tool and their man pages. PREFIX comes from --prefix
# (CMAKE_INSTALL_PREFIX), DESTDIR from the environment.
include(GNUInstallDirs)

install(TARGETS depconv depconv-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/depconv-plot ${PROJECT_SOURCE_DIR}/tools/depconv-grid
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages as installed carry project()'s version in their title line
# (".TH ... "depconv 1.0.0" ..."), whatever the copy in docs/ says.
file(GLOB depconv_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
foreach(page ${depconv_man_pages})
  get_filename_component(page_name ${page} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  file(READ ${page} page_text)
  string(REGEX REPLACE "(\.TH [^\n]*)\"depconv [^\"]*\"" "\\1\"depconv ${PROJECT_VERSION}\""
         page_text "${page_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/man/${page_name} "${page_text}")
  install(FILES ${PROJECT_BINARY_DIR}/man/${page_name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

if(DEPCONV_TESTS)
  # Installs into a scratch DESTDIR under the build tree and looks for every
  # installed piece (the checker only when it is built).
  if(TARGET depconv-check)
    set(install_test_check_tool "depconv-check")
  else()
    set(install_test_check_tool "")
  endif()
  add_test(NAME install_into_destdir
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh
            ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/install-test
            ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR} "${install_test_check_tool}")
  set_tests_properties(install_into_destdir PROPERTIES TIMEOUT 120)

  # make test's closing list of the skipped tests and their reasons.
  add_test(NAME skipped_tests_listed
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/skipped_list_test.sh ${CMAKE_COMMAND} ${CMAKE_CTEST_COMMAND}
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/skipped-list-test)
  set_tests_properties(skipped_tests_listed PROPERTIES TIMEOUT 60)

  # Every man page renders without a single warning.
  file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
  add_test(NAME man_pages_render
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/man_page_test.sh ${man_pages})
  set_tests_properties(man_pages_render PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)

  # The plotting tool on the small run's outputs and on damaged files; skipped
  # when no Python 3 with matplotlib is to be had. In the release build only:
  # it tests the Python tool, which reads the same bytes from either build.
  # Its two classes run side by side: the files and options, and the figures'
  # marks of what is not data (levels at b = 1, the repeated first depth).
  if(NOT DEPCONV_SANITIZE)
    add_test(NAME depconv_plot
      COMMAND sh ${PROJECT_SOURCE_DIR}/tools/tests/plot_test.sh
              ${PROJECT_SOURCE_DIR}/tools/depconv-plot ${PROJECT_BINARY_DIR}/plot-test
              $<TARGET_FILE:depconv> ${PROJECT_SOURCE_DIR}/examples PlotTest)
    add_test(NAME depconv_plot_figures
      COMMAND sh ${PROJECT_SOURCE_DIR}/tools/tests/plot_test.sh
              ${PROJECT_SOURCE_DIR}/tools/depconv-plot ${PROJECT_BINARY_DIR}/plot-figures-test
              $<TARGET_FILE:depconv> ${PROJECT_SOURCE_DIR}/examples MisleadingTest)
    set_tests_properties(depconv_plot depconv_plot_figures PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()

  # The build of the product and the package, once per suite: not again in
  # the sanitizer's build, whose programs are not what a user installs.
  if(NOT DEPCONV_SANITIZE)
    # `make package`'s package, unpacked and run; lintian finds no error.
    add_test(NAME package_unpacked
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
              ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/package-test ${PROJECT_SOURCE_DIR})
    set_tests_properties(package_unpacked PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 COST 100)

    # make, make install and make demo where GoogleTest cannot be found.
    add_test(NAME make_without_googletest
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/no_gtest_test.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/no-gtest-test)
    set_tests_properties(make_without_googletest PROPERTIES TIMEOUT 600 COST 1000)
  endif()

  # README.md's "A real session", its commands run as written.
  add_test(NAME readme_session
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/readme_session_test.sh
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/readme-session-test)
  set_tests_properties(readme_session PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
