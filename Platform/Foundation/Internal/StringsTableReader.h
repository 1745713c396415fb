#pragma once

// The reader of the platform's .strings files: a list of "key" = "value"; entries (or a
// lone "key"; meaning the key itself), with /* */ and // comments, the C escapes, \Unnnn
// and octal escapes, and unquoted words of letters, digits and _$+/:.- . The file is UTF-8,
// or UTF-16 (either byte order) with a byte-order mark; a UTF-8 mark is skipped. A table
// wrapped in { } and an XML property list of strings are read too. A later entry for a key
// replaces an earlier one.

#include <System/ErrorOr.h>

#include <map>
#include <string>
#include <string_view>

namespace Platform::Foundation {

using StringsTable = std::map<std::u16string, std::u16string>;

// The entries; for a malformed file the error's context says where and why.
ErrorOr<StringsTable> ReadStringsTable(std::string_view bytes);

} // namespace Platform::Foundation
