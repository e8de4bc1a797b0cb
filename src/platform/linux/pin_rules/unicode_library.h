// utf8proc (libutf8proc.so.2), opened at run time by the paths that put a
// PIN in its form: a run that never does (most runs) pays nothing for its
// Unicode tables.
#pragma once

#include <utf8proc.h>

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

}  // namespace ardo
