// SecurityAgent: the password dialog of authd. Started by authd as the user who asks,
// with its socket pair on descriptor 3; shows one dialog and quits when authd is done.

#include "AgentChannel.h"
#include "AgentDialog.h"
#include "LockedSecret.h"

#include "Security/Internal/AuthProtocol.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>

using namespace Platform::Security;

namespace {

QString text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    // The user who asked must not trace this process or read its memory. The kernel has
    // already made it so at exec (authd starts only an executable its user cannot read);
    // this holds it should the executable's mode ever be wider.
    if (::prctl(PR_SET_DUMPABLE, 0) != 0) {
        return 1;
    }
    // Qt's input categories log every key typed, the password's included, when debug
    // messages are on; rules found in configuration files must not turn them on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SecurityAgent"));
    AgentChannel channel(kAgentDescriptor);
    const auto show = channel.receiveNow();
    if (!show || show->code != kAgentShow || show->fields.size() != 8) {
        std::fprintf(stderr, "SecurityAgent: not started by authd\n");
        return 1;
    }

    AgentRequest request;
    request.requestingUser = text(show->fields[0]);
    request.application = text(show->fields[1]);
    request.program = text(show->fields[2]);
    request.right = text(show->fields[3]);
    request.name = text(show->fields[4]);
    request.tries = std::atoi(show->fields[5].c_str());
    request.runsTool = show->fields[6] == "1";
    request.copy = text(show->fields[7]);

    AgentDialog dialog(request);
    const auto refuse = [&dialog] {
        std::fprintf(stderr, "SecurityAgent: the password is not sent: memory to carry it "
                             "could not be locked\n");
        dialog.refuseUnlockedPassword();
    };
    QObject::connect(&dialog, &AgentDialog::submitted, &channel,
                     [&channel, &refuse](const QString& name, QByteArray& password) {
                         switch (channel.submit(name, password)) {
                         case AgentChannel::Submission::sent:
                             break;
                         case AgentChannel::Submission::notLocked:
                             refuse();
                             break;
                         case AgentChannel::Submission::failed:
                             QApplication::quit();
                             break;
                         }
                     });
    QObject::connect(&dialog, &AgentDialog::canceled, &channel, [&channel] {
        channel.cancel();
        QApplication::quit();
    });
    QObject::connect(&channel, &AgentChannel::retry, &dialog, &AgentDialog::rejectPassword);
    QObject::connect(&channel, &AgentChannel::finished, &application, &QApplication::quit);
    channel.startListening();
    if (!LockedSecret(AuthMessage::kMaximumSize).isLocked()) {
        // Said before anything is typed.
        refuse();
    }
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return application.exec();
}
