# Run by cpack after it made a package (CPACK_POST_BUILD_SCRIPTS), before
# checksums.cmake. CPack writes the .deb's ar archive itself, and gives its
# members (debian-binary, control.tar.gz, data.tar.gz) the modes of the files
# it wrote, i.e. the builder's umask; it has no option to leave the job to
# dpkg-deb. So the package is unpacked with dpkg-deb --raw-extract, which
# keeps every member's mode and time, and built again by dpkg-deb: members
# of mode 0644, owner root, and every time SOURCE_DATE_EPOCH (set by
# cpack_options.cmake), as Debian's own packages are.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}: ${error}")
  endif()
  # The two directories that no member of CPack's archives names, and that
  # the extraction therefore made with the umask: the root and DEBIAN.
  file(CHMOD "${tree}" "${tree}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not build ${package}: ${error}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
