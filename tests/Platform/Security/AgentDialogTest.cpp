// The agent's dialog, offscreen: what a request names is shown as it stands (a user's folder
// names may hold markup), and the program is named for what it is.

#include "AgentDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using Platform::Security::AgentDialog;
using Platform::Security::AgentRequest;

namespace {

class AgentDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "AgentDialogTest";
        static char* argv[] = {name, nullptr};
        sApplication = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { sApplication.reset(); }

    static QLabel* label(const AgentDialog& dialog, const char* name) {
        return dialog.findChild<QLabel*>(QString::fromLatin1(name));
    }

    static inline std::unique_ptr<QApplication> sApplication;
};

TEST_F(AgentDialogTest, RequestDataIsPlainTextEvenWhenItHoldsMarkup) {
    const QString markup =
        QStringLiteral("/t/<font size=1 color=#efefef>/<br><font size=3 color=black>/x");
    AgentRequest request;
    request.requestingUser = QStringLiteral("<b>root</b>");
    request.application = markup + QStringLiteral("/<img src=x>Uninstaller");
    request.program = markup + QStringLiteral("/UninstallerHelper");
    request.right = QStringLiteral("<u>system.privilege.admin</u>");
    request.runsTool = true;
    AgentDialog dialog(request);
    dialog.rejectPassword(2);

    const struct {
        const char* label;
        QString shown;
    } cases[] = {
        {"requestingUser", request.requestingUser},
        {"program", request.program},
        {"right", request.right},
        {"headline", QStringLiteral("<img src=x>Uninstaller requires that you type an "
                                    "administrator's name and password.")},
        {"status", QStringLiteral("Sorry, try again (2 tries left).")},
    };
    for (const auto& c : cases) {
        QLabel* shown = label(dialog, c.label);
        ASSERT_NE(shown, nullptr) << c.label;
        EXPECT_EQ(shown->textFormat(), Qt::PlainText) << c.label;
        EXPECT_EQ(shown->text().toStdString(), c.shown.toStdString()) << c.label;
    }
}

TEST_F(AgentDialogTest, OnlyAToolIsSaidToRunAsRoot) {
    for (const bool runsTool : {true, false}) {
        AgentRequest request;
        request.program = QStringLiteral("/usr/bin/asking-program");
        request.right = QStringLiteral("system.privilege.admin");
        request.runsTool = runsTool;
        AgentDialog dialog(request);
        EXPECT_EQ(label(dialog, "programLabel")->text().toStdString(),
                  runsTool ? "Runs as root:" : "Asking program:");
        EXPECT_EQ(label(dialog, "program")->text(), request.program);
    }
}

TEST_F(AgentDialogTest, APasswordThatCannotBeSentSafelyIsRefusedInWords) {
    AgentDialog dialog(AgentRequest{});
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
    ASSERT_NE(password, nullptr);
    password->setText(QStringLiteral("typed"));
    dialog.refuseUnlockedPassword();
    EXPECT_EQ(label(dialog, "status")->text().toStdString(),
              "The password was not sent: the memory that carries it could not be locked, so it "
              "could be written to swap. The limit on locked memory (RLIMIT_MEMLOCK) is too low.");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(password->isEnabled());
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isEnabled());
}

} // namespace
