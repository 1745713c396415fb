#pragma once

// The password dialog: which application asks, for whom, what will run; the name
// (prefilled) and password fields, Cancel and OK.

#include <QDialog>
#include <QString>

namespace Ui {
class AgentDialog;
}

namespace Platform::Security {

struct AgentRequest {
    QString requestingUser;
    QString application;
    QString program;
    QString right;
    QString name;
    int tries = 3;
    bool runsTool = false; // `program` runs as root; otherwise it is the program that asks
    QString copy;          // the copy of `program` that runs, when it is not the file itself
};

class AgentDialog : public QDialog {
    Q_OBJECT
public:
    explicit AgentDialog(const AgentRequest& request, QWidget* parent = nullptr);
    ~AgentDialog() override;

    // The password was wrong: shake, clear it and let the user try again.
    void rejectPassword(int triesLeft);
    // The password cannot be sent safely here (its memory could not be locked): says so,
    // and leaves the user to cancel.
    void refuseUnlockedPassword();

signals:
    // The password is handed over in a buffer that the receiver wipes.
    void submitted(const QString& name, QByteArray& password);
    void canceled();

public slots:
    void reject() override;

private:
    void submit();
    void shake();
    void setBusy(bool busy);

    Ui::AgentDialog* fUi;
    bool fAnswered = false;
};

} // namespace Platform::Security
