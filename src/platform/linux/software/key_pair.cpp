#include "platform/linux/software/key_pair.h"

#include <sys/prctl.h>

#include <cstring>

#include "platform/linux/base/random.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/software/crypto_library.h"

namespace ardo {
namespace {

const ecc_curve* Curve() { return Hogweed().nettle_get_secp_256r1(); }

// Before the first private key enters memory: no core dump that could carry
// it to disk. (GMP's allocation wipes from its loading on.)
void ProtectKeyMemory() {
  static const bool done = [] {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return true;
  }();
  (void)done;
}

void WipeMpz(mpz_t z) { Wipe(z->_mp_d, static_cast<size_t>(z->_mp_alloc) * sizeof(mp_limb_t)); }

// P-256's field prime p and the curve's b (SEC 2, section 2.4.2), for the
// check of y^2 = x^3 - 3x + b (mod p).
constexpr char kFieldPrime[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
constexpr char kCurveB[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";

}  // namespace

KeyPair::KeyPair() {
  ProtectKeyMemory();
  const HogweedLibrary& hogweed = Hogweed();
  hogweed.ecc_scalar_init(&scalar_, Curve());
  hogweed.ecc_point_init(&point_, Curve());
}

KeyPair::~KeyPair() {
  const HogweedLibrary& hogweed = Hogweed();
  Wipe(scalar_.p, static_cast<size_t>(hogweed.ecc_size(Curve())) * sizeof(mp_limb_t));
  hogweed.ecc_scalar_clear(&scalar_);
  hogweed.ecc_point_clear(&point_);
}

void KeyPair::Generate() {
  Hogweed().ecdsa_generate_keypair(&point_, &scalar_, nullptr, NettleRandom);
  WipeStackBelow();
  point_known_ = true;
}

bool KeyPair::SetScalar(const uint8_t* d) {
  const GmpLibrary& gmp = Gmp();
  mpz_t z;
  gmp.mpz_init2(z, 2 * kP256ScalarSize * 8);
  Hogweed().nettle_mpz_set_str_256_u(z, kP256ScalarSize, d);
  const bool ok = Hogweed().ecc_scalar_set(&scalar_, z) == 1;
  WipeMpz(z);
  gmp.mpz_clear(z);
  point_known_ = false;
  return ok;
}

void KeyPair::Scalar(uint8_t d[kP256ScalarSize]) const {
  const GmpLibrary& gmp = Gmp();
  mpz_t z;
  gmp.mpz_init2(z, 2 * kP256ScalarSize * 8);
  Hogweed().ecc_scalar_get(&scalar_, z);
  Hogweed().nettle_mpz_get_str_256(kP256ScalarSize, d, z);
  WipeMpz(z);
  gmp.mpz_clear(z);
}

void KeyPair::PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const {
  const HogweedLibrary& hogweed = Hogweed();
  if (!point_known_) {
    hogweed.ecc_point_mul_g(&point_, &scalar_);
    WipeStackBelow();
    point_known_ = true;
  }
  const GmpLibrary& gmp = Gmp();
  mpz_t x, y;
  gmp.mpz_init(x);
  gmp.mpz_init(y);
  hogweed.ecc_point_get(&point_, x, y);
  hogweed.nettle_mpz_get_str_256(kP256CoordinateSize, xy, x);
  hogweed.nettle_mpz_get_str_256(kP256CoordinateSize, xy + kP256CoordinateSize, y);
  gmp.mpz_clear(x);
  gmp.mpz_clear(y);
}

void KeyPair::Sign(const uint8_t* digest, size_t digest_size,
                   uint8_t rs[kP256SignatureSize]) const {
  const HogweedLibrary& hogweed = Hogweed();
  dsa_signature signature;
  hogweed.dsa_signature_init(&signature);
  hogweed.ecdsa_sign(&scalar_, nullptr, NettleRandom, digest_size, digest, &signature);
  WipeStackBelow();
  hogweed.nettle_mpz_get_str_256(kP256ScalarSize, rs, signature.r);
  hogweed.nettle_mpz_get_str_256(kP256ScalarSize, rs + kP256ScalarSize, signature.s);
  hogweed.dsa_signature_clear(&signature);
}

bool OnCurve(const uint8_t* xy) {
  const GmpLibrary& gmp = Gmp();
  mpz_t p, b, x, y, left, right;
  for (mpz_ptr z : {p, b, x, y, left, right}) gmp.mpz_init(z);
  gmp.mpz_set_str(p, kFieldPrime, 16);
  gmp.mpz_set_str(b, kCurveB, 16);
  gmp.mpz_import(x, kP256CoordinateSize, 1, 1, 1, 0, xy);
  gmp.mpz_import(y, kP256CoordinateSize, 1, 1, 1, 0, xy + kP256CoordinateSize);
  bool ok = gmp.mpz_cmp(x, p) < 0 && gmp.mpz_cmp(y, p) < 0;
  if (ok) {
    gmp.mpz_mul(left, y, y);
    gmp.mpz_mod(left, left, p);
    gmp.mpz_mul(right, x, x);
    gmp.mpz_mul(right, right, x);
    gmp.mpz_submul_ui(right, x, 3);
    gmp.mpz_add(right, right, b);
    gmp.mpz_mod(right, right, p);
    ok = gmp.mpz_cmp(left, right) == 0;
  }
  for (mpz_ptr z : {p, b, x, y, left, right}) gmp.mpz_clear(z);
  return ok;
}

}  // namespace ardo
