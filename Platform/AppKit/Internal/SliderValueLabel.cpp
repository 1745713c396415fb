/*
 * Turns a slider's value into signed text with a fixed number of decimals and an optional unit.
 * forSlider reads the slider's properties once and reserves the label's width for the range; after
 * that, show writes each new value to the label and to the slider's accessible description. Both
 * widgets are held by guarded pointers, so either may be destroyed first.
 */
#include "AppKit/Internal/SliderValueLabel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::AppKit {

namespace {

constexpr int kMostDecimals = 6;
const QChar kMinusSign(0x2212);

} // namespace

std::unique_ptr<SliderValueLabel> SliderValueLabel::forSlider(QWidget* slider, double minValue,
                                                              double maxValue) {
    QVariant labelName = slider->property("valueLabel");
    QVariant unit = slider->property("valueUnit");
    if (!labelName.isValid() && !unit.isValid()) {
        return nullptr;
    }
    QLabel* label = nullptr;
    if (labelName.isValid()) {
        // When no label has that name, the pointer stays null and only the accessible description
        // is kept up to date.
        label = slider->window()->findChild<QLabel*>(labelName.toString());
    }
    QVariant decimals = slider->property("valueDecimals");
    std::unique_ptr<SliderValueLabel> result(new SliderValueLabel(
        slider, label, decimals.isValid() ? std::clamp(decimals.toInt(), 0, kMostDecimals) : 1,
        unit.toString()));
    result->reserveWidth(minValue, maxValue);
    return result;
}

SliderValueLabel::SliderValueLabel(QWidget* slider, QLabel* label, int decimals, QString unit)
    : fSlider(slider), fLabel(label), fDecimals(decimals), fUnit(std::move(unit)) {}

QString SliderValueLabel::valueText(double value, int decimals, const QString& unit) {
    if (std::isnan(value)) {
        return unit.isEmpty() ? QStringLiteral("–") : QStringLiteral("– ") + unit;
    }
    // The digits come from the magnitude and the sign is put in front: -12.5 gives "12.5", then
    // "−12.5".
    QString number = QString::number(std::fabs(value), 'f', decimals);
    // A value that rounds to zero is neither above nor below it.
    bool zero = QString::number(0.0, 'f', decimals) == number;
    QString sign = zero ? QString() : value < 0 ? QString(kMinusSign) : QStringLiteral("+");
    QString text = sign + number;
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

void SliderValueLabel::show(double value) {
    QString text = valueText(value, fDecimals, fUnit);
    if (fLabel != nullptr && fLabel->text() != text) {
        fLabel->setText(text);
    }
    if (fSlider != nullptr && fSlider->accessibleDescription() != text) {
        fSlider->setAccessibleDescription(text);
    }
}

// The widest value the range shows, so that the label does not change its width (and
// the slider its length) as the value moves.
void SliderValueLabel::reserveWidth(double minValue, double maxValue) {
    if (fLabel == nullptr) {
        return;
    }
    QFontMetrics metrics(fLabel->font());
    int widest = 0;
    // The third value puts a minus sign on the larger magnitude: for 0 to 100 it measures "−100.0"
    // as well as "+100.0", whichever the font draws wider.
    for (double value : {minValue, maxValue, -std::max(std::fabs(minValue), std::fabs(maxValue))}) {
        widest = std::max(widest, metrics.horizontalAdvance(valueText(value, fDecimals, fUnit)));
    }
    fLabel->setMinimumWidth(widest + metrics.horizontalAdvance(QLatin1Char(' ')));
}

} // namespace Platform::AppKit
