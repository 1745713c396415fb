/*
 * Reads and writes the text of the widget below, a QLabel or a QLineEdit, told apart by a cast on
 * each call. The float calls go through that same text, so there is no separate number to keep in
 * step.
 */
#include "AppKit/NSTextField.h"

#include "AppKit/Internal/QtStrings.h"

#include <QLabel>
#include <QLineEdit>

NSTextField::NSTextField(QWidget* widget) : NSControl(widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        QObject::connect(line, &QLineEdit::returnPressed, line, [this]() { sendActionFromUser(); });
    }
}

NSTextField::~NSTextField() = default;

// With no widget, or one of another kind, both casts fail and the answer is an empty string.
NSString* NSTextField::stringValue() const {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        text = label->text();
    } else if (auto* line = qobject_cast<QLineEdit*>(widget())) {
        text = line->text();
    }
    return Platform::AppKit::Hold(fStringSlot, text);
}

void NSTextField::setStringValue(NSString* value) {
    QString text = Platform::AppKit::ToQString(value);
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        // The platform's field shows its text as it is, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget())) {
        line->setText(text);
    }
}

float NSTextField::floatValue() const {
    // Text that is not a number gives 0, the result of toFloat when it fails.
    return Platform::AppKit::ToQString(stringValue()).toFloat();
}

void NSTextField::setFloatValue(float value) {
    // QString::number writes six significant digits by default, so 3.1415927 is shown, and read
    // back, as 3.14159.
    QString text = QString::number(static_cast<double>(value));
    setStringValue(Platform::AppKit::Hold(fStringSlot, text));
}

OBJC_IMPLEMENTATION(NSTextField, NSControl) {}
