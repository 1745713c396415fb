#include "AgentDialog.h"
#include "ShownName.h"

#include "ui_AgentDialog.h"

#include <QPropertyAnimation>
#include <QPushButton>

#include <string.h>

namespace Platform::Security {

AgentDialog::AgentDialog(const AgentRequest& request, QWidget* parent)
    : QDialog(parent), fUi(new Ui::AgentDialog) {
    fUi->setupUi(this);
    // Every name is shown escaped and on one line (ShownName): it is the asker's choice.
    // The asking program by its whole path: its base name is anyone's to choose.
    const QString application =
        request.application.isEmpty() ? tr("A program") : ShownName::of(request.application);
    fUi->headline->setText(
        tr("%1 requires that you type an administrator's name and password.").arg(application));
    fUi->requestingUser->setText(ShownName::of(request.requestingUser));
    fUi->program->setText(ShownName::of(request.program));
    if (!request.runsTool) {
        // A plain request for a right: nothing new runs as root, the program is the one asking.
        fUi->programLabel->setText(tr("Asking program:"));
    }
    // What runs is a copy of the trusted file, with its bytes, at another place.
    const bool copy = request.runsTool && !request.copy.isEmpty();
    fUi->copy->setText(copy ? ShownName::of(request.copy) : QString());
    fUi->copyLabel->setVisible(copy);
    fUi->copy->setVisible(copy);
    fUi->right->setText(ShownName::of(request.right));
    fUi->name->setText(request.name);
    fUi->password->setFocus();
    fUi->buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    fUi->status->clear();
    connect(fUi->buttons, &QDialogButtonBox::accepted, this, &AgentDialog::submit);
    connect(fUi->buttons, &QDialogButtonBox::rejected, this, &AgentDialog::reject);
}

// The widgets are children of the dialog, so QDialog deletes them; fUi holds just pointers to
// them.
AgentDialog::~AgentDialog() {
    fUi->password->clear();
    delete fUi;
}

void AgentDialog::rejectPassword(int triesLeft) {
    fUi->status->setText(tr("Sorry, try again (%n tries left).", nullptr, triesLeft));
    // Enabled before setFocus, because a disabled field cannot take the focus.
    setBusy(false);
    fUi->password->setFocus();
    shake();
}

void AgentDialog::refuseUnlockedPassword() {
    fUi->status->setText(
        tr("The password was not sent: the memory that carries it could not be locked, so it "
           "could be written to swap. The limit on locked memory (RLIMIT_MEMLOCK) is too low."));
    fUi->password->clear();
    setBusy(false);
    fUi->password->setEnabled(false);
    fUi->buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    fUi->buttons->button(QDialogButtonBox::Cancel)->setFocus();
}

// Cancel, Escape and closing the window all end up here.
void AgentDialog::reject() {
    if (!fAnswered) {
        fAnswered = true;
        emit canceled();
    }
    QDialog::reject();
}

void AgentDialog::submit() {
    QByteArray password = fUi->password->text().toUtf8();
    fUi->password->clear();
    // Set before the signal: a directly connected receiver runs inside emit and may already call
    // rejectPassword.
    setBusy(true);
    emit submitted(fUi->name->text(), password);
    ::explicit_bzero(password.data(), static_cast<size_t>(password.size()));
}

void AgentDialog::shake() {
    auto* animation = new QPropertyAnimation(this, "pos", this);
    const QPoint origin = pos();
    animation->setDuration(400);
    // Seven key frames, at 1/8 to 7/8, alternate sides: from x = 100 the window goes to 112, 88,
    // 112 and so on, then back to 100.
    for (int step = 1; step < 8; ++step) {
        const int offset = (step % 2 == 0 ? -1 : 1) * 12;
        animation->setKeyValueAt(step / 8.0, origin + QPoint(offset, 0));
    }
    animation->setStartValue(origin);
    animation->setEndValue(origin);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AgentDialog::setBusy(bool busy) {
    fUi->name->setEnabled(!busy);
    fUi->password->setEnabled(!busy);
    fUi->buttons->setEnabled(!busy);
}

} // namespace Platform::Security
