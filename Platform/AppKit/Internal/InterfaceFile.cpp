/*
 * Turns a Designer file into live widgets and wires them by name to program objects. load() runs
 * the stages in a fixed order: widgets are built, the name table and the file's objects follow,
 * marked windows are split off, and outlets, actions and visibility are connected last, when every
 * name can be resolved. The stages share the name table, the default receiver and the report list.
 * A failure in either of the first two stages discards the result, while a bad connection only
 * adds a report. awake() is a separate step that the caller takes after load().
 */
#include "AppKit/Internal/InterfaceFile.h"

#include "AppKit/Internal/ViewBinding.h"
#include "AppKit/NSApplication.h"
#include "AppKit/NSControl.h"
#include "objc/runtime.h"

#include <QAbstractButton>
#include <QFile>
#include <QLayout>
#include <QRegularExpression>
#include <QUiLoader>

#include <cstdio>

namespace Platform::AppKit {

namespace {

// Flattens a string or a string list into entries, since one string may itself hold several:
// "Main:Controller, Helper" gives "Main:Controller" and "Helper". An unset property reads as an
// empty string and gives no entries.
QStringList ObjectEntries(const QVariant& value) {
    QStringList entries;
    const QStringList parts = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : QStringList{value.toString()};
    for (const QString& part : parts) {
        for (const QString& entry :
             part.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

const char* ClassNameOf(NSObject* object) {
    const ObjC::ClassDescription* description = ObjC::ClassOf(object);
    return description != nullptr ? description->name().c_str() : "an object";
}

} // namespace

// fOwner stays the owner throughout, while fReceiver starts as the owner and may be replaced in
// makeObjects().
std::unique_ptr<InterfaceFile> InterfaceFile::load(const QString& path, NSObject* owner,
                                                   bool createObjects, Reports* reports) {
    // Comes before the widgets are loaded, because Qt cannot build a widget without its
    // application object.
    NSApplication::sharedApplication();
    std::unique_ptr<InterfaceFile> result(new InterfaceFile());
    result->fPath = path;
    result->fOwner = owner;
    result->fReceiver = owner;
    // The && matters: makeObjects() reads a property of the top-level widget, which is null when
    // loadWidgets() fails.
    bool loaded = result->loadWidgets() && result->makeObjects(createObjects, owner);
    if (loaded) {
        result->detachWindows();
        result->connect();
    }
    // The reports live in the result, so they are copied out before a failed load destroys it.
    if (reports != nullptr) {
        reports->insert(reports->end(), result->fReports.begin(), result->fReports.end());
    }
    if (!loaded) {
        result.reset();
    }
    return result;
}

void InterfaceFile::printReports(const Reports& reports) {
    for (const std::string& line : reports) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

bool InterfaceFile::loadWidgets() {
    QFile file(fPath);
    if (!file.open(QIODevice::ReadOnly)) {
        report("cannot be opened (" + file.errorString().toStdString() + ")");
        return false;
    }
    QUiLoader loader;
    fTopLevel = loader.load(&file, nullptr);
    if (fTopLevel == nullptr) {
        report("cannot be loaded (" + loader.errorString().toStdString() + ")");
        return false;
    }
    return true;
}

// Detached windows have no parent, so deleting the top-level widget would not reach them. A
// QPointer is null once its widget is gone, and deleting null does nothing. The members, fObjects
// among them, are destroyed only after this body, so the widgets go first.
InterfaceFile::~InterfaceFile() {
    for (QPointer<QWidget>& window : fWindows) {
        delete window.data();
    }
    delete fTopLevel.data();
}

NSView* InterfaceFile::topLevelView() const {
    return ViewBinding::viewFor(fTopLevel.data());
}

NSWindow* InterfaceFile::firstWindow() const {
    return ViewBinding::windowFor(fTopLevel.data());
}

void InterfaceFile::report(const std::string& what) {
    fReports.push_back("Interface file " + fPath.toStdString() + ": " + what);
}

// Without createObjects the "objects" property is ignored and the stage succeeds. Otherwise one
// failed entry makes the whole stage fail, but the loop goes on so that each bad entry gets its
// own report.
bool InterfaceFile::makeObjects(bool createObjects, NSObject* owner) {
    if (NSApp != nullptr) {
        fNamed[QStringLiteral("NSApp")] = NSApp;
    }
    if (owner != nullptr) {
        fNamed[QStringLiteral("owner")] = owner;
    }
    if (!createObjects) {
        return true;
    }
    bool made = true;
    for (const QString& entry : ObjectEntries(fTopLevel->property("objects"))) {
        // "Main:Controller" gives the name Main and the class Controller; a bare "Controller"
        // serves as both.
        QString name = entry.section(QLatin1Char(':'), 0, 0);
        QString className =
            entry.contains(QLatin1Char(':')) ? entry.section(QLatin1Char(':'), 1) : name;
        const ObjC::ClassDescription* description = ObjC::ClassNamed(className.toStdString());
        if (description == nullptr || !description->canCreate()) {
            report("no class " + className.toStdString() + " to create");
            made = false;
            continue;
        }
        Retained<NSObject> object = description->create();
        if (!object) {
            report("creating " + className.toStdString() + " failed");
            made = false;
            continue;
        }
        // Tested before the push below, so only the first object made becomes the receiver.
        if (fObjects.empty()) {
            fReceiver = object.get();
        }
        // The table holds plain pointers, and fObjects keeps the objects. A repeated name replaces
        // the earlier entry, though both objects stay in fObjects. The pointer is taken here
        // because the next line moves from object.
        fNamed[name] = object.get();
        fObjects.push_back(std::move(object));
    }
    return made;
}

void InterfaceFile::detachWindows() {
    // findChildren() returns a finished list, so changing parents inside the loop does not disturb
    // it, and a window nested in another is still visited.
    for (QWidget* widget : fTopLevel->findChildren<QWidget*>()) {
        if (!widget->property("window").toBool()) {
            continue;
        }
        // The old layout can be reached only through the parent, so this precedes setParent().
        if (QWidget* parent = widget->parentWidget();
            parent != nullptr && parent->layout() != nullptr) {
            parent->layout()->removeWidget(widget);
        }
        widget->setParent(nullptr, Qt::Window);
        widget->hide();
        fWindows.emplace_back(widget);
    }
}

// An empty name means the default receiver, which is how an unset "outletOf" or "target" resolves;
// an unknown name gives null.
NSObject* InterfaceFile::objectNamed(const QString& name) const {
    if (name.isEmpty()) {
        return fReceiver;
    }
    auto found = fNamed.find(name);
    return found != fNamed.end() ? found->second : nullptr;
}

void InterfaceFile::connect() {
    // findChildren() leaves out the widget it is called on, and detached windows are no longer
    // below the top, so each root is added by hand.
    std::vector<QWidget*> widgets{fTopLevel.data()};
    for (QWidget* w : fTopLevel->findChildren<QWidget*>()) {
        widgets.push_back(w);
    }
    for (QPointer<QWidget>& window : fWindows) {
        widgets.push_back(window.data());
        for (QWidget* w : window->findChildren<QWidget*>()) {
            widgets.push_back(w);
        }
    }
    // Matrices first, so that their radio buttons become their cells.
    for (QWidget* widget : widgets) {
        if (widget->property("class").toString() == QLatin1String("NSMatrix")) {
            ViewBinding::viewFor(widget);
        }
    }
    for (QWidget* widget : widgets) {
        std::string name = widget->objectName().toStdString();
        if (widget->property("outlet").toBool()) {
            NSObject* receiver = objectNamed(widget->property("outletOf").toString());
            const ObjC::ClassDescription* description = ObjC::ClassOf(receiver);
            const ObjC::Outlet* outlet = description ? description->outletNamed(name) : nullptr;
            if (outlet == nullptr) {
                report(std::string(ClassNameOf(receiver)) + " has no outlet " + name);
            } else {
                bool assigned = false;
                // A widget may stand for several objects; the first one the outlet accepts wins.
                for (NSObject* candidate : ViewBinding::objectsFor(widget)) {
                    if (outlet->assign(receiver, candidate)) {
                        assigned = true;
                        break;
                    }
                }
                if (!assigned) {
                    report("outlet " + name + " of " + ClassNameOf(receiver) + " does not take a " +
                           widget->metaObject()->className());
                }
            }
        }
        QVariant action = widget->property("action");
        if (action.isValid()) {
            // The cast also gives null when the widget has no view, so both cases end in the same
            // report.
            auto* control = dynamic_cast<NSControl*>(ViewBinding::viewFor(widget));
            NSObject* target = objectNamed(widget->property("target").toString());
            SEL selector = sel_registerName(action.toString().toUtf8().constData());
            if (control == nullptr) {
                report(name + " is not a control and sends no action");
            } else if (!ObjC::RespondsToSelector(target, selector)) {
                report(std::string(target ? ClassNameOf(target) : "no object") + " has no action " +
                       sel_getName(selector));
            } else {
                control->setTarget(target);
                control->setAction(selector);
            }
        } else if (widget->property("tag").isValid()) {
            // Called for its effect alone, as the result is dropped; a valid action has already
            // asked for the view above.
            ViewBinding::viewFor(widget);
        }
        if (QVariant box = widget->property("visibleWith"); box.isValid()) {
            bindVisibility(widget, box.toString());
        }
    }
}

void InterfaceFile::bindVisibility(QWidget* widget, const QString& boxName) {
    // The search covers the widget's own window after detaching, so a box in another window is not
    // found.
    auto* box = widget->window()->findChild<QAbstractButton*>(boxName);
    if (box == nullptr) {
        report(widget->objectName().toStdString() + " is to be shown with " +
               boxName.toStdString() + ", which is no button of its window");
        return;
    }
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    // toggled reports only later changes, so the starting state is set here.
    widget->setVisible(box->isChecked());
    // With widget as the context object, Qt drops the connection when the widget is destroyed, and
    // the captured pointer is not used after that.
    QObject::connect(box, &QAbstractButton::toggled, widget,
                     [widget](bool on) { widget->setVisible(on); });
}

// The owner comes first, then the objects in the order the file lists them.
void InterfaceFile::awake() {
    SEL awakeFromNib = sel_registerName("awakeFromNib");
    if (fOwner != nullptr && ObjC::RespondsToSelector(fOwner, awakeFromNib)) {
        ObjC::Perform(fOwner, awakeFromNib);
    }
    for (Retained<NSObject>& object : fObjects) {
        if (ObjC::RespondsToSelector(object.get(), awakeFromNib)) {
            ObjC::Perform(object.get(), awakeFromNib);
        }
    }
}

} // namespace Platform::AppKit
