// "Microsoft Software Key Storage Provider": P-256 keys computed with Nettle.
// A key with the protect flag is sealed under a PIN that the user chooses
// when it is made (seal.h): its file holds the private scalar only encrypted,
// and every signature asks for the PIN, which is the approval. Other keys,
// and keys made before PINs, are stored as SEC1 ECPrivateKey (RFC 5915), PEM
// label "EC PRIVATE KEY", and keep their policy's yes/no dialog.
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
#include "platform/linux/pin_dialog.h"
#include "platform/linux/random.h"
#include "platform/linux/seal.h"
#include "platform/linux/tpm_config.h"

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
// PIN entries in one run before the signature fails.
constexpr int kMaxPinAttempts = 3;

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

// A P-256 key pair in Nettle's form, in memory that is wiped.
class KeyPair {
 public:
  KeyPair() {
    ProtectKeyMemory();
    ecc_scalar_init(&scalar_, Curve());
    ecc_point_init(&point_, Curve());
  }
  ~KeyPair() {
    Wipe(scalar_.p, static_cast<size_t>(ecc_size(Curve())) * sizeof(mp_limb_t));
    ecc_scalar_clear(&scalar_);
    ecc_point_clear(&point_);
  }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  void Generate() {
    ecdsa_generate_keypair(&point_, &scalar_, nullptr, NettleRandom);
    WipeStackBelow();
  }

  // Takes d and the point from their big-endian bytes; false unless
  // 0 < d < n and the point lies on the curve.
  bool Set(const uint8_t* d, const uint8_t* xy) {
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

  void Scalar(uint8_t d[kScalarSize]) const {
    mpz_t z;
    mpz_init2(z, 2 * kScalarSize * 8);
    ecc_scalar_get(&scalar_, z);
    nettle_mpz_get_str_256(kScalarSize, d, z);
    WipeMpz(z);
    mpz_clear(z);
  }

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const {
    mpz_t x, y;
    mpz_init(x);
    mpz_init(y);
    ecc_point_get(&point_, x, y);
    nettle_mpz_get_str_256(kP256CoordinateSize, xy, x);
    nettle_mpz_get_str_256(kP256CoordinateSize, xy + kP256CoordinateSize, y);
    mpz_clear(x);
    mpz_clear(y);
  }

  void Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize]) const {
    dsa_signature signature;
    dsa_signature_init(&signature);
    ecdsa_sign(&scalar_, nullptr, NettleRandom, digest_size, digest, &signature);
    WipeStackBelow();
    nettle_mpz_get_str_256(kScalarSize, rs, signature.r);
    nettle_mpz_get_str_256(kScalarSize, rs + kScalarSize, signature.s);
    dsa_signature_clear(&signature);
  }

 private:
  bool SetScalar(const uint8_t* d) {
    mpz_t z;
    mpz_init2(z, 2 * kScalarSize * 8);
    nettle_mpz_set_str_256_u(z, kScalarSize, d);
    const bool ok = ecc_scalar_set(&scalar_, z) == 1;
    WipeMpz(z);
    mpz_clear(z);
    return ok;
  }

  // Nettle's accessors take non-const pointers for reads too.
  mutable ecc_scalar scalar_;
  mutable ecc_point point_;
};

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

// A key stored as SEC1, signing after its policy's yes/no dialog.
class PlainKey final : public KeyMaterial {
 public:
  explicit PlainKey(std::unique_ptr<KeyPair> pair) : pair_(std::move(pair)) {}

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override { pair_->PublicPoint(xy); }

  SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize],
                       const UserPrompt& prompt) override {
    const SECURITY_STATUS status = ConfirmKeyUse(prompt);
    if (status != ERROR_SUCCESS) return status;
    pair_->Sign(digest, digest_size, rs);
    return ERROR_SUCCESS;
  }

  SECURITY_STATUS Serialize(KeyFile* file) override {
    file->seal.reset();
    file->pem_label = kPemLabel;
    // d and the point pass through wiped stack buffers into wiping memory.
    uint8_t d[kScalarSize];
    pair_->Scalar(d);
    uint8_t point[kPointSize];
    point[0] = kUncompressedPoint;
    pair_->PublicPoint(point + 1);

    SecretBytes& der = file->der;
    der.clear();
    der.reserve(kSec1Size);
    DerBuilder<SecretBytes> builder(&der);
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
    // Every size here is fixed and small: a refusal would be a fault of ours.
    return builder.Finish() ? ERROR_SUCCESS : NTE_INTERNAL_ERROR;
  }

 private:
  std::unique_ptr<KeyPair> pair_;
};

