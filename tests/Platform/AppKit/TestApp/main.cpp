// A small application for NSApplicationMain's test: its interface file names a
// controller, which the file's outlets and actions reach, and a second window. The
// controller writes what it sees to $VELTO_TEST_APP_LOG, presses its own button, shows
// the second window as a sheet, and ends the application with terminate:.

#include <AppKit/AppKit.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

class TestAppController : public NSObject {
    OBJC_INTERFACE(TestAppController);

public:
    static Retained<TestAppController> init() {
        return Retained<TestAppController>::adopt(new TestAppController());
    }

    void awakeFromNib() {
        log("awakeFromNib %d%d%d%d", fMainWindowView != nil, fSecondWindow != nil, fButton != nil,
            fOptional != nil);
        NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
            0.01, this, SELECTOR(Start), nil, NO);
    }
    void Start() {
        log("running %d", NSApp->isRunning());
        fButton->performClick(nil);
    }
    void Pushed(NSButton*) {
        log("pushed");
        NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
            fSecondWindow, fMainWindowView->window(), this,
            SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
        NSApp->endSheet(fSecondWindow);
    }
    void SheetDidEnd(NSWindow* sheet, int returnCode, void*) {
        sheet->orderOut(nil);
        log("sheet ended %d", returnCode);
        NSApp->terminate(nil);
    }

private:
    TestAppController() = default;
    void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        const char* path = std::getenv("VELTO_TEST_APP_LOG");
        std::FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
        if (file == nullptr) {
            return;
        }
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(file, format, arguments);
        va_end(arguments);
        std::fputc('\n', file);
        std::fclose(file);
    }

    NSView* fMainWindowView = nil;
    NSWindow* fSecondWindow = nil;
    NSButton* fButton = nil;
    NSButton* fOptional = nil; // left unconnected by the file
};

OBJC_IMPLEMENTATION(TestAppController, NSObject) {
    method("awakeFromNib", &TestAppController::awakeFromNib);
    method("Start", &TestAppController::Start);
    method("Pushed:", &TestAppController::Pushed);
    method("SheetDidEnd:returnCode:contextInfo:", &TestAppController::SheetDidEnd);
    outlet("fMainWindowView", &TestAppController::fMainWindowView);
    outlet("fSecondWindow", &TestAppController::fSecondWindow);
    outlet("fButton", &TestAppController::fButton);
    outlet("fOptional", &TestAppController::fOptional);
}

int main(int argc, char* argv[]) {
    return NSApplicationMain(argc, argv);
}
