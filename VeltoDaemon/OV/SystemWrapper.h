#pragma once

#include "VeltoDaemon/OV/NotCopyable.h"

namespace OV {

// Holds one system value; the derived class says what owning it means.
template <typename T> class SystemWrapper : public NotCopyable {
public:
    explicit SystemWrapper(T wrapped) : value(wrapped) {}

    T Get() const { return value; }

protected:
    T value;
};

} // namespace OV
