#pragma once

// A slider. Its value is a float of its own, held exactly (e.g. -0.5078125) whatever
// positions the widget below can show; the widget shows the nearest position. A user's
// drag sets the value to the float of the position reached and sends the action once for
// each position passed. setFloatValue: does not clamp: a value outside the range is kept
// as it is and shown at the end of the range.
//
// The range comes from the interface file: the slider's properties "minValue" and
// "maxValue" (floats), else its minimum and maximum. The widget's own integer positions
// are a fine division of that range (property "positions", default 1000 steps). The keys
// move it as the file says, in positions: the arrows by its "singleStep", Page Up and Page
// Down by its "pageStep"; each key press that moves it sends the action once, as each
// position of a drag does.
//
// The file may ask for the value in words beside the slider and in its accessible
// description (Internal/SliderValueLabel.h); they follow every change, the user's and
// the program's.

#include "AppKit/NSControl.h"

#include <memory>

namespace Platform::AppKit {
class SliderValueLabel;
} // namespace Platform::AppKit

class NSSlider : public NSControl {
public:
    float floatValue() const override { return fValue; }
    void setFloatValue(float value) override;
    NSString* stringValue() const override;
    void setStringValue(NSString* value) override;
    double minValue() const { return fMinValue; }
    double maxValue() const { return fMaxValue; }
    void setMinValue(double value);
    void setMaxValue(double value);

protected:
    explicit NSSlider(QWidget* widget);
    ~NSSlider() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSSlider);

    void showValue();
    void describeValue();
    void userMovedTo(int position);

    float fValue = 0;
    double fMinValue = 0;
    double fMaxValue = 1;
    int fPositions = 1000;
    bool fShowing = false;
    std::unique_ptr<Platform::AppKit::SliderValueLabel> fValueLabel;
};
