# The Linux key storage service: our implementation of the NCrypt and BCrypt
# functions that the program calls.

# Nettle, Hogweed and GMP are the system's shared libraries, so that their
# security updates reach the program without a rebuild. Loading them costs
# about 0.2 ms per run (README, Performance). So is libargon2, which derives
# the key that seals a software key under its PIN.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARDO_CRYPTO REQUIRED IMPORTED_TARGET hogweed nettle gmp)
pkg_check_modules(ARDO_ARGON2 REQUIRED IMPORTED_TARGET libargon2)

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
target_include_directories(cng_linux PUBLIC src)
target_link_libraries(cng_linux PUBLIC ardo_encoding PkgConfig::ARDO_CRYPTO PkgConfig::ARDO_ARGON2)

# The TPM provider: tpm2-tss's headers only. Its libraries are opened with
# dlopen() when a TPM is configured and present, so a machine without one
# neither loads them nor needs them installed.
find_path(ARDO_TSS2_INCLUDE tss2/tss2_sys.h REQUIRED)
target_include_directories(cng_linux PRIVATE ${ARDO_TSS2_INCLUDE})
target_link_libraries(cng_linux PUBLIC ${CMAKE_DL_LIBS})
