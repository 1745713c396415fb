/*
 * Walks the tree below an entry and renders it either as indented text or as nested JSON. Both
 * forms recurse through the children in their stored order and convert properties through
 * PropertyJson, so a value looks the same in each.
 */
#include "RegistryListing.h"

#include <cstdio>

namespace IOKitServer {

namespace {

// The longest result is 0x and 16 digits, which fits the buffer with its terminating zero. The
// cast makes the argument match %llx whatever type uint64_t is.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Each level indents by two spaces and properties stand four further in: at depth 2 the entry's
// line starts after 4 spaces and its properties after 8.
void appendText(const RegistryEntry& entry, int depth, std::string& out) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out += indent + "+-o " + entry.className() + "  <class " + entry.className() + ", id " +
           hex(entry.id()) + ">\n";
    for (const auto& [key, value] : entry.properties().entries()) {
        out += indent + "    \"" + key + "\" = " + PropertyJson::print(PropertyJson::from(value)) +
               "\n";
    }
    for (const auto& child : entry.children()) {
        appendText(*child, depth + 1, out);
    }
}

} // namespace

std::string RegistryListing::text(const RegistryEntry& root) {
    std::string out;
    appendText(root, 0, out);
    return out;
}

Json RegistryListing::json(const RegistryEntry& root) {
    Json children = Json::array();
    for (const auto& child : root.children()) {
        children.push_back(json(*child));
    }
    // The JSON type keeps keys in the order they are added, so children come last, after the
    // entry's own details. The ID is a number here and not hex text: 0x100000100 prints as
    // 4294967552.
    Json entry = Json::object();
    entry["id"] = root.id();
    entry["class"] = root.className();
    entry["classes"] = root.classChain();
    entry["properties"] = PropertyJson::from(root.properties());
    entry["children"] = std::move(children);
    return entry;
}

} // namespace IOKitServer
