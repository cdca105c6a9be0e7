# Run by CPack on its staging tree before the package is made: Debian keeps
# manual pages and changelogs compressed with gzip -9n (no name, no time
# stamp, so that the same files give the same bytes).
file(GLOB_RECURSE uncompressed
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/depconv/changelog.Debian")
foreach(file ${uncompressed})
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endforeach()
