# The Linux key storage service: our implementation of the NCrypt and BCrypt
# functions that the program calls, in the layers of src/platform/linux, each
# a library of its own that links only what lies below it and what it calls:
#
#   cng_linux (ncrypt.cpp, bcrypt.cpp, Nettle's SHA-256 through the software
#     provider_table.cpp)              provider's loader
#     -> linux_software                 the software provider  + Nettle, Hogweed,
#                                       GMP, libargon2 by dlopen()
#     -> linux_tpm                      the TPM provider       + tpm2-tss by dlopen()
#          -> linux_conversation        the dialogs about a key: their texts,
#                                       the PIN, the new PIN, yes/no, statuses
#               -> linux_pinentry       the pinentry process, its terminal,
#                                       Assuan; no keys, PINs, statuses
#               -> linux_provider       the provider interface, the key file
#                                       container and the fields every key has
#                    -> linux_pin_rules PIN form, preparation and strength
#                                       + utf8proc and zxcvbn by dlopen(), ICU
#                                       by dlopen() in a child process
#     -> linux_file_store               the store of key files, the fault seam
#   every layer -> linux_base           statuses, settings, text, secrets, the
#                                       watch for a request to end; no keys,
#                                       no cryptography
#
# A layer sees only the headers of its own folder and of the layers it links:
# each has an include root of its own, <build>/layers/<folder>/src, its view
# of src/ that holds links to its folder, the platform's cng.h and
# unique_any.h, and the pure encoding parts, never src/ as a whole. An include
# that runs up a layer, or across to a sibling, fails to compile. Only the top
# (cng_linux) has src/ itself.

# Nettle, Hogweed and GMP are the system's shared libraries, so that their
# security updates reach the program without a rebuild. So is libargon2,
# which derives the key that seals a software key under its PIN. They are
# opened with dlopen() where a key is used (software/crypto_library.h):
# loading them costs more than some commands' whole work (doc/performance.md),
# and `check` needs none of them. Their headers only, at build time; the
# package depends on them (debian/control).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARDO_CRYPTO REQUIRED IMPORTED_TARGET hogweed nettle gmp)
pkg_check_modules(ARDO_ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# utf8proc's Unicode tables and normalisation put a PIN in one form (the
# dialog's PIN rules), and zxcvbn estimates a new PIN's strength: shared
# too, so that Unicode and dictionary updates come with them, but opened
# with dlopen() by the PIN paths only (their headers alone here), since most
# runs never prepare a PIN. The package depends on both.
pkg_check_modules(ARDO_UTF8PROC REQUIRED libutf8proc)
find_path(ARDO_ZXCVBN_INCLUDE zxcvbn.h REQUIRED)
# ICU's spoof checker gives the look-alikes that a new PIN's estimate folds
# (pin_rules/confusables.h): opened at run time too, on the new-PIN path
# only, in a child process. Its headers name the functions and the soname of
# its major version; the package depends on it.
pkg_check_modules(ARDO_ICU REQUIRED icu-i18n)

# ardo_service_layer(<target> <folder> <sources>...): a layer's library over
# src/platform/linux/<folder>, with the include root described above.
function(ardo_service_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder}/src)
  file(MAKE_DIRECTORY ${root}/platform/linux)
  set(src ${PROJECT_SOURCE_DIR}/src)
  file(CREATE_LINK ${src}/platform/cng.h ${root}/platform/cng.h SYMBOLIC)
  file(CREATE_LINK ${src}/platform/unique_any.h ${root}/platform/unique_any.h SYMBOLIC)
  file(CREATE_LINK ${src}/encoding ${root}/encoding SYMBOLIC)
  file(CREATE_LINK ${src}/platform/linux/${folder} ${root}/platform/linux/${folder} SYMBOLIC)
  list(TRANSFORM ARGN PREPEND src/platform/linux/${folder}/)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${root})
endfunction()

ardo_service_layer(linux_base base
  descriptors.cpp
  shared_library.cpp
  random.cpp
  settings.cpp
  status.cpp
  termination.cpp
  text.cpp)
