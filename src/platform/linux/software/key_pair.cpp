#include "platform/linux/software/key_pair.h"

#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecdsa.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/base/random.h"
#include "platform/linux/base/secret.h"

namespace ardo {
namespace {

const ecc_curve* Curve() { return nettle_get_secp_256r1(); }

// GMP's heap holds intermediate values of every operation on a key, and
// Nettle's high-level functions allocate through it: wipe each block as it
// is given back.
void* GmpAllocate(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) abort();  // out of memory ends the process
  return block;
}

void* GmpReallocate(void* old, size_t old_size, size_t new_size) {
  void* fresh = malloc(new_size);
  if (fresh == nullptr) abort();  // out of memory ends the process
  memcpy(fresh, old, old_size < new_size ? old_size : new_size);
  Wipe(old, old_size);
  free(old);
  return fresh;
}

void GmpFree(void* block, size_t size) {
  Wipe(block, size);
  free(block);
}

// Before the first private key enters memory: wiping allocation for GMP, and
// no core dump that could carry the key to disk.
void ProtectKeyMemory() {
  static const bool done = [] {
    mp_set_memory_functions(GmpAllocate, GmpReallocate, GmpFree);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return true;
  }();
  (void)done;
}

void WipeMpz(mpz_t z) { Wipe(z->_mp_d, static_cast<size_t>(z->_mp_alloc) * sizeof(mp_limb_t)); }

}  // namespace

__attribute__((noinline)) void WipeStackBelow() {
  unsigned char area[8192];
  explicit_bzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

KeyPair::KeyPair() {
  ProtectKeyMemory();
  ecc_scalar_init(&scalar_, Curve());
  ecc_point_init(&point_, Curve());
}

KeyPair::~KeyPair() {
  Wipe(scalar_.p, static_cast<size_t>(ecc_size(Curve())) * sizeof(mp_limb_t));
  ecc_scalar_clear(&scalar_);
  ecc_point_clear(&point_);
}

void KeyPair::Generate() {
  ecdsa_generate_keypair(&point_, &scalar_, nullptr, NettleRandom);
  WipeStackBelow();
}

bool KeyPair::Set(const uint8_t* d, const uint8_t* xy) {
  mpz_t x, y;
  mpz_init(x);
  mpz_init(y);
  nettle_mpz_set_str_256_u(x, kP256CoordinateSize, xy);
  nettle_mpz_set_str_256_u(y, kP256CoordinateSize, xy + kP256CoordinateSize);
  const bool ok = SetScalar(d) && ecc_point_set(&point_, x, y) == 1;
  mpz_clear(x);
  mpz_clear(y);
  return ok;
}

bool KeyPair::PointIsOfScalar() const {
  ecc_point computed;
  ecc_point_init(&computed, Curve());
  ecc_point_mul_g(&computed, &scalar_);
  WipeStackBelow();
  mpz_t x, y, stored_x, stored_y;
  mpz_inits(x, y, stored_x, stored_y, nullptr);
  ecc_point_get(&computed, x, y);
  ecc_point_get(&point_, stored_x, stored_y);
  const bool same = mpz_cmp(x, stored_x) == 0 && mpz_cmp(y, stored_y) == 0;
  mpz_clears(x, y, stored_x, stored_y, nullptr);
  ecc_point_clear(&computed);
  return same;
}

void KeyPair::Scalar(uint8_t d[kP256ScalarSize]) const {
  mpz_t z;
  mpz_init2(z, 2 * kP256ScalarSize * 8);
  ecc_scalar_get(&scalar_, z);
  nettle_mpz_get_str_256(kP256ScalarSize, d, z);
  WipeMpz(z);
  mpz_clear(z);
}

void KeyPair::PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const {
  mpz_t x, y;
  mpz_init(x);
  mpz_init(y);
  ecc_point_get(&point_, x, y);
  nettle_mpz_get_str_256(kP256CoordinateSize, xy, x);
  nettle_mpz_get_str_256(kP256CoordinateSize, xy + kP256CoordinateSize, y);
  mpz_clear(x);
  mpz_clear(y);
}

void KeyPair::Sign(const uint8_t* digest, size_t digest_size,
                   uint8_t rs[kP256SignatureSize]) const {
  dsa_signature signature;
  dsa_signature_init(&signature);
  ecdsa_sign(&scalar_, nullptr, NettleRandom, digest_size, digest, &signature);
  WipeStackBelow();
  nettle_mpz_get_str_256(kP256ScalarSize, rs, signature.r);
  nettle_mpz_get_str_256(kP256ScalarSize, rs + kP256ScalarSize, signature.s);
  dsa_signature_clear(&signature);
}

bool KeyPair::SetScalar(const uint8_t* d) {
  mpz_t z;
  mpz_init2(z, 2 * kP256ScalarSize * 8);
  nettle_mpz_set_str_256_u(z, kP256ScalarSize, d);
  const bool ok = ecc_scalar_set(&scalar_, z) == 1;
  WipeMpz(z);
  mpz_clear(z);
  return ok;
}

bool OnCurve(const uint8_t* xy) {
  ecc_point point;
  ecc_point_init(&point, Curve());
  mpz_t x, y;
  mpz_init(x);
  mpz_init(y);
  nettle_mpz_set_str_256_u(x, kP256CoordinateSize, xy);
  nettle_mpz_set_str_256_u(y, kP256CoordinateSize, xy + kP256CoordinateSize);
  const bool ok = ecc_point_set(&point, x, y) == 1;
  mpz_clear(x);
  mpz_clear(y);
  ecc_point_clear(&point);
  return ok;
}

}  // namespace ardo
