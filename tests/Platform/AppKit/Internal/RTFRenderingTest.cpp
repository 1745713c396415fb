// Qt's rich-text engine reads the reader's HTML as the RTF meant it: the text view shows
// what this document holds.

#include "AppKit/Internal/RTFReader.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Shares one application among the tests, since Qt allows only one at a time and text documents
// need it for their fonts.
class RTFRendering : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
        // locals would be gone when this function returns.
        static int argc = 1;
        static char name[] = "RTFRenderingTest";
        static char* argv[] = {name, nullptr};
        sApplication = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Ends the application here, before static objects are destroyed at exit.
    static void TearDownTestSuite() { sApplication.reset(); }

    // The document Qt makes of the RTF.
    static std::unique_ptr<QTextDocument> render(const char* rtf) {
        auto document = std::make_unique<QTextDocument>();
        std::optional<std::string> html = Platform::AppKit::ConvertRTFToHTML(rtf);
        EXPECT_TRUE(html);
        // A failed conversion is noted above but cannot end the test from a function that returns
        // a value, so an empty document stands in for it.
        document->setHtml(QString::fromStdString(html.value_or("")));
        return document;
    }

    // The character format of the character at position.
    static QTextCharFormat formatAt(QTextDocument& document, int position) {
        QTextCursor cursor(&document);
        cursor.setPosition(position + 1); // the format left of the cursor
        return cursor.charFormat();
    }

    static std::unique_ptr<QGuiApplication> sApplication;
};

std::unique_ptr<QGuiApplication> RTFRendering::sApplication;

TEST_F(RTFRendering, TextKeepsItsSpacesTabsParagraphsAndBreaks) {
    auto document = render(R"({\rtf1\ansi a  b\tab c\par\par d\line e & <f>})");
    // Raw text keeps Qt's own separators, U+2029 between paragraphs and U+2028 for a line break;
    // toPlainText would turn both into newlines.
    EXPECT_EQ(document->toRawText(), QString::fromUtf8("a  b\tc\u2029\u2029d\u2028e & <f>"));
    ASSERT_EQ(document->blockCount(), 3);
    EXPECT_EQ(document->findBlockByNumber(1).text(), "");
}

TEST_F(RTFRendering, CharacterFormats) {
    auto document = render(
        R"({\rtf1\ansi\deff0{\fonttbl{\f0 DejaVu Sans;}{\f1 DejaVu Serif;}})"
        R"({\colortbl;\red255\green0\blue0;}n{\b b}{\i i}{\ul u}{\fs36 s}{\cf1 r}{\f1 f}{\strike k}})");
    // Each letter stands for one format and its index is the position asked for below, so the test
    // stops if the text is not exactly this.
    ASSERT_EQ(document->toPlainText(), "nbiusrfk");
    QTextCharFormat plain = formatAt(*document, 0);
    EXPECT_EQ(plain.fontWeight(), QFont::Normal);
    EXPECT_FALSE(plain.fontItalic());
    // Nothing in the RTF sets this size: it comes from the body style the reader writes.
    EXPECT_DOUBLE_EQ(plain.font().pointSizeF(), 12.0);
    EXPECT_EQ(formatAt(*document, 1).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(*document, 2).fontItalic());
    EXPECT_TRUE(formatAt(*document, 3).fontUnderline());
    EXPECT_DOUBLE_EQ(formatAt(*document, 4).font().pointSizeF(), 18.0);
    EXPECT_EQ(formatAt(*document, 5).foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(formatAt(*document, 6).fontFamilies().toStringList().value(0), "DejaVu Serif");
    EXPECT_TRUE(formatAt(*document, 7).fontStrikeOut());
    // Strike-out and underline share one CSS property, so one must not bring the other.
    EXPECT_FALSE(formatAt(*document, 7).fontUnderline());
}

TEST_F(RTFRendering, ParagraphAlignment) {
    auto document = render(R"({\rtf1 left\par\qc centre\par\pard\qr right})");
    ASSERT_EQ(document->blockCount(), 3);
    // Tested as a bit, since the alignment is a set of flags. In the RTF \qc would carry on to the
    // next paragraph, which is why \pard comes before \qr.
    EXPECT_TRUE(document->findBlockByNumber(0).blockFormat().alignment() & Qt::AlignLeft);
    EXPECT_TRUE(document->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(document->findBlockByNumber(2).blockFormat().alignment() & Qt::AlignRight);
}

} // namespace
