#pragma once

// A text field: a label or an editable line. Editing it sends its action when the user
// presses Return.

#include "AppKit/NSControl.h"

class NSTextField : public NSControl {
public:
    NSString* stringValue() const override;
    void setStringValue(NSString* value) override;
    float floatValue() const override;
    void setFloatValue(float value) override;

protected:
    explicit NSTextField(QWidget* widget);
    ~NSTextField() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSTextField);
};
