/*
 * Turns the locale variables into an ordered list of languages, and one language into candidate
 * folder names. Both lists are built through addOnce, so the order of the calls is the order of
 * preference and a repeated name keeps its first place. The environment is read anew on each call.
 */
#include "Internal/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>

namespace Platform::Foundation {

namespace {

// The platform's older folder names for the languages that had them.
struct LegacyName {
    const char* code;
    const char* name;
};
constexpr LegacyName kLegacyNames[] = {
    {"en", "English"}, {"de", "German"},  {"fr", "French"},    {"ja", "Japanese"},
    {"es", "Spanish"}, {"it", "Italian"}, {"nl", "Dutch"},     {"sv", "Swedish"},
    {"da", "Danish"},  {"fi", "Finnish"}, {"no", "Norwegian"}, {"pt", "Portuguese"},
};

// "de_DE.UTF-8@euro" → "de_DE".
std::string bareLocale(std::string_view locale) {
    // With neither mark present, end is npos and substr keeps the whole text.
    std::size_t end = locale.find_first_of(".@");
    return std::string(locale.substr(0, end));
}

bool isCLocale(std::string_view locale) {
    std::string bare = bareLocale(locale);
    return bare.empty() || bare == "C" || bare == "POSIX";
}

void addOnce(std::vector<std::string>& list, std::string item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(std::move(item));
    }
}

// A variable that is set but empty counts as unset, so an empty LC_ALL lets LC_MESSAGES or LANG
// decide.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::vector<std::string> PreferredLanguages() {
    const char* locale = variable("LC_ALL");
    if (locale == nullptr) {
        locale = variable("LC_MESSAGES");
    }
    if (locale == nullptr) {
        locale = variable("LANG");
    }
    std::vector<std::string> languages;
    // This test comes before LANGUAGE is read, so under LC_ALL=C the result is empty even with
    // LANGUAGE=de:fr.
    if (locale == nullptr || isCLocale(locale)) {
        return languages;
    }
    if (const char* list = variable("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string_view item = rest.substr(0, colon);
            if (!isCLocale(item)) {
                addOnce(languages, bareLocale(item));
            }
            // Without a colon left this was the last item, and the empty rest ends the loop. npos
            // + 1 would wrap to 0 and repeat the same item for ever.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    addOnce(languages, bareLocale(locale));
    return languages;
}

std::vector<std::string> LocalizationFolderNames(std::string_view language) {
    std::vector<std::string> names;
    std::string full(language);
    addOnce(names, full);
    std::string dashed = full;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    addOnce(names, dashed);
    std::string code = full.substr(0, full.find_first_of("_-"));
    addOnce(names, code);
    // The table works in both directions: "pt_BR" has the code pt and gains Portuguese, while
    // "Portuguese" equals a legacy name and gains pt.
    for (const LegacyName& legacy : kLegacyNames) {
        if (code == legacy.code) {
            addOnce(names, legacy.name);
        } else if (full == legacy.name) {
            addOnce(names, legacy.code);
        }
    }
    return names;
}

} // namespace Platform::Foundation
