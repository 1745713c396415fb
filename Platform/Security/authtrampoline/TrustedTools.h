#pragma once

// The tools that root trusts to run as root: a folder of rules that only root can change,
// one file per tool (of root's, writable by nobody else; names that begin with a dot are
// skipped). A rule file is text: blank lines and lines that begin with "#" are ignored,
// and its one other line is the absolute path of the trusted file, which only root may
// be able to change either. A tool qualifies when its bytes are the bytes of a trusted
// file, wherever the tool itself lies: a same-bytes copy in a user's folder qualifies.

#include <System/ErrorOr.h>

#include <string>

namespace Platform::Security {

class TrustedTools {
public:
    explicit TrustedTools(std::string folder) : fFolder(std::move(folder)) {}

    // The trusted file whose bytes are those of `image` (a descriptor read with pread);
    // when there is none, the error's context is the reason.
    ErrorOr<std::string> match(int image) const;

    // The path a rule's text names; EINVAL for text that is no rule.
    static ErrorOr<std::string> parseRule(const std::string& text);

private:
    ErrorOr<std::string> readRule(int folder, const char* name) const;

    std::string fFolder;
};

} // namespace Platform::Security
