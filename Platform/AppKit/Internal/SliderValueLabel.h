#pragma once

// A slider's value in words: the text of a label beside it ("−12.5 dB", "+18.0 dB") and
// the slider's accessible description, which a screen reader says after its name. The
// interface file asks for it with the slider's properties "valueLabel" (the object name of
// a label in the same window), "valueUnit" (for instance "dB") and "valueDecimals"
// (default 1). Numbers carry their sign (a true minus sign); one that shows as zero has
// none.

#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QWidget;

namespace Platform::AppKit {

class SliderValueLabel {
public:
    // Nothing for a slider whose file asks for no value text.
    static std::unique_ptr<SliderValueLabel> forSlider(QWidget* slider, double minValue,
                                                       double maxValue);
    static QString valueText(double value, int decimals, const QString& unit);

    void show(double value);

private:
    SliderValueLabel(QWidget* slider, QLabel* label, int decimals, QString unit);
    void reserveWidth(double minValue, double maxValue);

    QPointer<QWidget> fSlider;
    QPointer<QLabel> fLabel;
    int fDecimals;
    QString fUnit;
};

} // namespace Platform::AppKit
