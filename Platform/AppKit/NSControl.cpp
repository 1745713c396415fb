/*
 * Sends a control's action to its target and supplies the plain defaults, empty text and zero, for
 * subclasses that have no value of their own. Subclasses report a user's change through
 * sendActionFromUser; the setters here do not call it.
 */
#include "AppKit/NSControl.h"

#include "AppKit/Internal/QtStrings.h"
#include "Foundation/NSAutoreleasePool.h"

#include <QWidget>

NSControl::NSControl(QWidget* widget) : NSView(widget) {
    // Read once, at construction; without the property the tag stays 0.
    QVariant tag = widget->property("tag");
    if (tag.isValid()) {
        fTag = tag.toInt();
    }
}

NSControl::~NSControl() = default;

BOOL NSControl::sendAction_to(SEL action, id target) {
    if (action == nullptr || target == nullptr) {
        return NO;
    }
    // The action may release the last other reference to this control.
    retain();
    bool sent = Platform::ObjC::Perform(target, action, this);
    // This may delete the control, so the result waits in a local and no member is touched
    // afterwards.
    release();
    return sent;
}

void NSControl::sendActionFromUser() {
    NSAutoreleasePool pool;
    sendAction_to(fAction, fTarget);
}

NSString* NSControl::stringValue() const {
    return Platform::AppKit::Hold(fStringSlot, QString());
}

void NSControl::setStringValue(NSString*) {}

float NSControl::floatValue() const {
    return 0;
}

void NSControl::setFloatValue(float) {}

BOOL NSControl::isEnabled() const {
    return widget() != nullptr && widget()->isEnabled();
}

void NSControl::setEnabled(BOOL flag) {
    if (widget() != nullptr) {
        widget()->setEnabled(flag);
    }
}

OBJC_IMPLEMENTATION(NSControl, NSView) {}
