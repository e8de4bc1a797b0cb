// The two providers, by the names the program opens them with, and what one
// provider needs to know of the other.
#pragma once

#include "platform/cng.h"
#include "platform/linux/provider/key_provider.h"

namespace ardo {

// "Microsoft Software Key Storage Provider"; it is told when the TPM that the
// setting names is there but closed to this user.
KeyProvider& SoftwareProvider();
// "Microsoft Platform Crypto Provider".
KeyProvider& TpmProvider();

// The provider of that name (null: the software provider); null for a name
// that is neither.
KeyProvider* ProviderNamed(LPCWSTR name);

// The provider whose key of the same name a new key of `provider` replaces,
// or null: each replaces the other's. A key made in the TPM replaces the
// software key of its name, so that the replaced key cannot sign wherever the
// TPM provider does not open; a software key (made while the TPM was off or
// gone) replaces the TPM key, so that the old key does not come back once the
// TPM does. Only the other store's file goes, so the TPM is not needed.
KeyProvider* ProviderReplacedBy(const KeyProvider& provider);

}  // namespace ardo
