/*
 * Shows an alert as a Qt dialog and reports the chosen button to a delegate. The constructor
 * builds the labels and up to three buttons, each bound to a return code: 1 for default, 0 for
 * alternate, -1 for other. Clicks and Escape both lead to pressed, which runs once, calls the
 * delegate before and after the sheet is taken down, and then schedules the dialog's deletion.
 */
#include "AppKit/Internal/AlertSheet.h"

#include "AppKit/Internal/SheetSession.h"
#include "AppKit/Internal/ViewBinding.h"
#include "Foundation/NSAutoreleasePool.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Platform::AppKit {

AlertSheet::AlertSheet(QWidget* parent, const QString& title, const QString& message,
                       const QString& defaultButton, const QString& alternateButton,
                       const QString& otherButton, Handlers handlers)
    : QDialog(parent), fHandlers(handlers) {
    setObjectName(QStringLiteral("NSAlertSheet"));
    setWindowTitle(title);
    // Closing must not delete the dialog, because pressed still uses it afterwards and disposes of
    // it itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    // Plain text keeps Qt from reading markup in the title as formatting; the message label does
    // the same.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    auto* messageLabel = new QLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("message"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    fButtons = new QHBoxLayout();
    layout->addLayout(fButtons);
    if (!otherButton.isEmpty()) {
        addButton(otherButton, -1)->setObjectName(QStringLiteral("other"));
    }
    // The stretch pushes the buttons added after it to the right, leaving the other button alone
    // on the left.
    fButtons->addStretch(1);
    if (!alternateButton.isEmpty()) {
        addButton(alternateButton, 0)->setObjectName(QStringLiteral("alternate"));
        fHasAlternate = true;
    }
    QPushButton* byDefault = addButton(defaultButton, 1);
    byDefault->setObjectName(QStringLiteral("default"));
    byDefault->setDefault(true);
    byDefault->setFocus();
    setMinimumWidth(420);
}

QPushButton* AlertSheet::addButton(const QString& title, long returnCode) {
    auto* button = new QPushButton(title, this);
    // QDialog's buttons are auto-default unless told otherwise, and one with focus would then take
    // over Return from the default button.
    button->setAutoDefault(false);
    fButtons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, returnCode]() { pressed(returnCode); });
    return button;
}

void AlertSheet::reject() {
    // An alert with other and default buttons only has no cancel: Escape does nothing.
    if (fHasAlternate) {
        pressed(0);
    } else if (findChild<QPushButton*>(QStringLiteral("other")) == nullptr) {
        // Reached with a default button alone, where Escape counts as pressing it and returns 1.
        pressed(1);
    }
}

void AlertSheet::pressed(long returnCode) {
    // A second click or an Escape during the callbacks or before the deferred deletion must not
    // report again.
    if (fEnded) {
        return;
    }
    fEnded = true;
    NSWindow* sheet = ViewBinding::windowFor(this);
    // Holds the window across the delegate's callbacks, which may release it; balanced by the
    // release at the end.
    sheet->retain();
    {
        // Each callback has its own pool, so objects it autoreleases are freed before the next
        // step.
        NSAutoreleasePool pool;
        if (fHandlers.didEnd != nullptr) {
            Platform::ObjC::Perform(fHandlers.delegate, fHandlers.didEnd, sheet, returnCode,
                                    fHandlers.contextInfo);
        }
    }
    // The order matters to the delegate: didEnd runs while the session is still open, didDismiss
    // only after it has ended and the sheet has been ordered out.
    SheetSession::end(sheet, returnCode);
    sheet->orderOut(nullptr);
    {
        NSAutoreleasePool pool;
        if (fHandlers.didDismiss != nullptr) {
            Platform::ObjC::Perform(fHandlers.delegate, fHandlers.didDismiss, sheet, returnCode,
                                    fHandlers.contextInfo);
        }
    }
    sheet->release();
    // Deferred, since this may be running inside the clicked signal of a button that the dialog
    // owns.
    deleteLater();
}

} // namespace Platform::AppKit
