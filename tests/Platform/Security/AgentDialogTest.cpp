// The agent's dialog, offscreen: what a request names is shown as plain text (a user's
// folder names may hold markup) on one line, escaped and elided, and the program is named
// for what it is.

#include "AgentDialog.h"
#include "ShownName.h"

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
using Platform::Security::ShownName;

namespace {

// Builds the dialog from hand-made requests, then finds its labels, field and buttons by object
// name and checks their text and state. The tests share one QApplication, made before the first of
// them and destroyed after the last, because widgets cannot exist without it; each dialog is local
// to its test and so is gone before that. ShownName::of() is tested directly for its escaping and
// eliding, and then through the labels that show names.
class AgentDialogTest : public ::testing::Test {
protected:
    // The 0 keeps a QT_QPA_PLATFORM that is already set, so the tests can also be run on another
    // platform. The variable must be in place before QApplication is built, since that is when the
    // platform is chosen.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static and outlast this function.
        static int argc = 1;
        static char name[] = "AgentDialogTest";
        static char* argv[] = {name, nullptr};
        sApplication = std::make_unique<QApplication>(argc, argv);
    }
    // Destroyed here and not with the other statics after main, when parts of Qt it relies on may
    // already be gone.
    static void TearDownTestSuite() { sApplication.reset(); }

    // Gives null when the dialog has no label of that object name, so renaming a label in the
    // dialog breaks these tests.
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
    // The argument is the number of tries left, which the status label must show below.
    dialog.rejectPassword(2);

    // The request's strings hold no backslash, control or bidi character, so each must come back
    // unchanged.
    const struct {
        const char* label;
        QString shown;
    } cases[] = {
        {"requestingUser", request.requestingUser},
        {"program", request.program},
        {"right", request.right},
        // The asking program by its whole path: anyone can name a program Uninstaller.
        {"headline", request.application + QStringLiteral(" requires that you type an "
                                                          "administrator's name and password.")},
        {"status", QStringLiteral("Sorry, try again (2 tries left).")},
    };
    for (const auto& c : cases) {
        QLabel* shown = label(dialog, c.label);
        ASSERT_NE(shown, nullptr) << c.label;
        // A QLabel left at its default format renders text that looks like HTML, yet text() still
        // returns the source. The format must therefore be checked as well as the text.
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
        // Without a tool, the path belongs to the program that asks, and the label must not claim
        // that it runs as root.
        EXPECT_EQ(label(dialog, "programLabel")->text().toStdString(),
                  runsTool ? "Runs as root:" : "Asking program:");
        EXPECT_EQ(label(dialog, "program")->text(), request.program);
    }
}

