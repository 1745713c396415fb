/*
 * Gives the interface tests a running application and a way to observe it. A test calls
 * StartApplication first, then loads a fixture with a Recorder as owner, which ties the file's
 * outlets to the Recorder's fields and its actions to the Recorder's methods. What arrives is
 * appended to one list of text lines, so a test can compare contents and order in a single check.
 */
#pragma once

// What the interface tests share: the application offscreen, a recorder object that
// receives outlets and actions, loading a fixture interface file, and standard error
// captured while something runs.

#include <AppKit/AppKit.h>

#include "AppKit/Internal/InterfaceFile.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace AppKitTest {

// The variables are set before the application is created, because Qt chooses its platform plugin
// at that point. The last argument 0 keeps a value already in the environment, so a run can
// override either one.
inline void StartApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Nothing is drawn to watch: sheets stand in place at once.
    ::setenv("VELTO_SHEET_SLIDE_MS", "0", 0);
    NSApplication::sharedApplication();
}

} // namespace AppKitTest

// Everything a control or a handler sends it, as lines.
class Recorder : public NSObject {
    OBJC_INTERFACE(Recorder);

public:
    static Retained<Recorder> init() { return Retained<Recorder>::adopt(new Recorder()); }

    void SliderChanged(NSSlider* sender) {
        events.push_back("slider " + std::to_string(sender->floatValue()));
        // std::to_string prints six decimals, which would turn 1e-7 into 0.000000, so the float
        // itself is kept as well for exact comparison.
        values.push_back(sender->floatValue());
    }
    void CheckChanged(NSButton* sender) {
        events.push_back("check " + std::to_string(sender->state()));
    }
    void MatrixChanged(NSMatrix* sender) {
        events.push_back("matrix " + std::to_string(sender->selectedTag()));
    }
    void ButtonPushed(NSButton* sender) {
        events.push_back(sender->tag() == 0 ? "button" : "button " + std::to_string(sender->tag()));
    }
    void Tick(NSTimer*) { events.push_back("tick"); }
    void SheetDidEnd(NSWindow* sheet, int returnCode, void* contextInfo) {
        handled("didEnd", sheet, returnCode, contextInfo);
    }
    void SheetDidDismiss(NSWindow* sheet, int returnCode, void* contextInfo) {
        handled("didDismiss", sheet, returnCode, contextInfo);
        if (onDismiss) {
            // Moved to a local first, so the callable stays alive while it runs even if it assigns
            // onDismiss or another dismissal arrives.
            auto next = std::move(onDismiss);
            next();
        }
    }

    std::vector<std::string> events;
    std::vector<float> values;
    std::function<void()> onDismiss;

    NSSlider* fSlider = nil;
    NSButton* fCheck = nil;
    NSMatrix* fMatrix = nil;
    NSTextField* fField = nil;
    NSButton* fButton = nil;
    NSScrollView* fLog = nil;
    NSWindow* fCompleteWindow = nil;
    NSButton* fToggle = nil;
    NSTextView* fCompleteUninstallLog = nil;

private:
    // Visibility is read while the handler runs, so the line tells whether the sheet was still up
    // at that moment. A default button's end reads "didEnd 1 shown context", the last word only if
    // the recorder itself was passed as context.
    void handled(const char* what, NSWindow* sheet, int returnCode, void* contextInfo) {
        std::ostringstream line;
        line << what << " " << returnCode
             << (sheet != nil && sheet->isVisible() ? " shown" : " gone")
             << (contextInfo == this ? " context" : "");
        events.push_back(line.str());
    }
};

namespace AppKitTest {

inline std::string Fixture(const char* name) {
    return std::string(VELTO_APPKIT_FIXTURES) + "/" + name;
}

inline std::unique_ptr<Platform::AppKit::InterfaceFile>
LoadFixture(const char* name, NSObject* owner,
            Platform::AppKit::InterfaceFile::Reports* reports = nullptr) {
    return Platform::AppKit::InterfaceFile::load(QString::fromStdString(Fixture(name)), owner,
                                                 false, reports);
}

// Standard error while the scope lives, kept in a file.
class CapturedStandardError {
public:
    CapturedStandardError() {
        std::fflush(stderr);
        // mkstemp writes the final name over the X's, so this must be a writable array, and the
        // path is copied only afterwards.
        char path[] = "/tmp/velto-stderr-XXXXXX";
        int fd = ::mkstemp(path);
        fPath = path;
        fSaved = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStandardError() {
        restore();
        ::unlink(fPath.c_str());
    }
    // Reading ends the capture: standard error is put back first, and what is written later no
    // longer reaches the file.
    std::string text() {
        restore();
        std::ifstream in(fPath);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void restore() {
        // Both text and the destructor come here; -1 marks the descriptor as already put back, so
        // it is not closed twice.
        if (fSaved >= 0) {
            std::fflush(stderr);
            ::dup2(fSaved, 2);
            ::close(fSaved);
            fSaved = -1;
        }
    }
    std::string fPath;
    int fSaved = -1;
};

} // namespace AppKitTest
