#pragma once

// The list of installed panes, shown when the host is started without one: the pane
// bundles (*.prefPane) in the user's and the machine's PreferencePanes folders.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QListWidget;

namespace Platform::PreferencePanes {

struct InstalledPane {
    std::string path;
    bool forAllUsers; // in a machine-wide folder
};

// The installed panes: the user's folder first, then the local and the system domain's;
// sorted by name within each.
std::vector<InstalledPane> InstalledPaneEntries();
// Their paths, in the same order.
std::vector<std::string> InstalledPanes();

class PanePicker : public QWidget {
public:
    explicit PanePicker(std::function<void(const std::string& path)> open);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void openSelected();

    std::function<void(const std::string&)> fOpen;
    QListWidget* fList;
};

} // namespace Platform::PreferencePanes
