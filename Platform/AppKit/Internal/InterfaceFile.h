#pragma once

// An interface file: a Qt Designer .ui file loaded at run time, its widgets seen as the
// platform's views and windows, its outlets and actions connected by name.
//
// What the file says, in properties of its widgets (Designer's "dynamic properties"):
// - "outlet" (bool) on a widget: the object's field of the widget's object name is set to
//   the widget's view (or window, or text view: whichever the field's class takes);
//   "outletOf" names another object of the file to receive it.
// - "action" (string, a selector such as "SliderChanged:") on a control: sent to the
//   owner when the user changes the control, or to the object named by "target".
// - "tag" (int): the control's tag.
// - "class" = "NSMatrix" on a container of radio buttons: a radio matrix (NSMatrix.h).
// - "window" (bool) on a widget below the top: a window of its own.
// - "visibleWith" (string, a check box's object name) on a widget: shown exactly while
//   that box is on, however it was turned on (its space in the layout is kept).
// - "objects" (string list, "Name:Class" or "Class") on the top-level widget: objects
//   that NSApplicationMain creates (classes with a static init()). The first one receives
//   outlets and actions that name no object; "NSApp" names the application.
// An outlet or action the receiving class lacks, or an outlet of another class than the
// widget's, is reported; the file still loads. An object of "objects" that cannot be made
// is reported too, and the file does not load: the program has nothing to run.
// Reports are collected, one line each ("Interface file PATH: what"); the caller decides
// whether to print them (PrintReports).

#include "Foundation/Retained.h"
#include "objc/objc.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class NSObject;
class NSView;
class NSWindow;

namespace Platform::AppKit {

class InterfaceFile {
public:
    using Reports = std::vector<std::string>;

    // Loads the file with owner as the receiver of what names no object. With
    // createObjects, the file's "objects" are made and the first of them becomes the
    // receiver. Nothing for a file that cannot be loaded. What went wrong, whether or not
    // the file loaded, is added to *reports.
    static std::unique_ptr<InterfaceFile> load(const QString& path, NSObject* owner,
                                               bool createObjects, Reports* reports);
    // Writes the reports on standard error, one line each.
    static void printReports(const Reports& reports);
    // Deletes the file's windows and widgets that still exist.
    ~InterfaceFile();
    InterfaceFile(const InterfaceFile&) = delete;
    InterfaceFile& operator=(const InterfaceFile&) = delete;

    QWidget* topLevel() const { return fTopLevel; }
    NSView* topLevelView() const;
    NSWindow* firstWindow() const;
    const std::vector<Retained<NSObject>>& objects() const { return fObjects; }
    // Sends awakeFromNib to the owner and the file's objects that answer it.
    void awake();

private:
    InterfaceFile() = default;

    bool loadWidgets();
    bool makeObjects(bool createObjects, NSObject* owner);
    void detachWindows();
    void connect();
    void bindVisibility(QWidget* widget, const QString& boxName);
    NSObject* objectNamed(const QString& name) const;
    void report(const std::string& what);

    QString fPath;
    QPointer<QWidget> fTopLevel;
    std::vector<QPointer<QWidget>> fWindows;
    std::vector<Retained<NSObject>> fObjects;
    std::map<QString, NSObject*> fNamed;
    NSObject* fOwner = nullptr;
    NSObject* fReceiver = nullptr;
    Reports fReports;
};

} // namespace Platform::AppKit
