# Installing and shipping: install() rules, the man page, and CPack.
#   cmake --install build/run --prefix /tmp/x   a tree that runs from there
#   cmake --workflow --preset package           the .deb in build/packages
#   cmake --workflow --preset package-windows   the .zip in build/packages
# Both packages are reproducible: built twice from one commit, in two
# directories at two times, they are the same bytes (stage reproducible).
include(GNUInstallDirs)

# Every time a package holds (the changelog's date, the archives' member
# times) is SOURCE_DATE_EPOCH: the commit's time unless it is set. Uncommitted
# changes do not move it; a source tree without git must set it.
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
# string(TIMESTAMP) and CPack read it from the environment.
set(ENV{SOURCE_DATE_EPOCH} "${ARDO_SOURCE_DATE_EPOCH}")

# Named in the .deb and its changelog.
set(CPACK_PACKAGE_CONTACT "ardo-keychain-win maintainers <maintainers@ardo.invalid>"
    CACHE STRING "Maintainer of the packages: name <email>")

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
  install(FILES README.md doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES doc/70-ardo-keychain-tpm.rules.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(ARDO_MAN_SHIPPED)
    install(FILES ${ARDO_MAN_SHIPPED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  # What Debian asks of every package: a changelog in its doc directory.
  if(ARDO_GZIP)
    # The commit's date (SOURCE_DATE_EPOCH), in English whatever the locale.
    string(TIMESTAMP ARDO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(doc/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
      COMMAND ${ARDO_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
      DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog)
    add_custom_target(debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

# CPack
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "helper that keeps one ECDSA P-256 attestation key")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_SOURCE_GENERATOR "")

# The .deb and the .zip go to ARDO_PACKAGE_DIRECTORY (build/packages in the
# package presets), with SHA256SUMS beside them for sha256sum -c. cpack runs
# with the configure's SOURCE_DATE_EPOCH, so the archives' member times are
# the commit's too; the ZIP's times are written in UTC.
set(ARDO_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR} CACHE PATH
    "Where cpack puts the packages and their SHA256SUMS")
set(CPACK_OUTPUT_FILE_PREFIX ${ARDO_PACKAGE_DIRECTORY})
set(CPACK_ARDO_SOURCE_DATE_EPOCH ${ARDO_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_deb_repack.cmake
                             ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends come from the binary's shared libraries (dpkg-shlibdeps): libc and
# what it links. The C++ runtime is linked statically. The cryptography
# (software/crypto_library.h), utf8proc and zxcvbn are opened with dlopen(),
# which dpkg-shlibdeps cannot see, and without them no key works and no PIN
# is chosen: named here, with the versions that the libraries' shlibs and
# symbols files give for what the program calls. CPack adds what
# dpkg-shlibdeps finds to these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(ARDO_DEBIAN_DEPENDS
    libnettle8
    libhogweed6
    "libgmp10 (>= 2:6.2.1+dfsg1)"
    "libargon2-1 (>= 0~20171227)"
    libutf8proc2
    libzxcvbn0)
list(JOIN ARDO_DEBIAN_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# What the program uses when it is there: pinentry asks before a key signs;
# the TPM provider loads tpm2-tss with dlopen(), which dpkg-shlibdeps cannot
# see. One entry per package or alternative.
set(ARDO_DEBIAN_RECOMMENDS
    "pinentry-curses | pinentry"
    libtss2-tctildr0
    libtss2-sys1
    libtss2-mu0
    libtss2-esys-3.0.2-0)
list(JOIN ARDO_DEBIAN_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
# CPack puts the summary line above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ardo-keychain-win is started by a parent command-line tool, once per
operation, to create, export, use for signing and delete one ECDSA P-256
key for payment attestation. Every command answers with one line on
standard output.
.
On Linux the key lives in a TPM 2.0 where one answers (through tpm2-tss,
loaded only then), else in a file that only the user may read. Before
each signature the user confirms through pinentry.")

include(CPack)