// A key sealed under its PIN. Made here, it holds the key pair and the
// seal's key until its file is written; from then on, like a key read from
// its file, only the sealed scalar and the public key.
class SealedKey final : public KeyMaterial {
 public:
  // A new key: the pair, and the key that `pin` derived from `salt`.
  SealedKey(std::unique_ptr<KeyPair> pair, SecretBytes seal_key,
            const std::array<uint8_t, kSealSaltSize>& salt)
      : pair_(std::move(pair)), seal_key_(std::move(seal_key)) {
    lines_.kdf = kSealKdf;
    lines_.salt = salt;
    lines_.public_key[0] = kUncompressedPoint;
    pair_->PublicPoint(lines_.public_key.data() + 1);
  }

  // A stored key; its lines, header and sealed bytes were checked by Load.
  explicit SealedKey(const KeyFile& file)
      : lines_(*file.seal), header_(file.header), sealed_(file.der.begin(), file.der.end()) {}

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override {
    memcpy(xy, lines_.public_key.data() + 1, 2 * kP256CoordinateSize);
  }

  SECURITY_STATUS Serialize(KeyFile* file) override {
    if (pair_ != nullptr) {
      const SECURITY_STATUS status = SealNew(*file);
      if (status != ERROR_SUCCESS) return status;
    }
    file->seal = lines_;
    file->pem_label = kSealedKeyPemLabel;
    file->der.assign(sealed_.begin(), sealed_.end());
    // The header is sealed in: it has to be written as it was sealed.
    return SerializeKeyFileHeader(*file) == header_ ? ERROR_SUCCESS : NTE_BAD_DATA;
  }

  // Asks for the PIN, up to kMaxPinAttempts times, until it opens the seal.
  SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize],
                       const UserPrompt& prompt) override {
    // A key that was never stored has no seal to open.
    if (pair_ != nullptr) return NTE_BAD_KEY_STATE;
    PinRequest request(prompt);
    SECURITY_STATUS status = NTE_INCORRECT_PASSWORD;
    std::string text;  // what the dialog says above the next entry
    for (int attempt = 0; attempt < kMaxPinAttempts; ++attempt) {
      SecretBytes pin;
      status = request.Ask(text, &pin);
      if (status != ERROR_SUCCESS) return status;
      // What cannot be a PIN costs no derivation.
      if (const char* problem = PinProblem(pin, kSoftwarePinRule)) {
        text = problem;
        status = kNoValidPin;
        continue;
      }
      KeyPair pair;
      status = Open(pin, &pair);
      if (status == NTE_INCORRECT_PASSWORD) {
        text = "Wrong PIN.";
        continue;
      }
      if (status != ERROR_SUCCESS) return status;
      pair.Sign(digest, digest_size, rs);
      return ERROR_SUCCESS;
    }
    return status;
  }

 private:
  SECURITY_STATUS SealNew(const KeyFile& file) {
    KeyFile sealed = file;
    if (!FillRandom(lines_.nonce.data(), lines_.nonce.size())) return NTE_FAIL;
    sealed.seal = lines_;
    header_ = SerializeKeyFileHeader(sealed);
    SecretBytes d(kScalarSize);
    pair_->Scalar(d.data());
    sealed_ = Seal(seal_key_, lines_.nonce.data(), Bytes(header_), d);
    pair_.reset();
    seal_key_.clear();
    return ERROR_SUCCESS;
  }

  // The key pair inside the seal, for `pin`. NTE_INCORRECT_PASSWORD when the
  // seal does not open: a wrong PIN, or a changed file.
  SECURITY_STATUS Open(const SecretBytes& pin, KeyPair* pair) const {
    SecretBytes key;
    const bool derived = DeriveSealKey(pin, lines_.kdf, lines_.salt.data(), &key);
    WipeStackBelow();  // libargon2's working values on the stack
    if (!derived) return NTE_NO_MEMORY;
    SecretBytes d;
    if (!OpenSeal(key, lines_.nonce.data(), Bytes(header_), sealed_, &d)) {
      return NTE_INCORRECT_PASSWORD;
    }
    // The seal binds the scalar to every header line, the public key among
    // them: only the PIN's holder could have written a scalar that does not
    // belong to it. So the point is taken from the header, not computed
    // again (d*G would be a quarter of a signature's cost).
    if (d.size() != kScalarSize || !pair->Set(d.data(), lines_.public_key.data() + 1)) {
      return NTE_BAD_DATA;
    }
    return ERROR_SUCCESS;
  }

  static ByteView Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  std::unique_ptr<KeyPair> pair_;  // a new key, until it is sealed
  SecretBytes seal_key_;           // likewise
  SealLines lines_;
  std::string header_;  // the associated data: the file's bytes before its PEM block
  std::vector<uint8_t> sealed_;
};

