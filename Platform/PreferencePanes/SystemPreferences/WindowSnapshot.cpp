/*
 * Saves the host window to a file after a delay and then ends the program, driven by environment
 * variables. The timer needs a running event loop, so the work happens after main enters run.
 */
#include "WindowSnapshot.h"

#include "AppKit/NSApplication.h"

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace Platform::PreferencePanes {

namespace {

// The delay asked for, in milliseconds: a number of seconds from 0 to 600.
int SnapshotDelay() {
    const char* text = std::getenv("SYSTEMPREFERENCES_SNAPSHOT_DELAY");
    bool valid = false;
    // When the variable is unset, valid stays false, which is why the test below checks text
    // again. "1.5" gives 1500; "601" or "abc" gives a message and 3000.
    const double seconds = text != nullptr ? QString::fromUtf8(text).toDouble(&valid) : 3.0;
    if (text != nullptr && (!valid || seconds < 0 || seconds > 600)) {
        std::fprintf(stderr, "SystemPreferences: SYSTEMPREFERENCES_SNAPSHOT_DELAY must be "
                             "seconds from 0 to 600; taking 3\n");
        return 3000;
    }
    return static_cast<int>(seconds * 1000);
}

// Looks for the name PaneWindow sets. The picker has another object name and is never taken.
QWidget* HostWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("SystemPreferences") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

void ScheduleWindowSnapshot() {
    const char* file = std::getenv("SYSTEMPREFERENCES_SNAPSHOT");
    if (file == nullptr || *file == '\0') {
        return;
    }
    // Copied now, because the lambda runs later and the environment's own text may have changed by
    // then.
    const QString path = QString::fromUtf8(file);
    QTimer::singleShot(SnapshotDelay(), qApp, [path]() {
        QWidget* window = HostWindow();
        if (window == nullptr || !window->grab().save(path, "PNG")) {
            std::fprintf(stderr, "SystemPreferences: the window could not be saved to %s\n",
                         qPrintable(path));
        }
        // Reached whether or not the save worked, so an unattended run still ends.
        NSApp->terminate(nullptr);
    });
}

} // namespace Platform::PreferencePanes
