// SystemPreferences: the host of preference panes.
//   SystemPreferences PANE.prefPane   opens that pane
//   SystemPreferences                 lists the installed panes and opens the one chosen
// Closing the window, quitting, SIGINT and SIGTERM all end the pane in order; the exit
// status is then 0. A pane that cannot be opened from the command line, or no display to
// show it on, gives a message and status 1; a wrong command line status 2.

#include "DisplayCheck.h"
#include "PaneHost.h"
#include "PanePicker.h"
#include "SignalForwarder.h"
#include "WindowSnapshot.h"

#include "AppKit/Internal/MainLoop.h"
#include "AppKit/NSApplication.h"
#include "Foundation/NSAutoreleasePool.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

using namespace Platform::PreferencePanes;

int main(int argc, char* argv[]) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: SystemPreferences [PANE.prefPane]\n");
        return 2;
    }
    if (const auto display = CheckDisplay(); display.isError()) {
        std::fprintf(stderr, "SystemPreferences: %s\n", display.error().context().c_str());
        return 1;
    }
    NSAutoreleasePool pool;
    Platform::AppKit::MainLoop::install(argc, const_cast<const char**>(argv));
    NSApplication* app = NSApplication::sharedApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("System Preferences"));
    QApplication::setDesktopFileName(QStringLiteral("SystemPreferences"));
    SignalForwarder forwarder({SIGINT, SIGTERM}, [app](int) { app->terminate(nullptr); });

    PaneHost host;
    std::unique_ptr<PanePicker> picker;
    if (argc == 2) {
        if (const auto opened = host.open(argv[1]); opened.isError()) {
            std::fprintf(stderr, "SystemPreferences: %s\n", opened.error().context().c_str());
            return 1;
        }
        ScheduleWindowSnapshot();
    } else {
        picker = std::make_unique<PanePicker>([&](const std::string& path) {
            const auto opened = host.open(path);
            if (!opened.isError()) {
                picker->hide();
            } else {
                const std::string& error = opened.error().context();
                std::fprintf(stderr, "SystemPreferences: %s\n", error.c_str());
                QMessageBox::warning(picker.get(), QStringLiteral("System Preferences"),
                                     QString::fromStdString(error));
            }
        });
        picker->show();
    }
    app->run();
    host.close();
    picker.reset();
    return 0;
}
