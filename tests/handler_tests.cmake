# The handler tests: the program's code linked against the scripted fake of
# the platform functions instead of the key storage. The same sources build
# for Linux and, with the platform's own headers, for Windows, where they run
# under Wine: the fake needs nothing from the platform's key storage.
set(ardo_tests_dir ${PROJECT_SOURCE_DIR}/tests)

# The scripted stand-in for the platform functions. On Windows its
# definitions take the place of ncrypt.dll's and bcrypt.dll's, so the test is
# linked with neither.
add_library(fake_cng STATIC ${ardo_tests_dir}/fake/fake_cng.cpp)
target_include_directories(fake_cng PUBLIC ${ardo_tests_dir} ${PROJECT_SOURCE_DIR}/src)
# The recording output writer: it logs each line among the platform calls,
# then writes it with the real writer's bytes. Its object is linked into the
# test itself, so the real writer's is never taken from the library.
add_library(fake_output OBJECT ${ardo_tests_dir}/fake/fake_output.cpp)
target_link_libraries(fake_output PUBLIC fake_cng ardo_line)

# Pure parts and every handler, linked against the fakes.
add_executable(handler_tests
  ${ardo_tests_dir}/encoding/base64_test.cpp
  ${ardo_tests_dir}/encoding/byte_cursor_test.cpp
  ${ardo_tests_dir}/encoding/der_test.cpp
  ${ardo_tests_dir}/cli/dispatch_test.cpp
  ${ardo_tests_dir}/keystore/provider_selection_test.cpp
  ${ardo_tests_dir}/keystore/spki_export_test.cpp
  ${ardo_tests_dir}/commands/check_delete_test.cpp
  ${ardo_tests_dir}/commands/generate_key_test.cpp
  ${ardo_tests_dir}/commands/public_key_test.cpp
  ${ardo_tests_dir}/commands/sign_test.cpp)
target_link_libraries(handler_tests PRIVATE fake_output ardo_program fake_cng GTest::gtest_main)
if(WIN32)
  # The platform's certificate functions read the SubjectPublicKeyInfo where
  # OpenSSL does on Linux.
  target_link_libraries(handler_tests PRIVATE crypt32)
else()
  # OpenSSL, the oracle of the pure parts' round trips and of the
  # SubjectPublicKeyInfo, is there only on Linux.
  target_link_libraries(handler_tests PRIVATE OpenSSL::Crypto)
  target_compile_definitions(handler_tests PRIVATE ARDO_TEST_OPENSSL=1)
endif()
