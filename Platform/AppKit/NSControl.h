#pragma once

// A control: a view with a tag, a value and a target-action pair. A control that the
// user changes sends its action to its target (the target, the action and the tag come
// from the interface file's properties "target", "action" and "tag"). Setting a value
// from code sends nothing.

#include "AppKit/Internal/StringSlot.h"
#include "AppKit/NSView.h"

class NSString;

class NSControl : public NSView {
public:
    NSInteger tag() const { return fTag; }
    void setTag(NSInteger tag) { fTag = tag; }
    // The tag of the selected cell; a control with one cell is its own cell.
    virtual NSInteger selectedTag() const { return fTag; }

    id target() const { return fTarget; }
    void setTarget(id target) { fTarget = target; }
    SEL action() const { return fAction; }
    void setAction(SEL action) { fAction = action; }
    // Sends action to target with this control as the sender; false when nothing answers.
    BOOL sendAction_to(SEL action, id target);

    // The value as text (the caller does not own it), and set from text.
    virtual NSString* stringValue() const;
    virtual void setStringValue(NSString* value);
    virtual float floatValue() const;
    virtual void setFloatValue(float value);
    double doubleValue() const { return floatValue(); }
    int intValue() const { return static_cast<int>(floatValue()); }

    BOOL isEnabled() const;
    void setEnabled(BOOL flag);

protected:
    explicit NSControl(QWidget* widget);
    ~NSControl() override;

    // What a user's change calls: sends the action to the target, inside an autorelease
    // pool, as an event would.
    void sendActionFromUser();

    // Keeps the text a getter hands out.
    mutable Platform::AppKit::StringSlot fStringSlot;

private:
    OBJC_INTERFACE(NSControl);

    NSInteger fTag = 0;
    id fTarget = nullptr;
    SEL fAction = nullptr;
};
