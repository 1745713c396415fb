/*
 * Turns a whole JSON text into a tree of values by recursive descent, which tests then walk by key
 * or index. parse() hands the text to parseValue(), which looks at the first character to choose
 * the kind and calls itself for array elements and object members. The parsing helpers share one
 * position, passed by reference, so each goes on where the last one stopped. Syntax errors they
 * detect are thrown as std::runtime_error, and no partial tree is returned.
 */
#pragma once

// A small JSON reader for tests that parse the output of `iokit-sim … --json`.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// One node of the tree. It has a field for every kind of value and fType tells which one was
// filled; the others keep their defaults, so asking a number for its string() gives an empty
// string rather than an error.
class Json {
public:
    enum class Type { Null, Boolean, Number, String, Array, Object };

    static Json parse(const std::string& text) {
        size_t at = 0;
        Json value = parseValue(text, at);
        skipSpace(text, at);
        // Only white space may follow the top value: for "{} x" the position stops at 3 of 4
        // characters, and the text is refused.
        if (at != text.size()) {
            throw std::runtime_error("trailing text in JSON");
        }
        return value;
    }

    Type type() const { return fType; }
    bool isNull() const { return fType == Type::Null; }
    bool boolean() const { return fBoolean; }
    double number() const { return fNumber; }
    // Drops the fraction (2.9 gives 2, -2.9 gives -2). The number was stored as a double, so
    // integers beyond 2^53 may already have lost their last digits.
    int64_t integer() const { return static_cast<int64_t>(fNumber); }
    // On a temporary (such as `sim.calls(id)`), the accessors hand out values rather than
    // references, so `for (const Json& c : sim.calls(id).array())` and
    // `const Json& r = sim.device(id)["record"];` stay valid.
    const std::string& string() const& { return fString; }
    std::string string() && { return std::move(fString); }
    const std::vector<Json>& array() const& { return fArray; }
    std::vector<Json> array() && { return std::move(fArray); }
    // The number of elements or members; 0 for every other kind, strings included.
    size_t size() const { return fType == Type::Array ? fArray.size() : fObject.size(); }
    // Ask this first for an optional key, since operator[] throws when the key is absent.
    bool has(const std::string& key) const { return fObject.count(key) != 0; }
    const Json& operator[](const std::string& key) const& { return member(key); }
    Json operator[](const std::string& key) && { return std::move(const_cast<Json&>(member(key))); }
    // A bad index, or a value that is not an array, throws std::out_of_range, unlike a missing
    // key.
    const Json& operator[](size_t index) const& { return fArray.at(index); }
    Json operator[](size_t index) && { return std::move(fArray.at(index)); }

private:
    const Json& member(const std::string& key) const {
        const auto it = fObject.find(key);
        if (it == fObject.end()) {
            throw std::runtime_error("no key \"" + key + "\" in JSON object");
        }
        return it->second;
    }

    static void skipSpace(const std::string& text, size_t& at) {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) {
            ++at;
        }
    }
    // Skips white space before the character it wants, so callers need not do it themselves, and
    // leaves the position just after that character.
    static void expect(const std::string& text, size_t& at, char c) {
        skipSpace(text, at);
        if (at >= text.size() || text[at] != c) {
            throw std::runtime_error(std::string("expected '") + c + "' in JSON");
        }
        ++at;
    }
    static std::string parseString(const std::string& text, size_t& at) {
        expect(text, at, '"');
        std::string out;
        // An escaped quote is consumed inside the loop, so only a bare one ends it. When the text
        // runs out first, the expect() below throws.
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\' && at < text.size()) {
                const char e = text[at++];
                switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'u':
                    c = static_cast<char>(std::strtol(text.substr(at, 4).c_str(), nullptr, 16));
                    at += 4;
                    break;
                default:
                    c = e;
                }
            }
            out += c;
        }
        expect(text, at, '"');
        return out;
    }
    static Json parseValue(const std::string& text, size_t& at) {
        skipSpace(text, at);
        if (at >= text.size()) {
            throw std::runtime_error("unexpected end of JSON");
        }
        Json value;
        const char c = text[at];
        if (c == '{') {
            value.fType = Type::Object;
            ++at;
            skipSpace(text, at);
            // The empty object is handled here because the loop below demands a key; that also
            // makes it refuse a comma before the closing brace.
            if (at < text.size() && text[at] == '}') {
                ++at;
                return value;
            }
            for (;;) {
                std::string key = parseString(text, at);
                expect(text, at, ':');
                // A repeated key keeps its last value.
                value.fObject[key] = parseValue(text, at);
                skipSpace(text, at);
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                expect(text, at, '}');
                return value;
            }
        }
        if (c == '[') {
            value.fType = Type::Array;
            ++at;
            skipSpace(text, at);
            if (at < text.size() && text[at] == ']') {
                ++at;
                return value;
            }
            for (;;) {
                value.fArray.push_back(parseValue(text, at));
                skipSpace(text, at);
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                expect(text, at, ']');
                return value;
            }
        }
        if (c == '"') {
            value.fType = Type::String;
            value.fString = parseString(text, at);
            return value;
        }
        if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
            value.fType = Type::Boolean;
            value.fBoolean = text[at] == 't';
            at += value.fBoolean ? 4 : 5;
            return value;
        }
        // A new value is already Null, so only the position moves.
        if (text.compare(at, 4, "null") == 0) {
            at += 4;
            return value;
        }
        char* end = nullptr;
        value.fNumber = std::strtod(text.c_str() + at, &end);
        // Nothing consumed means no number starts here. This also catches stray characters, such
        // as the bracket after the comma in "[1,]".
        if (end == text.c_str() + at) {
            throw std::runtime_error("bad JSON value");
        }
        value.fType = Type::Number;
        at = static_cast<size_t>(end - text.c_str());
        return value;
    }

    Type fType = Type::Null;
    bool fBoolean = false;
    double fNumber = 0;
    std::string fString;
    std::vector<Json> fArray;
    std::map<std::string, Json> fObject;
};

} // namespace TestSupport
