#pragma once

// The Velto pane as the host runs it, offscreen, inside a test: the bundle the build made
// is loaded with the host's own loading code, its view loaded (which connects and starts
// both timers) and shown, and the pane released at the end as the host releases it.
// The test reaches the pane through what a user or the platform has: its widgets, found
// by their outlet names, and the messages it answers.

#include "AppKit/AppKit.h"
#include "AppKit/Internal/ViewBinding.h"
#include "Foundation/NSAutoreleasePool.h"
#include "PreferencePanes/NSPreferencePane.h"
#include "PreferencePanes/SystemPreferences/PaneBundle.h"
#include "objc/runtime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

class PaneHarness {
public:
    PaneHarness() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VELTO_SHEET_SLIDE_MS", "0", 1);
        NSApplication::sharedApplication();
    }
    ~PaneHarness() { close(); }
    PaneHarness(const PaneHarness&) = delete;
    PaneHarness& operator=(const PaneHarness&) = delete;

    static std::string BundlePath() {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        return std::string(build != nullptr ? build : ".") + "/PreferencePane/VeltoPref.prefPane";
    }

    // initWithBundle:, loadMainView (mainViewDidLoad), willSelect, shown, didSelect.
    void open(const std::string& bundlePath = BundlePath()) {
        NSAutoreleasePool pool;
        auto loaded = Platform::PreferencePanes::LoadPaneBundle(bundlePath);
        if (loaded.isError()) {
            throw std::runtime_error("the pane did not load: " + loaded.error().context());
        }
        fLoaded = loaded.releaseValue();
        NSView* view = fLoaded.pane->loadMainView();
        if (view == nullptr) {
            throw std::runtime_error("the pane's view did not load");
        }
        fLoaded.pane->willSelect();
        fView = view->widget();
        fView->show();
        fLoaded.pane->didSelect();
    }

    // willUnselect, didUnselect and the pane's release, which runs its teardown.
    void close() {
        if (!fLoaded.pane) {
            return;
        }
        NSAutoreleasePool pool;
        fLoaded.pane->willUnselect();
        fLoaded.pane->didUnselect();
        fView = nullptr;
        fLoaded.pane.reset();
        fLoaded.bundle.reset();
    }

    bool isOpen() const { return static_cast<bool>(fLoaded.pane); }
    NSPreferencePane* pane() const { return fLoaded.pane.get(); }
    QWidget* view() const { return fView; }

    // A message the pane answers, as a timer or a control sends it.
    void send(const char* selector, NSObject* argument = nullptr) {
        NSAutoreleasePool pool;
        const bool answered =
            argument != nullptr
                ? Platform::ObjC::Perform(pane(), sel_registerName(selector), argument)
                : Platform::ObjC::Perform(pane(), sel_registerName(selector));
        if (!answered) {
            throw std::runtime_error(std::string("the pane does not answer ") + selector);
        }
    }

    template <class W> W* widget(const char* name) const {
        W* found = fView != nullptr ? fView->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        if (found == nullptr) {
            throw std::runtime_error(std::string("no widget ") + name);
        }
        return found;
    }
    NSSlider* slider(const char* name) const {
        return dynamic_cast<NSSlider*>(
            Platform::AppKit::ViewBinding::viewFor(widget<QSlider>(name)));
    }
    NSButton* checkBox(const char* name) const {
        return dynamic_cast<NSButton*>(
            Platform::AppKit::ViewBinding::viewFor(widget<QAbstractButton>(name)));
    }
    NSMatrix* matrix(const char* name) const {
        return dynamic_cast<NSMatrix*>(
            Platform::AppKit::ViewBinding::viewFor(widget<QWidget>(name)));
    }
    std::string text(const char* label) const {
        return widget<QLabel>(label)->text().toStdString();
    }

    // Runs the main loop (timers, I/O Kit notifications, window events) until done()
    // holds; false when it still does not after the timeout.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Wakes the loop now and then to look again; in between it sleeps in its wait.
        QTimer look;
        look.start(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Runs the main loop for a while, waking only for what it has to do.
    void runFor(std::chrono::milliseconds span) const {
        bool over = false;
        QTimer::singleShot(span, [&over] { over = true; });
        while (!over) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

private:
    Platform::PreferencePanes::LoadedPane fLoaded;
    QWidget* fView = nullptr;
};
