#pragma once

namespace OV {

// An empty base for wrappers that own a system resource: a copy would give it back twice.
class NotCopyable {
protected:
    NotCopyable() = default;
    ~NotCopyable() = default;

public:
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;
};

} // namespace OV
