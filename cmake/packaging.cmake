# Installing and shipping: install() rules, the man page, and CPack for the
# Windows archive. The .deb is made by debian/ (dpkg-buildpackage), over the
# same install() rules.
#   cmake --install build/run --prefix /tmp/x   a tree that runs from there
#   cmake --workflow --preset package-windows   the .zip in build/packages
# The archive is reproducible: built twice from one commit, in two
# directories at two times, it is the same bytes (stage reproducible).
include(GNUInstallDirs)

# Every time the archive holds is SOURCE_DATE_EPOCH: the commit's time unless
# it is set (dpkg-buildpackage sets it to debian/changelog's date).
# Uncommitted changes do not move it; a source tree without git must set it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ARDO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(ARDO_SOURCE_DATE_EPOCH "")
  if(GIT_EXECUTABLE)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE ARDO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE ardo_git_error ERROR_STRIP_TRAILING_WHITESPACE)
    # A new commit changes the date: configure again then.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
              --git-path logs/HEAD
      OUTPUT_VARIABLE ardo_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(ardo_head_log AND EXISTS "${ardo_head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ardo_head_log}")
    endif()
  endif()
endif()
if(NOT ARDO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR
    "The packages take their times from SOURCE_DATE_EPOCH, by default the time of the "
    "last git commit, which git could not give here (${ardo_git_error}). Outside a git "
    "checkout set it, e.g.: SOURCE_DATE_EPOCH=$(date +%s) cmake --preset ...")
endif()
# CPack reads it from the environment.
set(ENV{SOURCE_DATE_EPOCH} "${ARDO_SOURCE_DATE_EPOCH}")

# The man page is written for scdoc (doc/ardo-keychain-win.1.scd) and becomes
# troff at build time; the Windows archive carries it as text, rendered by
# groff. Without those tools the build goes on without the page.
find_program(ARDO_SCDOC scdoc)
find_program(ARDO_GROFF groff)
find_program(ARDO_GZIP gzip)
set(ARDO_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/ardo-keychain-win.1.scd)
set(ARDO_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/ardo-keychain-win.1)
set(ARDO_MAN_RENDER ${PROJECT_SOURCE_DIR}/doc/render.cmake)

if(ARDO_SCDOC)
  add_custom_command(
    OUTPUT ${ARDO_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -DTOOL=${ARDO_SCDOC} -DINPUT=${ARDO_MAN_SOURCE}
            -DOUTPUT=${ARDO_MAN_PAGE} -DFORM=troff -P ${ARDO_MAN_RENDER}
    DEPENDS ${ARDO_MAN_SOURCE} ${ARDO_MAN_RENDER}
    COMMENT "Building the man page with scdoc")
endif()

if(WIN32 AND ARDO_SCDOC AND ARDO_GROFF)
  set(ARDO_MAN_SHIPPED ${ARDO_MAN_PAGE}.txt)
  add_custom_command(
    OUTPUT ${ARDO_MAN_SHIPPED}
    COMMAND ${CMAKE_COMMAND} -DTOOL=${ARDO_GROFF} -DINPUT=${ARDO_MAN_PAGE}
            -DOUTPUT=${ARDO_MAN_SHIPPED} -DFORM=text -P ${ARDO_MAN_RENDER}
    DEPENDS ${ARDO_MAN_PAGE} ${ARDO_MAN_RENDER}
    COMMENT "Rendering the man page as text")
elseif(NOT WIN32 AND ARDO_SCDOC AND ARDO_GZIP)
  # Debian policy: man pages compressed with gzip -9, with no name or time
  # stamp in the header (-n), so that the package builds reproducibly.
  set(ARDO_MAN_SHIPPED ${ARDO_MAN_PAGE}.gz)
  add_custom_command(
    OUTPUT ${ARDO_MAN_SHIPPED}
    COMMAND ${ARDO_GZIP} -9nkf ${ARDO_MAN_PAGE}
    DEPENDS ${ARDO_MAN_PAGE}
    COMMENT "Compressing the man page")
endif()

if(ARDO_MAN_SHIPPED)
  add_custom_target(man-page ALL DEPENDS ${ARDO_MAN_SHIPPED})
else()
  message(STATUS "scdoc, groff or gzip not found: the man page is not built "
                 "(scripts/deps.sh package installs them)")
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # One flat folder: the .exe, README and the man page as text.
  install(TARGETS ardo-keychain-win RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  if(ARDO_MAN_SHIPPED)
    install(FILES ${ARDO_MAN_SHIPPED} DESTINATION .)
  endif()
else()
  install(TARGETS ardo-keychain-win RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The one copyright statement, machine-readable, that the .deb carries too.
  install(FILES README.md debian/copyright doc/70-ardo-keychain-tpm.rules.example
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(ARDO_MAN_SHIPPED)
    install(FILES ${ARDO_MAN_SHIPPED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

if(NOT WIN32)
  return()
endif()

# CPack
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR "")

# The .zip goes to ARDO_PACKAGE_DIRECTORY (build/packages in the package
# preset), with SHA256SUMS beside it for sha256sum -c, which names the .deb
# too when scripts/build-deb.sh put one there. cpack runs with the
# configure's SOURCE_DATE_EPOCH, so the member times are the commit's too;
# the ZIP's times are written in UTC.
set(ARDO_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR} CACHE PATH
    "Where cpack puts the packages and their SHA256SUMS")
set(CPACK_OUTPUT_FILE_PREFIX ${ARDO_PACKAGE_DIRECTORY})
set(CPACK_ARDO_SOURCE_DATE_EPOCH ${ARDO_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)

include(CPack)
