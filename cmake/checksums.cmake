# Run by cpack after each package is made (CPACK_POST_BUILD_SCRIPTS): writes
# SHA256SUMS beside the packages, one "<sha256>  <file name>" line per
# package in the form that sha256sum -c reads, sorted by name. The lines of
# packages that another run left there stay while their files do.
# scripts/build-deb.sh runs it with cmake -P too, where no project sets the
# policies (if(IN_LIST) among them).
cmake_policy(VERSION 3.20)
set(sums "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS")
set(lines "")
set(ours "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" digest)
  list(APPEND lines "${digest}  ${name}")
  list(APPEND ours "${name}")
endforeach()
if(EXISTS "${sums}")
  file(STRINGS "${sums}" old)
  foreach(line IN LISTS old)
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    if(NOT name IN_LIST ours AND EXISTS "${CPACK_OUTPUT_FILE_PREFIX}/${name}")
      list(APPEND lines "${line}")
    endif()
  endforeach()
endif()
# Sorted by the file name, not the digest.
set(keyed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9a-f]+)  (.*)$" "\\2|\\1" key "${line}")
  list(APPEND keyed "${key}")
endforeach()
list(SORT keyed)
set(text "")
foreach(key IN LISTS keyed)
  string(REGEX REPLACE "^(.*)\\|([0-9a-f]+)$" "\\2  \\1\n" line "${key}")
  string(APPEND text "${line}")
endforeach()
file(WRITE "${sums}" "${text}")
