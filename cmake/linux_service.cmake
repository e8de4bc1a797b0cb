# The Linux key storage service: our implementation of the NCrypt and BCrypt
# functions that the program calls.

# Nettle and GMP are linked statically: no start-up cost, nothing to resolve
# at run time.
find_library(ARDO_HOGWEED NAMES libhogweed.a hogweed REQUIRED)
find_library(ARDO_NETTLE NAMES libnettle.a nettle REQUIRED)
find_library(ARDO_GMP NAMES libgmp.a gmp REQUIRED)
find_path(ARDO_NETTLE_INCLUDE nettle/ecdsa.h REQUIRED)
# Argon2id for sealing software keys under their PIN: the system's shared
# libargon2 (libargon2-dev), so that Debian's security updates reach it.
find_library(ARDO_ARGON2 NAMES argon2 REQUIRED)
find_path(ARDO_ARGON2_INCLUDE argon2.h REQUIRED)

add_library(cng_linux STATIC
  src/platform/linux/assuan.cpp
  src/platform/linux/atomic_write.cpp
  src/platform/linux/bcrypt.cpp
  src/platform/linux/confirm.cpp
  src/platform/linux/key_dialog.cpp
  src/platform/linux/key_file.cpp
  src/platform/linux/key_name.cpp
  src/platform/linux/ncrypt.cpp
  src/platform/linux/pin_dialog.cpp
  src/platform/linux/pin_rule.cpp
  src/platform/linux/pinentry.cpp
  src/platform/linux/random.cpp
  src/platform/linux/seal.cpp
  src/platform/linux/software_backend.cpp
  src/platform/linux/status.cpp
  src/platform/linux/store.cpp
  src/platform/linux/store_dir.cpp
  src/platform/linux/text.cpp
  src/platform/linux/tpm_backend.cpp
  src/platform/linux/tpm_config.cpp
  src/platform/linux/tpm_key_blob.cpp
  src/platform/linux/tpm_library.cpp
  src/platform/linux/tpm_session.cpp)
target_include_directories(cng_linux PUBLIC src PRIVATE ${ARDO_NETTLE_INCLUDE} ${ARDO_ARGON2_INCLUDE})
target_link_libraries(cng_linux PUBLIC ardo_encoding ${ARDO_HOGWEED} ${ARDO_NETTLE} ${ARDO_GMP}
  ${ARDO_ARGON2})

# The TPM provider: tpm2-tss's headers only. Its libraries are opened with
# dlopen() when a TPM is configured and present, so a machine without one
# neither loads them nor needs them installed.
find_path(ARDO_TSS2_INCLUDE tss2/tss2_sys.h REQUIRED)
target_include_directories(cng_linux PRIVATE ${ARDO_TSS2_INCLUDE})
target_link_libraries(cng_linux PUBLIC ${CMAKE_DL_LIBS})
