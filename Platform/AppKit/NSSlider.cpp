/*
 * Keeps a float value apart from the integer position of the QSlider that shows it. A value set by
 * the program goes through showValue, which moves the widget to the nearest position without
 * touching the float. A move by the user arrives in userMovedTo, which recomputes the float from
 * the position and sends the action. The flag fShowing tells the two directions apart.
 */
#include "AppKit/NSSlider.h"

#include "AppKit/Internal/QtStrings.h"
#include "AppKit/Internal/SliderValueLabel.h"

#include <QSlider>

#include <cmath>

namespace {

// The cast is unchecked, so the widget must really be a QSlider.
QSlider* SliderOf(QWidget* widget) {
    return static_cast<QSlider*>(widget);
}

} // namespace

NSSlider::NSSlider(QWidget* widget) : NSControl(widget) {
    QSlider* slider = SliderOf(widget);
    QVariant minValue = slider->property("minValue");
    QVariant maxValue = slider->property("maxValue");
    QVariant positions = slider->property("positions");
    // One of the two properties is enough to leave the widget's own range; the missing end then
    // defaults to 0 or 1.
    if (minValue.isValid() || maxValue.isValid()) {
        fMinValue = minValue.isValid() ? minValue.toDouble() : 0.0;
        fMaxValue = maxValue.isValid() ? maxValue.toDouble() : 1.0;
        fPositions = positions.isValid() ? positions.toInt() : 1000;
    } else {
        // The widget's own range: one position per whole number.
        fMinValue = slider->minimum();
        fMaxValue = slider->maximum();
        fPositions =
            positions.isValid() ? positions.toInt() : slider->maximum() - slider->minimum();
    }
    // fPositions is a divisor in userMovedTo. A widget whose minimum equals its maximum would
    // otherwise give 0 here.
    if (fPositions < 1) {
        fPositions = 1;
    }
    // Must be read before setRange below replaces the widget's range and clamps its value. With
    // minValue 0, maxValue 1 and a widget at 25 of 0 to 100, the value is 0.25, which showValue
    // then puts at position 250 of 1000.
    fValue = static_cast<float>(fMinValue + (fMaxValue - fMinValue) *
                                                (slider->value() - slider->minimum()) /
                                                std::max(1, slider->maximum() - slider->minimum()));
    fShowing = true;
    slider->setRange(0, fPositions);
    // The file's steps are in positions; a step of none would make the keys do nothing.
    slider->setSingleStep(std::max(1, slider->singleStep()));
    slider->setPageStep(std::max(1, slider->pageStep()));
    fShowing = false;
    fValueLabel = Platform::AppKit::SliderValueLabel::forSlider(slider, fMinValue, fMaxValue);
    showValue();
    QObject::connect(slider, &QSlider::valueChanged, slider,
                     [this](int position) { userMovedTo(position); });
}

// Defined here because the header only forward-declares SliderValueLabel, and unique_ptr needs the
// complete type to delete it.
NSSlider::~NSSlider() = default;

void NSSlider::setFloatValue(float value) {
    fValue = value;
    showValue();
}

NSString* NSSlider::stringValue() const {
    return Platform::AppKit::Hold(fStringSlot, QString::number(static_cast<double>(fValue)));
}

// Text that is not a number sets the value to 0, which is what QString::toFloat returns on
// failure.
void NSSlider::setStringValue(NSString* value) {
    setFloatValue(Platform::AppKit::ToQString(value).toFloat());
}

// The value stays as it is, even if it now lies outside the range; only its place on the widget
// changes.
void NSSlider::setMinValue(double value) {
    fMinValue = value;
    showValue();
}

void NSSlider::setMaxValue(double value) {
    fMaxValue = value;
    showValue();
}

void NSSlider::showValue() {
    if (widget() == nullptr) {
        return;
    }
    double span = fMaxValue - fMinValue;
    double fraction = span != 0 ? (static_cast<double>(fValue) - fMinValue) / span : 0;
    // NaN is replaced first because clamp would let it through to lround. For a range of -1 to 1
    // with 1000 positions, -0.5078125 gives the fraction 0.24609375 and so position 246.
    fraction = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    // setValue emits valueChanged before it returns. Without the flag, userMovedTo would overwrite
    // the exact value with the rounded one and send an action for a change the program made.
    fShowing = true;
    SliderOf(widget())->setValue(static_cast<int>(std::lround(fraction * fPositions)));
    fShowing = false;
    describeValue();
}

void NSSlider::describeValue() {
    if (fValueLabel) {
        fValueLabel->show(static_cast<double>(fValue));
    }
}

void NSSlider::userMovedTo(int position) {
    if (fShowing) {
        return;
    }
    // The inverse of showValue: position 246 of 1000 in a range of -1 to 1 becomes -0.508.
    fValue = static_cast<float>(fMinValue + (fMaxValue - fMinValue) * position / fPositions);
    describeValue();
    sendActionFromUser();
}

OBJC_IMPLEMENTATION(NSSlider, NSControl) {}
