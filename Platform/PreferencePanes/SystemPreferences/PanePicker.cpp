/*
 * Finds the installed pane bundles and offers them in a small window. Folder Manager lookups give
 * one folder per domain, each is listed for *.prefPane directories, and every entry becomes a list
 * item showing a name and an icon. The item carries its path as data, so choosing one hands that
 * path to the callback given to the constructor. The picker itself loads no pane code.
 */
#include "PanePicker.h"

#include "PaneBundle.h"

#include "AppKit/NSApplication.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSBundle.h"
#include "Foundation/NSString.h"

#include <CoreFoundation/CFString.h>

#include <Carbon/Files.h>
#include <Carbon/Folders.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Platform::PreferencePanes {

namespace {

// An empty result stands for a folder that does not exist or whose path cannot be had, including
// one too long for the buffer. kDontCreateFolder keeps a mere listing from making folders.
std::string FolderPath(FSVolumeRefNum domain) {
    FSRef ref;
    if (FSFindFolder(domain, kPreferencePanesFolderType, kDontCreateFolder, &ref) != noErr) {
        return {};
    }
    char path[4096];
    if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) != noErr) {
        return {};
    }
    return path;
}

constexpr int kIconSize = 32;

// The icon the bundle names (NSPrefPaneIconFile, else CFBundleIconFile) among its
// resources; a name with folders in it is taken by its last part, so that the icon comes
// from the bundle's own resources whatever its Info.plist says.
QIcon BundleIcon(const std::string& path) {
    NSAutoreleasePool pool;
    Retained<NSBundle> bundle =
        NSBundle::initWithPath(NSString::stringWithUTF8String(path.c_str()));
    if (!bundle) {
        return {};
    }
    // The keys are tried in order, and the first that yields a usable image wins. A pane icon that
    // is named but cannot be read therefore falls through to CFBundleIconFile.
    for (CFStringRef key : {CFSTR("NSPrefPaneIconFile"), CFSTR("CFBundleIconFile")}) {
        CFTypeRef value = bundle->objectForInfoDictionaryKey((NSString*)key);
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
            continue;
        }
        NSString* resources = bundle->resourcePath();
        if (resources == nullptr) {
            return {};
        }
        auto* file = (NSString*)value;
        // "../../other/clock.png" becomes "clock.png", looked up directly in the resources folder.
        QString name = QFileInfo(QString::fromUtf8(file->UTF8String())).fileName();
        QIcon icon(QString::fromUtf8(resources->UTF8String()) + QLatin1Char('/') + name);
        // An icon built from a file name is not null even when the file is missing, so the sizes
        // are asked for instead. Returning an empty QIcon at the end is what lets the caller's
        // isNull test pick the generic icon.
        if (!icon.availableSizes().isEmpty()) {
            return icon;
        }
    }
    return {};
}

} // namespace

std::vector<std::string> InstalledPanes() {
    std::vector<std::string> paths;
    for (const InstalledPane& pane : InstalledPaneEntries()) {
        paths.push_back(pane.path);
    }
    return paths;
}

// The folders are read afresh on each call. Domains are not merged, so a bundle installed both for
// the user and for the machine appears twice.
std::vector<InstalledPane> InstalledPaneEntries() {
    std::vector<InstalledPane> panes;
    for (FSVolumeRefNum domain : {kUserDomain, kLocalDomain, kSystemDomain}) {
        std::string folder = FolderPath(domain);
        if (folder.empty()) {
            continue;
        }
        QDir dir(QString::fromStdString(folder));
        // The filter takes directories, so a plain file named like a pane is left out. Sorting is
        // by folder name, which can differ from the order of the names shown.
        const QStringList names = dir.entryList({QStringLiteral("*.prefPane")},
                                                QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            // Both the local and the system domain count as machine-wide; only kUserDomain gives
            // false.
            panes.push_back({dir.filePath(name).toStdString(), domain != kUserDomain});
        }
    }
    return panes;
}

PanePicker::PanePicker(std::function<void(const std::string& path)> open) : fOpen(std::move(open)) {
    setObjectName(QStringLiteral("PanePicker"));
    setWindowTitle(QStringLiteral("System Preferences"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Choose a preference pane:"), this);
    layout->addWidget(label);
    fList = new QListWidget(this);
    fList->setObjectName(QStringLiteral("panes"));
    fList->setIconSize(QSize(kIconSize, kIconSize));
    // A bundle without an icon of its own shows the generic one, so that the names align.
    const QIcon generic = style()->standardIcon(QStyle::SP_DirIcon);
    for (const InstalledPane& pane : InstalledPaneEntries()) {
        QString name = QString::fromStdString(PaneDisplayName(pane.path));
        if (pane.forAllUsers) {
            name += QStringLiteral(" (all users)");
        }
        QIcon icon = BundleIcon(pane.path);
        // Passing fList as the parent appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(icon.isNull() ? generic : icon, name, fList);
        // The path travels with the item because the text shown is a display name, perhaps with a
        // suffix, from which the path cannot be recovered. openSelected reads it back from the
        // same role.
        item->setData(Qt::UserRole, QString::fromStdString(pane.path));
        item->setToolTip(QString::fromStdString(pane.path));
    }
    if (fList->count() == 0) {
        label->setText(QStringLiteral("No preference panes are installed."));
    } else {
        // A first selection gives the Open button something to act on at once.
        fList->setCurrentRow(0);
    }
    layout->addWidget(fList);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* quit = new QPushButton(QStringLiteral("Quit"), this);
    auto* openButton = new QPushButton(QStringLiteral("Open"), this);
    openButton->setObjectName(QStringLiteral("open"));
    openButton->setDefault(true);
    // Must come after the list is filled, as it depends on the count.
    openButton->setEnabled(fList->count() > 0);
    buttons->addWidget(quit);
    buttons->addWidget(openButton);
    layout->addLayout(buttons);
    connect(quit, &QPushButton::clicked, this, []() { NSApp->terminate(nullptr); });
    connect(openButton, &QPushButton::clicked, this, [this]() { openSelected(); });
    // A double click or Return on a pane opens it.
    connect(fList, &QListWidget::itemActivated, this, [this]() { openSelected(); });
    resize(360, 300);
}

// Shared by the button and by item activation. With no current item it does nothing.
void PanePicker::openSelected() {
    QListWidgetItem* item = fList->currentItem();
    if (item != nullptr) {
        fOpen(item->data(Qt::UserRole).toString().toStdString());
    }
}

// main turns off quitting on the last window closed, so closing the picker has to end the program
// itself. Hiding it, as main does once a pane is open, sends no close event and leaves the program
// running.
void PanePicker::closeEvent(QCloseEvent* event) {
    event->accept();
    NSApp->terminate(nullptr);
}

} // namespace Platform::PreferencePanes
