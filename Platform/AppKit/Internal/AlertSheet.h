#pragma once

// The window of an alert sheet: a title, a message and up to three buttons (from the
// right: default, alternate, other). Pressing one tells the sheet's handlers in order:
// did-end while the sheet is shown, then the sheet leaves the screen, then did-dismiss.

#include "objc/objc.h"

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QPushButton;

namespace Platform::AppKit {

class AlertSheet : public QDialog {
public:
    struct Handlers {
        id delegate = nullptr;
        SEL didEnd = nullptr;
        SEL didDismiss = nullptr;
        void* contextInfo = nullptr;
    };

    AlertSheet(QWidget* parent, const QString& title, const QString& message,
               const QString& defaultButton, const QString& alternateButton,
               const QString& otherButton, Handlers handlers);

protected:
    // Escape: the alternate button, the alert's cancel; without one, the only button.
    void reject() override;

private:
    QPushButton* addButton(const QString& title, long returnCode);
    void pressed(long returnCode);

    Handlers fHandlers;
    bool fHasAlternate = false;
    QHBoxLayout* fButtons;
    bool fEnded = false;
};

} // namespace Platform::AppKit
