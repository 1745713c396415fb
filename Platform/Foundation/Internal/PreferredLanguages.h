#pragma once

// The languages a user asks for, from the locale variables, and the names a bundle's
// .lproj folder may have for each.

#include <string>
#include <string_view>
#include <vector>

namespace Platform::Foundation {

// LANGUAGE's colon-separated list (ignored under the C locale, as gettext does), then the
// first set of LC_ALL, LC_MESSAGES and LANG, each without codeset and modifier; C and
// POSIX are no language. No duplicates.
std::vector<std::string> PreferredLanguages();

// The folder names for one language, most specific first: "de_DE" gives de_DE, de-DE,
// de and German; "English" gives English and en.
std::vector<std::string> LocalizationFolderNames(std::string_view language);

} // namespace Platform::Foundation
