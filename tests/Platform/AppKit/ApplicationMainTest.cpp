// NSApplicationMain: the main interface file of the bundle's Info.plist, its objects
// created and connected, awakeFromNib, the main loop, a sheet, and terminate:.

#include "ChildProcess.h"
#include "TemporaryHome.h"

#include "../PreferencePanes/PaneLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(ApplicationMainTest, LoadsConnectsAwakesRunsAndTerminates) {
    TestSupport::TemporaryHome home;
    std::string log = (home.tree() / "app.log").string();
    TestSupport::ChildProcess app;
    ASSERT_TRUE(app.start({VELTO_TEST_APP}, {{"QT_QPA_PLATFORM", "offscreen"},
                                             {"VELTO_SHEET_SLIDE_MS", "0"},
                                             {"VELTO_TEST_APP_LOG", log}}));
    ASSERT_TRUE(app.exitedWith(0, 30s)) << app.errorOutput();
    EXPECT_THAT(TestSupport::ReadLines(log),
                ElementsAre("awakeFromNib 1110", "running 1", "pushed", "sheet ended -1000"));
}
