# `make package` (cpack -G DEB in the build directory): a Debian package of
# what `make install` installs, below /usr: the programs, depconv-plot, the
# manual pages, the grid workflow, and the copyright and changelog Debian
# asks for, the manual pages and the changelog compressed as Debian wants
# them (cmake/debian/compress_docs.cmake). The version is project()'s.
set(DEPCONV_MAINTAINER "depconv developers <depconv@example.org>")
set(DEPCONV_DEBIAN_RELEASE 1)
set(DEPCONV_DEBIAN_VERSION ${PROJECT_VERSION}-${DEPCONV_DEBIAN_RELEASE})
# The date of the release, not of the build: the package's bytes do not
# depend on when it was made.
set(DEPCONV_CHANGELOG_DATE "Thu, 01 Jan 2026 00:00:00 +0000")

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME depconv)

# The grid workflow (examples/grid: the Snakefile, its configuration and
# Slurm profile, the scripts it runs, make_grid.py and its README) below
# share/doc/depconv/examples/grid, with make_silicon.py beside it, which
# make_grid.py imports; the tests and benchmarks of the workflow stay in the
# source tree. The scripts are run with python3 (the Snakefile runs them so).
set(DEPCONV_GRID_EXAMPLE_DIR ${CMAKE_INSTALL_DOCDIR}/examples/grid)
foreach(file Snakefile gridfile.smk config.yaml README.md make_grid.py convert_batch.py summarize.py)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/grid/${file} DESTINATION ${DEPCONV_GRID_EXAMPLE_DIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/grid/slurm/config.yaml DESTINATION ${DEPCONV_GRID_EXAMPLE_DIR}/slurm)
install(FILES ${PROJECT_SOURCE_DIR}/examples/make_silicon.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME depconv)
set(CPACK_PACKAGE_VENDOR "the depconv developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DEPCONV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of departure coefficients into population files")
set(CPACK_PACKAGE_DESCRIPTION
    "depconv turns the departure coefficients of a non-LTE calculation and the
model atmosphere it was made on into the population file of a
line-formation code and an ion table, for every file set of its control
file. depconv-check explains what depconv would pass over in silence or
stop on; depconv-plot draws the files depconv writes (it needs
python3-matplotlib); depconv-grid collects a converted grid of models into
one file and draws departure coefficients for any star from it (it needs
python3-netcdf4 and python3-scipy).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/compress_docs.cmake)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DEPCONV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DEPCONV_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# depconv-plot and depconv-grid run without them only to say what is missing
# (depconv-grid needs netCDF4, and scipy for an irregular grid).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-matplotlib, python3-numpy, python3-netcdf4, python3-scipy")

include(CPack)
