#pragma once

// A button: a push button (its title, its action when clicked), a check box (its state:
// NSOffState, NSOnState or NSMixedState) or a radio cell of a matrix. A click sends the
// action after the state has changed; setState: sends nothing.

#include "AppKit/NSCell.h"
#include "AppKit/NSControl.h"

class NSButton : public NSControl {
public:
    NSInteger state() const;
    void setState(NSInteger state);
    // The caller does not own the title.
    NSString* title() const;
    void setTitle(NSString* title);
    NSString* stringValue() const override { return title(); }
    void setStringValue(NSString* value) override { setTitle(value); }
    float floatValue() const override { return static_cast<float>(state()); }
    void setFloatValue(float value) override { setState(static_cast<NSInteger>(value)); }

    // The button's click as the user makes it (for tests and the platform layers).
    void performClick(id sender);

protected:
    explicit NSButton(QWidget* widget);
    ~NSButton() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSButton);
};
