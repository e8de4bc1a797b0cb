#pragma once

#include "encoding/byte_buffer.h"
#include "platform/cng.h"

// The key's public half as a 91-byte DER SubjectPublicKeyInfo of a P-256 key
// (RFC 5480); empty on any failure. Borrows the handle.
ByteBuffer ExportPublicKeySpki(NCRYPT_KEY_HANDLE key);
