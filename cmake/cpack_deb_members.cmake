# Run by cpack after it made a package (CPACK_POST_BUILD_SCRIPTS), before
# checksums.cmake: the members of a .deb (debian-binary, control.tar.*,
# data.tar.*) are files that cpack writes with the builder's umask, and the ar
# archive around them keeps their modes. Each member's header is given mode
# 100644, what dpkg-deb writes. An ar header is 60 bytes of text: name (16),
# time (12), owner (6), group (6), mode (8, octal), size (10), "`\n"; the
# members follow the 8 bytes of "!<arch>\n", each padded to an even length.
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is no ar archive")
  endif()
  file(SIZE "${package}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 end)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT end STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND dd "of=${package}" bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
      INPUT_FILE "${mode_file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${package}: dd could not write a member's mode")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
