// utf8proc (libutf8proc.so.2), opened at run time by the paths that put a
// PIN in its form: a run that never does (most runs) pays nothing for its
// Unicode tables.
#pragma once

#include <utf8proc.h>

#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

struct UnicodeLibrary {
  const utf8proc_property_t* (*get_property)(utf8proc_int32_t code_point);
  utf8proc_ssize_t (*decompose)(const utf8proc_uint8_t* text, utf8proc_ssize_t size,
                                utf8proc_int32_t* buffer, utf8proc_ssize_t buffer_size,
                                utf8proc_option_t options);
  utf8proc_ssize_t (*normalize_utf32)(utf8proc_int32_t* buffer, utf8proc_ssize_t length,
                                      utf8proc_option_t options);
  utf8proc_ssize_t (*encode_char)(utf8proc_int32_t code_point, utf8proc_uint8_t* out);
  utf8proc_bool (*grapheme_break_stateful)(utf8proc_int32_t before, utf8proc_int32_t after,
                                           utf8proc_int32_t* state);
};

// utf8proc, loaded on the first call; null where it is not installed (or
// lacks a function), every time.
const UnicodeLibrary* LoadUnicodeLibrary();

// Code points of a PIN, in memory that is wiped when freed.
using CodePoints = std::vector<utf8proc_int32_t, WipingAllocator<utf8proc_int32_t>>;

// `text` decomposed under `options` into *code_points, memory of our own
// (utf8proc_map would leave copies in blocks it frees); false where it is
// not UTF-8.
[[nodiscard]] bool Decompose(const UnicodeLibrary& unicode, const SecretBytes& text,
                             utf8proc_option_t options, CodePoints* code_points);

// Decomposed `code_points` normalized under `options` (composed where it
// asks), in place.
[[nodiscard]] bool Compose(const UnicodeLibrary& unicode, utf8proc_option_t options,
                           CodePoints* code_points);

// `code_point` appended to *text as UTF-8.
void AppendUtf8(const UnicodeLibrary& unicode, utf8proc_int32_t code_point, SecretBytes* text);

// `code_points` as UTF-8.
SecretBytes EncodeUtf8(const UnicodeLibrary& unicode, const CodePoints& code_points);

}  // namespace ardo