# The encoding parts' objects for whoever links a layer, without their
# include root (src/): their headers come through each layer's own root.
target_link_libraries(linux_base INTERFACE $<LINK_ONLY:ardo_encoding>)
# dlopen(), for the libraries that only some paths load (shared_library.h).
target_link_libraries(linux_base PUBLIC ${CMAKE_DL_LIBS})
if(ARDO_DEEPBIND)
  target_compile_definitions(linux_base PRIVATE ARDO_DEEPBIND)
endif()

ardo_service_layer(linux_file_store file_store
  atomic_write.cpp
  key_file_store.cpp
  key_name.cpp
  store_dir.cpp)
target_link_libraries(linux_file_store PUBLIC linux_base)

# The pinentry transport: the process and its terminal, and the Assuan
# client. It knows no keys, PINs or statuses.
ardo_service_layer(linux_pinentry pinentry
  assuan.cpp
  assuan_client.cpp
  pinentry.cpp
  pinentry_process.cpp
  terminal_modes.cpp
  terminal_options.cpp)
target_link_libraries(linux_pinentry PUBLIC linux_base)

# What a PIN may be: its form, its preparation and its strength.
ardo_service_layer(linux_pin_rules pin_rules
  confusables.cpp
  pin_fold.cpp
  pin_strength.cpp
  pin_text.cpp
  unicode_library.cpp)
target_link_libraries(linux_pin_rules PUBLIC linux_base)
target_include_directories(linux_pin_rules PUBLIC ${ARDO_UTF8PROC_INCLUDE_DIRS} ${ARDO_ZXCVBN_INCLUDE}
                           ${ARDO_ICU_INCLUDE_DIRS})

# The provider interface and the key file fields that every provider reads.
ardo_service_layer(linux_provider provider
  key_file.cpp
  key_fields.cpp)
target_link_libraries(linux_provider PUBLIC linux_pin_rules linux_base)

# The conversations about a key over the transport: its texts, the PIN,
# the new PIN and the yes/no question, and the statuses they end with.
ardo_service_layer(linux_conversation conversation
  confirm.cpp
  key_dialog.cpp
  line_breaks.cpp
  new_pin.cpp
  pin_conversation.cpp
  pinentry_status.cpp)
target_link_libraries(linux_conversation PUBLIC linux_provider linux_pinentry linux_pin_rules linux_base)

ardo_service_layer(linux_software software
  crypto_library.cpp
  key_pair.cpp
  plain_key.cpp
  seal.cpp
  seal_fields.cpp
  sealed_key.cpp
  sec1.cpp
  software_provider.cpp)
target_link_libraries(linux_software PUBLIC linux_conversation linux_provider linux_pin_rules linux_base)
target_include_directories(linux_software PUBLIC ${ARDO_CRYPTO_INCLUDE_DIRS} ${ARDO_ARGON2_INCLUDE_DIRS})

ardo_service_layer(linux_tpm tpm
  tcti.cpp
  tpm_config.cpp
  tpm_key_blob.cpp
  tpm_library.cpp
  tpm_probe.cpp
  tpm_provider.cpp
  tpm_connection.cpp
  tpm_key_fields.cpp
  tpm_templates.cpp
  tss_status.cpp)
# Threads: the deadline's watcher (tcti.h).
find_package(Threads REQUIRED)
target_link_libraries(linux_tpm PUBLIC linux_conversation linux_provider linux_pin_rules linux_base Threads::Threads)
# tpm2-tss's headers only. Its libraries are opened with dlopen() when a TPM
# is configured and present, so a machine without one neither loads them nor
# needs them installed.
find_path(ARDO_TSS2_INCLUDE tss2/tss2_sys.h REQUIRED)
target_include_directories(linux_tpm PUBLIC ${ARDO_TSS2_INCLUDE})
target_link_libraries(linux_tpm PUBLIC ${CMAKE_DL_LIBS})

# The top: the entry points over the handle table, and the two providers by
# their names.
add_library(cng_linux STATIC
  src/platform/linux/bcrypt.cpp
  src/platform/linux/ncrypt.cpp
  src/platform/linux/provider_table.cpp)
target_include_directories(cng_linux PUBLIC src)
target_link_libraries(cng_linux PUBLIC linux_software linux_tpm linux_provider linux_file_store linux_base)
