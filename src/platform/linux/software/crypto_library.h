// Nettle, Hogweed, GMP and libargon2: the system's shared libraries, so that
// Debian's security updates reach the program, opened at run time by their
// sonames (base/shared_library.h) on the paths that call them. Linked to the
// executable they would cost every start their relocations, `check` and a
// sealed key's `public-key` included (doc/performance.md).
//
// Each table holds a library's functions, of the types its headers declare.
// Nettle's and GMP's headers name their functions by macros (ecdsa_sign is
// nettle_ecdsa_sign, mpz_init is __gmpz_init): a field carries the same name,
// so a call reads as in their manuals, and the symbol looked up is the real
// one.
#pragma once

#include <argon2.h>
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

namespace ardo {

// libnettle: SHA-256 and the seal's cipher.
#define ARDO_NETTLE_FUNCTIONS(X) \
  X(sha256_init)                 \
  X(sha256_update)               \
  X(sha256_digest)               \
  X(chacha_poly1305_set_key)     \
  X(chacha_poly1305_set_nonce)   \
  X(chacha_poly1305_update)      \
  X(chacha_poly1305_encrypt)     \
  X(chacha_poly1305_decrypt)     \
  X(chacha_poly1305_digest)      \
  X(memeql_sec)

// libgmp: the numbers that Hogweed's functions take, and a point's check.
#define ARDO_GMP_FUNCTIONS(X) \
  X(mp_set_memory_functions)  \
  X(mpz_init)                 \
  X(mpz_init2)                \
  X(mpz_clear)                \
  X(mpz_import)               \
  X(mpz_set_str)              \
  X(mpz_cmp)                  \
  X(mpz_mul)                  \
  X(mpz_submul_ui)            \
  X(mpz_add)                  \
  X(mpz_mod)

// libhogweed: P-256 keys and ECDSA.
#define ARDO_HOGWEED_FUNCTIONS(X) \
  X(nettle_get_secp_256r1)        \
  X(ecc_size)                     \
  X(ecc_point_init)               \
  X(ecc_point_clear)              \
  X(ecc_point_get)                \
  X(ecc_point_mul_g)              \
  X(ecc_scalar_init)              \
  X(ecc_scalar_clear)             \
  X(ecc_scalar_set)               \
  X(ecc_scalar_get)               \
  X(ecdsa_generate_keypair)       \
  X(ecdsa_sign)                   \
  X(dsa_signature_init)           \
  X(dsa_signature_clear)          \
  X(nettle_mpz_set_str_256_u)     \
  X(nettle_mpz_get_str_256)

#define ARDO_ARGON2_FUNCTIONS(X) X(argon2_ctx)

// The global function's type, whose name the field takes (a declarator: no
// parentheses around it).
#define ARDO_LIBRARY_FIELD(function) \
  decltype(&::function) function;  // NOLINT(bugprone-macro-parentheses)
struct NettleLibrary {
  ARDO_NETTLE_FUNCTIONS(ARDO_LIBRARY_FIELD)
};
struct GmpLibrary {
  ARDO_GMP_FUNCTIONS(ARDO_LIBRARY_FIELD)
};
struct HogweedLibrary {
  ARDO_HOGWEED_FUNCTIONS(ARDO_LIBRARY_FIELD)
};
struct Argon2Library {
  ARDO_ARGON2_FUNCTIONS(ARDO_LIBRARY_FIELD)
};
#undef ARDO_LIBRARY_FIELD

// Each loads its library once per process, with every symbol bound at once
// (no lazy binding, whose resolver would leave the caller's vector registers
// on the stack); null where it is not installed or lacks a function. GMP's
// allocation wipes every block it gives back, from its loading on, since
// Hogweed keeps the intermediate values of a key's operations there.
// Hogweed loads Nettle and GMP too.
const NettleLibrary* LoadNettle();
const GmpLibrary* LoadGmp();
const HogweedLibrary* LoadHogweed();
const Argon2Library* LoadArgon2();

// The loaded library, for code behind an entry point that loaded it and
// reported its absence: reached without it, the process ends.
const NettleLibrary& Nettle();
const GmpLibrary& Gmp();
const HogweedLibrary& Hogweed();
const Argon2Library& Argon2();

}  // namespace ardo
