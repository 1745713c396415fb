// readRTFDFromFile: reads RTF, RTFD folders and HTML; anything else leaves the view as
// it was.

#include "AppKitTestSupport.h"

#include "TemporaryHome.h"

#include <QTextEdit>

#include <gmock/gmock.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test loads a fresh interface fixture, takes the document view of the recorder's fLog as the
// text view, and drives it through NSTextView calls. The outcome is checked in the QTextEdit
// behind that view, so a test sees what the widget really holds and not just what the call
// returned. Files to read are first written under a temporary home and then passed to
// readRTFDFromFile by path.
class TextViewTest : public testing::Test {
protected:
    void SetUp() override {
        AppKitTest::StartApplication();
        fRecorder = Recorder::init();
        fFile = AppKitTest::LoadFixture("Controls.ui", fRecorder.get());
        ASSERT_TRUE(fFile);
        fText = static_cast<NSTextView*>(fRecorder->fLog->documentView());
    }
    // The name may include a folder, as in "readme.rtfd/TXT.rtf", which is created first. The
    // stream is a temporary that closes at the end of its statement, so the file is complete
    // before its path is returned.
    std::string write(const std::string& name, const std::string& content) {
        fs::path path = fHome.tree() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    QString plainText() { return static_cast<QTextEdit*>(fText->widget())->toPlainText(); }
    bool read(const std::string& path) {
        CFStringRef string =
            CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        bool result = fText->readRTFDFromFile((NSString*)string);
        CFRelease(string);
        return result;
    }

    TestSupport::TemporaryHome fHome;
    Retained<Recorder> fRecorder;
    std::unique_ptr<Platform::AppKit::InterfaceFile> fFile;
    NSTextView* fText = nil;
};

TEST_F(TextViewTest, ReadsEachKindItKnows) {
    // The third path is the folder readme.rtfd itself: parent_path() drops TXT.rtf from what
    // write() returned.
    struct Case {
        std::string path;
        const char* text;
    } cases[] = {
        {write("about.html", "<html><body><p>About the <b>Velto</b></p></body></html>"),
         "About the Velto"},
        {write("readme.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Read \\b me\\b0\\par}"),
         "Read me"},
        {(fs::path(write("readme.rtfd/TXT.rtf", "{\\rtf1\\ansi From the folder\\par}"))
              .parent_path())
             .string(),
         "From the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(read(c.path));
        // Trimmed because a closing \par can leave an empty paragraph after the text.
        EXPECT_EQ(plainText().trimmed(), QString::fromUtf8(c.text));
    }
}

TEST_F(TextViewTest, WhatCannotBeReadLeavesTheViewAsItWas) {
    // The view needs known content first; otherwise a failed read that emptied it would look the
    // same as one that left it alone.
    ASSERT_TRUE(read(write("first.html", "<p>kept</p>")));
    fs::create_directories(fHome.tree() / "empty.rtfd");
    for (const std::string& path :
         {(fHome.tree() / "missing.rtf").string(), (fHome.tree() / "empty.rtfd").string(),
          write("plain.txt", "just text"), (fHome.tree()).string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(read(path));
        EXPECT_EQ(plainText(), QStringLiteral("kept"));
    }
}

TEST_F(TextViewTest, InsertedTextGoesAtTheInsertionPoint) {
    fText->insertText((NSString*)CFSTR("first "));
    fText->insertText((NSString*)CFSTR("second"));
    EXPECT_EQ(plainText(), QStringLiteral("first second"));
    fText->setDrawsBackground(NO);
    fRecorder->fLog->setDrawsBackground(NO);
    EXPECT_FALSE(fText->drawsBackground());
    // Qt paints the text on the scroll area's viewport, a child widget with its own background, so
    // the flag on the NSTextView alone would not prove that the background is gone.
    EXPECT_FALSE(fText->widget()
                     ->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"))
                     ->autoFillBackground());
}

} // namespace
