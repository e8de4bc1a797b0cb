// The loading floors that bench/run.sh measures next to the commands: built
// by it with the program's own linked libraries and link flags, so that
//   floor            is what any command costs before it does anything,
//   floor hogweed    adds loading Nettle, GMP and Hogweed as the program
//                    does (software/crypto_library.cpp: dlopen by soname,
//                    every symbol bound at once, each library's own first),
//   floor d*G        adds one multiplication d*G with them, the least that
//                    a plain key's public-key can do.
#define _GNU_SOURCE  // RTLD_DEEPBIND
#include <dlfcn.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const int mode = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
  void* hogweed = NULL;
  if (dlopen("libnettle.so.8", mode) == NULL || dlopen("libgmp.so.10", mode) == NULL ||
      (hogweed = dlopen("libhogweed.so.6", mode)) == NULL) {
    return 2;
  }
  if (strcmp(argv[1], "hogweed") == 0) return 0;
  if (strcmp(argv[1], "d*G") != 0) return 2;
  // The names behind Nettle's and GMP's macros.
  __typeof__(&nettle_get_secp_256r1) curve_of = dlsym(hogweed, "nettle_get_secp_256r1");
  __typeof__(&mpz_init) init = dlsym(hogweed, "__gmpz_init");
  __typeof__(&mpz_set_ui) set_ui = dlsym(hogweed, "__gmpz_set_ui");
  __typeof__(&ecc_scalar_init) scalar_init = dlsym(hogweed, "nettle_ecc_scalar_init");
  __typeof__(&ecc_scalar_set) scalar_set = dlsym(hogweed, "nettle_ecc_scalar_set");
  __typeof__(&ecc_point_init) point_init = dlsym(hogweed, "nettle_ecc_point_init");
  __typeof__(&ecc_point_mul_g) mul_g = dlsym(hogweed, "nettle_ecc_point_mul_g");
  __typeof__(&ecc_point_get) point_get = dlsym(hogweed, "nettle_ecc_point_get");
  if (!curve_of || !init || !set_ui || !scalar_init || !scalar_set || !point_init || !mul_g ||
      !point_get) {
    return 2;
  }
  const struct ecc_curve* curve = curve_of();
  mpz_t d, x, y;
  init(d);
  init(x);
  init(y);
  set_ui(d, 0x2718281828459045u);
  struct ecc_scalar scalar;
  struct ecc_point point;
  scalar_init(&scalar, curve);
  point_init(&point, curve);
  if (!scalar_set(&scalar, d)) return 2;
  mul_g(&point, &scalar);
  point_get(&point, x, y);
  return 0;
}