TEST_F(AgentDialogTest, NamesAreShownOnOneLineWithTheirControlAndBidiCharactersEscaped) {
    const struct {
        const char* name;
        QString given;
        QString shown;
    } cases[] = {
        {"a forged second line", QStringLiteral("/home/u/x\nRuns as root:\t/usr/sbin/fine"),
         QStringLiteral("/home/u/x\\nRuns as root:\\t/usr/sbin/fine")},
        {"a carriage return and a line separator", QStringLiteral("/a\r/b") + QChar(0x2028) + "c",
         QStringLiteral("/a\\r/b\\u{2028}c")},
        {"a right-to-left override that reverses the name",
         QStringLiteral("/home/u/") + QChar(0x202E) + QStringLiteral("fdp.exe"),
         QStringLiteral("/home/u/\\u{202E}fdp.exe")},
        {"isolates and marks",
         QChar(0x2066) + QStringLiteral("a") + QChar(0x2069) + QChar(0x200F) + QChar(0x061C),
         QStringLiteral("\\u{2066}a\\u{2069}\\u{200F}\\u{061C}")},
        {"C1 controls and DEL", QStringLiteral("a") + QChar(0x85) + QChar(0x7F) + QChar(0x1B),
         QStringLiteral("a\\u{0085}\\u{007F}\\u{001B}")},
        {"a backslash cannot fake an escape", QStringLiteral("/a\\n"), QStringLiteral("/a\\\\n")},
        {"other characters stay", QStringLiteral("/home/zoë/日本/<b>"),
         QStringLiteral("/home/zoë/日本/<b>")},
    };
    for (const auto& c : cases) {
        // Compared as std::string, so that a failure prints readable text.
        EXPECT_EQ(ShownName::of(c.given).toStdString(), c.shown.toStdString()) << c.name;
    }

    // A long name loses its middle, never half an escape; its start and its end stay.
    const QString longName =
        QStringLiteral("/home/u/") + QString(200, QLatin1Char('d')) + QChar(0x202E) + "/tool";
    // The name has 8 + 200 + 1 + 5 = 214 characters, and 221 once the override becomes its
    // eight-character escape. The limit of 40 applies to the escaped text, so the 11 characters
    // checked at the start, the 14 at the end and the ellipsis all fit.
    const QString shown = ShownName::of(longName, 40);
    EXPECT_LE(shown.size(), 40);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/u/ddd"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("d\\u{202E}/tool"))) << shown.toStdString();
    // A single ellipsis (U+2026) means the name was cut in one place.
    EXPECT_EQ(shown.count(QChar(0x2026)), 1);
    // A name exactly as long as the limit is not cut.
    EXPECT_EQ(ShownName::of(QString(40, QLatin1Char('x')), 40), QString(40, QLatin1Char('x')));

    // In the dialog: each label that shows a name shows it so, on one line.
    AgentRequest request;
    request.requestingUser = QStringLiteral("u\nser");
    request.application = QStringLiteral("/home/u/Uninstaller\nRuns as root:");
    request.program = QStringLiteral("/usr/lib/velto/UninstallerHelper");
    request.copy = QStringLiteral("/home/u/") + QChar(0x202E) + QStringLiteral("repleH");
    request.right = QStringLiteral("system.privilege.admin");
    request.runsTool = true;
    AgentDialog dialog(request);
    EXPECT_EQ(label(dialog, "requestingUser")->text(), QStringLiteral("u\\nser"));
    EXPECT_EQ(label(dialog, "copy")->text(), QStringLiteral("/home/u/\\u{202E}repleH"));
    EXPECT_TRUE(label(dialog, "headline")
                    ->text()
                    .startsWith(QStringLiteral("/home/u/Uninstaller\\nRuns as root: requires")));
    // This looks for a real newline; the escaped one is a backslash and an n, and does not match.
    for (const char* name : {"requestingUser", "program", "copy", "right", "headline"}) {
        EXPECT_FALSE(label(dialog, name)->text().contains(QLatin1Char('\n'))) << name;
    }
}

TEST_F(AgentDialogTest, ACopyThatRunsIsShownBesideTheTrustedFileItCopies) {
    for (const bool copy : {true, false}) {
        AgentRequest request;
        request.program =
            QStringLiteral("/usr/lib/velto/Uninstaller.app/Contents/MacOS/UninstallerHelper");
        request.copy =
            copy ? QStringLiteral("/home/u/.local/share/Orvane/UninstallerHelper") : QString();
        request.runsTool = true;
        AgentDialog dialog(request);
        // isVisible() is false for every child of a window that is not shown, so without this the
        // case with a copy would fail.
        dialog.show();
        EXPECT_EQ(label(dialog, "program")->text(), request.program);
        EXPECT_EQ(label(dialog, "copyLabel")->isVisible(), copy);
        EXPECT_EQ(label(dialog, "copy")->isVisible(), copy);
        // Without a copy, request.copy is a null QString, which compares equal to the label's
        // empty text.
        EXPECT_EQ(label(dialog, "copy")->text(), request.copy);
    }
}

TEST_F(AgentDialogTest, APasswordThatCannotBeSentSafelyIsRefusedInWords) {
    AgentDialog dialog(AgentRequest{});
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
    ASSERT_NE(password, nullptr);
    // Filled first, so that the empty field below shows that the refusal cleared it.
    password->setText(QStringLiteral("typed"));
    dialog.refuseUnlockedPassword();
    EXPECT_EQ(label(dialog, "status")->text().toStdString(),
              "The password was not sent: the memory that carries it could not be locked, so it "
              "could be written to swap. The limit on locked memory (RLIMIT_MEMLOCK) is too low.");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(password->isEnabled());
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    ASSERT_NE(buttons, nullptr);
    // With the field and OK both disabled, no other password can be entered in this dialog; Cancel
    // stays enabled so the user can leave it.
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isEnabled());
}

} // namespace
