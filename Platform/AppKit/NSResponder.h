#pragma once

// The common base of views, windows and the application.

#include "Foundation/NSObject.h"
#include "objc/objc.h"
#include "objc/runtime.h"

class NSResponder : public NSObject {
protected:
    NSResponder() = default;
    ~NSResponder() override;
};
