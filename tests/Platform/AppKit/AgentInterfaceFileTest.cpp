// The password dialog's interface file, compiled into the agent, loads through the
// interface layer with nothing reported: its widgets declare no outlet or action that
// could go astray, and the fields the agent reads and the buttons it answers are there.

#include "AppKitTestSupport.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>

namespace {

TEST(AgentInterfaceFileTest, LoadsWithNothingReportedAndHasWhatTheAgentReads) {
    AppKitTest::StartApplication();
    Platform::AppKit::InterfaceFile::Reports reports;
    auto file = Platform::AppKit::InterfaceFile::load(QStringLiteral(VELTO_AGENT_INTERFACE),
                                                      nullptr, false, &reports);
    ASSERT_TRUE(file);
    EXPECT_EQ(reports, Platform::AppKit::InterfaceFile::Reports{});
    QWidget* top = file->topLevel();
    EXPECT_NE(qobject_cast<QDialog*>(top), nullptr);
    EXPECT_NE(top->findChild<QLineEdit*>(QStringLiteral("name")), nullptr);
    EXPECT_NE(top->findChild<QLineEdit*>(QStringLiteral("password")), nullptr);
    EXPECT_NE(top->findChild<QLabel*>(QStringLiteral("status")), nullptr);
    EXPECT_NE(top->findChild<QDialogButtonBox*>(QStringLiteral("buttons")), nullptr);
}

} // namespace
