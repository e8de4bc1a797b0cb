// "Microsoft Software Key Storage Provider": P-256 keys computed with Nettle
// and stored as SEC1 ECPrivateKey (RFC 5915), PEM label "EC PRIVATE KEY".
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#include "encoding/der.h"
#include "platform/linux/backend.h"
#include "platform/linux/confirm.h"
#include "platform/linux/random.h"

namespace ardo {
namespace {

constexpr char kPemLabel[] = "EC PRIVATE KEY";
constexpr size_t kScalarSize = 32;

// 1.2.840.10045.3.1.7, prime256v1 (RFC 5480).
constexpr uint8_t kPrime256v1Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr size_t kPointSize = 1 + 2 * kP256CoordinateSize;
// The whole ECPrivateKey that Serialize writes (2 + 3 + 34 + 12 + 70 bytes),
// reserved up front so that the scalar is not moved as it grows.
constexpr size_t kSec1Size = 121;

// The scalar d and the point X || Y inside a SEC1 ECPrivateKey (RFC 5915) for
// prime256v1, read strictly:
//   SEQUENCE { INTEGER 1, OCTET STRING d, [0] EXPLICIT OID prime256v1,
//              [1] EXPLICIT BIT STRING 04 X Y }
// The octet string is exactly 32 bytes, leading zeros kept (RFC 5915,
// section 3), and
// both optional fields must be there: a key is loaded with its public point.
bool Sec1Read(const SecretBytes& der, const uint8_t** d, const uint8_t** xy) {
  DerReader input(der.data(), der.size()), key, scalar, parameters, curve, public_key, point;
  uint64_t version = 0;
  if (!input.Element(kDerSequence, &key) || !input.AtEnd() || !key.UnsignedInteger(&version) ||
      version != 1 || !key.OctetString(&scalar) || scalar.size() != kScalarSize ||
      !key.Element(DerContext(0), &parameters) || !parameters.Oid(&curve) || !parameters.AtEnd() ||
      !curve.Equals(kPrime256v1Oid, sizeof kPrime256v1Oid) ||
      !key.Element(DerContext(1), &public_key) || !public_key.BitString(&point) ||
      !public_key.AtEnd() || point.size() != kPointSize || point.data()[0] != kUncompressedPoint ||
      !key.AtEnd()) {
    return false;
  }
  *d = scalar.data();
  *xy = point.data() + 1;
  return true;
}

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

// Nettle keeps the working values of key generation and signing, the nonce
// among them, in stack buffers of its own. Wipes the stack below the caller,
// where those frames were.
__attribute__((noinline)) void WipeStackBelow() {
  unsigned char area[8192];
  explicit_bzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

void WipeMpz(mpz_t z) { Wipe(z->_mp_d, static_cast<size_t>(z->_mp_alloc) * sizeof(mp_limb_t)); }

class SoftwareKey final : public KeyMaterial {
 public:
  SoftwareKey() {
    ProtectKeyMemory();
    ecc_scalar_init(&scalar_, Curve());
    ecc_point_init(&point_, Curve());
  }
  ~SoftwareKey() override {
    Wipe(scalar_.p, static_cast<size_t>(ecc_size(Curve())) * sizeof(mp_limb_t));
    ecc_scalar_clear(&scalar_);
    ecc_point_clear(&point_);
  }
  SoftwareKey(const SoftwareKey&) = delete;
  SoftwareKey& operator=(const SoftwareKey&) = delete;

  void Generate() {
    ecdsa_generate_keypair(&point_, &scalar_, nullptr, NettleRandom);
    WipeStackBelow();
  }

  // Takes d and the point from their big-endian bytes; false unless
  // 0 < d < n and the point lies on the curve.
  bool Set(const uint8_t* d, const uint8_t* xy) {
    mpz_t z, x, y;
    mpz_init2(z, 2 * kScalarSize * 8);
    mpz_init(x);
    mpz_init(y);
    nettle_mpz_set_str_256_u(z, kScalarSize, d);
    nettle_mpz_set_str_256_u(x, kP256CoordinateSize, xy);
    nettle_mpz_set_str_256_u(y, kP256CoordinateSize, xy + kP256CoordinateSize);
    const bool ok = ecc_scalar_set(&scalar_, z) == 1 && ecc_point_set(&point_, x, y) == 1;
    WipeMpz(z);
    mpz_clear(z);
    mpz_clear(x);
    mpz_clear(y);
    return ok;
  }

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override {
    mpz_t x, y;
    mpz_init(x);
    mpz_init(y);
    ecc_point_get(&point_, x, y);
    nettle_mpz_get_str_256(kP256CoordinateSize, xy, x);
    nettle_mpz_get_str_256(kP256CoordinateSize, xy + kP256CoordinateSize, y);
    mpz_clear(x);
    mpz_clear(y);
  }

  SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize],
                       const UserPrompt& prompt) override {
    const SECURITY_STATUS status = ConfirmKeyUse(prompt);
    if (status != ERROR_SUCCESS) return status;
    dsa_signature signature;
    dsa_signature_init(&signature);
    ecdsa_sign(&scalar_, nullptr, NettleRandom, digest_size, digest, &signature);
    WipeStackBelow();
    nettle_mpz_get_str_256(kScalarSize, rs, signature.r);
    nettle_mpz_get_str_256(kScalarSize, rs + kScalarSize, signature.s);
    dsa_signature_clear(&signature);
    return ERROR_SUCCESS;
  }

