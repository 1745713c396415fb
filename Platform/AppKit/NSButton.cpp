/*
 * Drives push buttons, check boxes and radio buttons through their common Qt base. Qt emits
 * clicked after the state has changed, so the action's receiver reads the new state; setState does
 * not raise that signal and sends nothing. The widget may be destroyed before this object, so the
 * methods test it for null first.
 */
#include "AppKit/NSButton.h"

#include "AppKit/Internal/QtStrings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>

namespace {

// Unchecked cast: it holds because viewFor makes an NSButton only for a QAbstractButton.
QAbstractButton* ButtonOf(QWidget* widget) {
    return static_cast<QAbstractButton*>(widget);
}

} // namespace

NSButton::NSButton(QWidget* widget) : NSControl(widget) {
    // A radio cell of a matrix: the matrix sends the action.
    QObject::connect(ButtonOf(widget), &QAbstractButton::clicked, widget, [this]() {
        // A two-state box shown mixed by setState: goes on with the click and stays
        // two-state.
        if (auto* box = qobject_cast<QCheckBox*>(this->widget())) {
            // Qt takes a three-state box from mixed to checked on a click. Ending three-state mode
            // there makes the next click give unchecked, and the one after it checked, without
            // passing mixed again.
            if (box->checkState() != Qt::PartiallyChecked &&
                !box->property("allowsMixedState").toBool()) {
                box->setTristate(false);
            }
        }
        sendActionFromUser();
    });
}

NSButton::~NSButton() = default;

NSInteger NSButton::state() const {
    if (widget() == nullptr) {
        return NSOffState;
    }
    // Asked before isChecked, which is also true for a mixed box.
    if (auto* box = qobject_cast<QCheckBox*>(widget())) {
        switch (box->checkState()) {
        case Qt::Checked:
            return NSOnState;
        case Qt::PartiallyChecked:
            return NSMixedState;
        case Qt::Unchecked:
            return NSOffState;
        }
    }
    return ButtonOf(widget())->isChecked() ? NSOnState : NSOffState;
}

void NSButton::setState(NSInteger state) {
    if (widget() == nullptr) {
        return;
    }
    if (auto* box = qobject_cast<QCheckBox*>(widget())) {
        if (state == NSMixedState) {
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
        } else {
            // Any value other than off and mixed checks the box, so 5 counts as on.
            box->setCheckState(state == NSOffState ? Qt::Unchecked : Qt::Checked);
        }
        return;
    }
    ButtonOf(widget())->setChecked(state != NSOffState);
}

NSString* NSButton::title() const {
    return Platform::AppKit::Hold(fStringSlot,
                                  widget() != nullptr ? ButtonOf(widget())->text() : QString());
}

void NSButton::setTitle(NSString* title) {
    if (widget() != nullptr) {
        ButtonOf(widget())->setText(Platform::AppKit::ToQString(title));
    }
}

void NSButton::performClick(id) {
    if (widget() != nullptr && widget()->isEnabled()) {
        ButtonOf(widget())->click();
    }
}

OBJC_IMPLEMENTATION(NSButton, NSControl) {
    method("performClick:", &NSButton::performClick);
}
