#pragma once

#include <exception>

namespace OV {

// Lets a destructor go on giving back everything after one step has failed, and report
// the first failure at the end. While the stack is already unwinding for another failure,
// the caller already fails and a second exception would end the process, so the later
// one is dropped.
class DeferredException {
public:
    template <typename Step> void Run(Step&& step) {
        try {
            step();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }

    void RethrowUnlessUnwinding() const {
        if (first && std::uncaught_exceptions() == 0) {
            std::rethrow_exception(first);
        }
    }

private:
    std::exception_ptr first;
};

} // namespace OV