  void Serialize(std::string* pem_label, SecretBytes* der) const override {
    *pem_label = kPemLabel;
    // d and the point pass through wiped stack buffers into wiping memory.
    uint8_t d[kScalarSize];
    mpz_t z;
    mpz_init2(z, 2 * kScalarSize * 8);
    ecc_scalar_get(&scalar_, z);
    nettle_mpz_get_str_256(kScalarSize, d, z);
    WipeMpz(z);
    mpz_clear(z);
    uint8_t point[kPointSize];
    point[0] = kUncompressedPoint;
    PublicPoint(point + 1);

    der->clear();
    der->reserve(kSec1Size);
    DerBuilder<SecretBytes> builder(der);
    using Builder = DerBuilder<SecretBytes>;
    builder.Element(kDerSequence, [&](Builder& key) {
      key.UnsignedInteger(1);
      key.OctetString(d, sizeof d);
      key.Element(DerContext(0), [](Builder& parameters) {
        parameters.Oid(kPrime256v1Oid, sizeof kPrime256v1Oid);
      });
      key.Element(DerContext(1),
                  [&](Builder& public_key) { public_key.BitString(point, sizeof point); });
    });
    Wipe(d, sizeof d);
    // Every size here is fixed and small: the builder cannot refuse them.
    if (!builder.Finish()) abort();
  }

 private:
  // Nettle's accessors take non-const pointers for reads too.
  mutable ecc_scalar scalar_;
  mutable ecc_point point_;
};

class Backend final : public KeyBackend {
 public:
  const char* StoreDir() const override { return "software"; }
  SECURITY_STATUS Open() override { return ERROR_SUCCESS; }

  SECURITY_STATUS Generate(const UserPrompt& /*prompt*/,
                           std::unique_ptr<KeyMaterial>* key) override {
    auto material = std::make_unique<SoftwareKey>();
    material->Generate();
    *key = std::move(material);
    return ERROR_SUCCESS;
  }

  SECURITY_STATUS Load(const std::string& pem_label, const SecretBytes& der,
                       std::unique_ptr<KeyMaterial>* key) override {
    const uint8_t* d = nullptr;
    const uint8_t* xy = nullptr;
    if (pem_label != kPemLabel || !Sec1Read(der, &d, &xy)) return NTE_BAD_DATA;
    auto material = std::make_unique<SoftwareKey>();
    if (!material->Set(d, xy)) return NTE_BAD_DATA;
    *key = std::move(material);
    return ERROR_SUCCESS;
  }
};

}  // namespace

KeyBackend& SoftwareBackend() {
  static Backend backend;
  return backend;
}

}  // namespace ardo
