/*
 * Registers Recorder's methods under selector names and its pointer fields under outlet names, so
 * an interface file loaded with a Recorder as owner can connect to them by name at run time. A
 * selector's colons match the arguments its method takes.
 */
#include "AppKitTestSupport.h"

OBJC_IMPLEMENTATION(Recorder, NSObject) {
    method("SliderChanged:", &Recorder::SliderChanged);
    method("CheckChanged:", &Recorder::CheckChanged);
    method("MatrixChanged:", &Recorder::MatrixChanged);
    method("ButtonPushed:", &Recorder::ButtonPushed);
    method("Tick:", &Recorder::Tick);
    method("SheetDidEnd:returnCode:contextInfo:", &Recorder::SheetDidEnd);
    method("SheetDidDismiss:returnCode:contextInfo:", &Recorder::SheetDidDismiss);
    outlet("fSlider", &Recorder::fSlider);
    outlet("fCheck", &Recorder::fCheck);
    outlet("fMatrix", &Recorder::fMatrix);
    outlet("fField", &Recorder::fField);
    outlet("fButton", &Recorder::fButton);
    outlet("fLog", &Recorder::fLog);
    outlet("fCompleteWindow", &Recorder::fCompleteWindow);
    outlet("fToggle", &Recorder::fToggle);
    outlet("fCompleteUninstallLog", &Recorder::fCompleteUninstallLog);
}