// What the new-PIN dialog says: what the PIN protects, and where a TPM is
// there but not for this user, how to reach it.
std::string NewPinText(const std::string& name, const std::string& tpm_group) {
  std::string text = "Choose a PIN for the new key \"" + name +
                     "\". The key is kept in a file, encrypted under this PIN, and the PIN is "
                     "asked whenever the key signs. Whoever has a copy of the file can try PINs "
                     "without limit, so choose one that is hard to guess: at least " +
                     std::to_string(kSoftwarePinRule.min_characters) + " characters.";
  if (!tpm_group.empty()) {
    text +=
        "\n\nThis computer has a TPM, but this user may not use it, so the key is kept in "
        "that file instead. To keep the next key in the TPM, join the group \"" +
        tpm_group + "\" (then log in again) and run generate-key again.";
  }
  return text;
}

class Backend final : public KeyBackend {
 public:
  const char* StoreDir() const override { return "software"; }
  SECURITY_STATUS Open() override { return ERROR_SUCCESS; }

  SECURITY_STATUS Generate(const UserPrompt& prompt, std::unique_ptr<KeyMaterial>* key) override {
    if (!IsProtected(prompt.policy)) {
      auto pair = std::make_unique<KeyPair>();
      pair->Generate();
      *key = std::make_unique<PlainKey>(std::move(pair));
      return ERROR_SUCCESS;
    }
    // The PIN and its derived key come first: nothing is made or written for
    // a user who could not be asked or who cancelled.
    std::string tpm_group;
    if (!ConfiguredTpmDenied(&tpm_group)) tpm_group.clear();
    SecretBytes pin;
    SECURITY_STATUS status = ChooseNewPin(
        prompt, kSoftwarePinRule,
        [&tpm_group](const std::string& name) { return NewPinText(name, tpm_group); }, &pin);
    if (status != ERROR_SUCCESS) return status;
    std::array<uint8_t, kSealSaltSize> salt = {};
    if (!FillRandom(salt.data(), salt.size())) return NTE_FAIL;
    SecretBytes seal_key;
    const bool derived = DeriveSealKey(pin, kSealKdf, salt.data(), &seal_key);
    WipeStackBelow();  // libargon2's working values on the stack
    if (!derived) return NTE_NO_MEMORY;
    auto pair = std::make_unique<KeyPair>();
    pair->Generate();
    *key = std::make_unique<SealedKey>(std::move(pair), std::move(seal_key), salt);
    return ERROR_SUCCESS;
  }

  SECURITY_STATUS Load(const KeyFile& file, std::unique_ptr<KeyMaterial>* key) override {
    if (file.seal) {
      if (file.pem_label != kSealedKeyPemLabel || file.der.size() != kScalarSize + kSealTagSize ||
          !OnCurve(file.seal->public_key.data() + 1)) {
        return NTE_BAD_DATA;
      }
      *key = std::make_unique<SealedKey>(file);
      return ERROR_SUCCESS;
    }
    const uint8_t* d = nullptr;
    const uint8_t* xy = nullptr;
    if (file.pem_label != kPemLabel || !Sec1Read(file.der, &d, &xy)) return NTE_BAD_DATA;
    auto pair = std::make_unique<KeyPair>();
    if (!pair->Set(d, xy)) return NTE_BAD_DATA;
    *key = std::make_unique<PlainKey>(std::move(pair));
    return ERROR_SUCCESS;
  }
};

}  // namespace

KeyBackend& SoftwareBackend() {
  static Backend backend;
  return backend;
}

}  // namespace ardo
