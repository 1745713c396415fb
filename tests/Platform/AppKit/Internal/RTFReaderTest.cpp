/*
 * Converts small RTF documents and compares the resulting HTML body character by character. Most
 * tests walk a table of named cases: convertedBody runs the reader and cuts out the body, and para
 * builds the expected markup of an ordinary paragraph. Because the comparison is exact, a
 * different order of style properties or a missing line end fails a case even if it would look the
 * same on screen. How Qt then displays such HTML is not checked here.
 */
#include "AppKit/Internal/RTFReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::AppKit::ConvertRTFToHTML;

// What lies between <body …> and </body>.
std::string body(const std::string& html) {
    std::size_t open = html.find("<body");
    // Looks for the end of the tag from the tag itself, so lines of the head cannot match. The 2
    // steps over the bracket and the line break, which are not part of the content.
    std::size_t start = html.find(">\n", open) + 2;
    return html.substr(start, html.find("</body>") - start);
}

std::string convertedBody(const std::string& rtf) {
    std::optional<std::string> html = ConvertRTFToHTML(rtf);
    // Keeps a refusal apart from an empty document, whose body is the empty string.
    return html ? body(*html) : std::string("<not RTF>");
}

// The style of a paragraph without settings of its own. Zero margins replace the space HTML
// paragraphs get by default, and pre-wrap keeps tabs and runs of spaces.
constexpr const char* P = "<p style=\"margin-top:0px; margin-bottom:0px; margin-left:0px; "
                          "margin-right:0px; white-space:pre-wrap;\">";

// The line break belongs to each paragraph, so several calls can simply be joined.
std::string para(const std::string& content) {
    return P + content + "</p>\n";
}

// Covers character formats and where they end. A format lasts until it is switched off, \plain
// resets it, or its group closes, and a span is expected only where the text differs from the
// document's default.
TEST(RTFReader, TextAndCharacterFormats) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string expected;
    };
    // One space after a control word ends the word and is not text, so "\b0  c" with two spaces
    // leaves one before the c. A final \par closes its paragraph without adding an empty one.
    // Sizes are in half-points: \fs36 gives 18pt and \fs21 gives 10.5pt, while \fs24 is the
    // default 12pt and needs no span. Text after the outermost group is dropped, but a document
    // cut short keeps what it has.
    const std::vector<Case> cases = {
        {"plain", R"({\rtf1\ansi Hello, world.})", para("Hello, world.")},
        {"paragraphs and a line break", R"({\rtf1 one\par two\line three\par})",
         para("one") + para("two<br />three")},
        {"empty paragraph kept", R"({\rtf1 a\par\par b})",
         para("a") +
             "<p style=\"margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
             "-qt-paragraph-type:empty; white-space:pre-wrap;\"><br /></p>\n" +
             para("b")},
        {"tab and spaces", "{\\rtf1 a\\tab b  c\td}", para("a\tb  c\td")},
        {"newlines in the source are not text", "{\\rtf1 a\r\nb\n}", para("ab")},
        {"escaped braces and backslash", R"({\rtf1 \{x\} \\ y})", para("{x} \\ y")},
        {"HTML special characters", R"({\rtf1 <b> & "q" 'a'})",
         para("&lt;b&gt; &amp; &quot;q&quot; 'a'")},
        {"bold on and off", R"({\rtf1 a \b bold\b0  c})",
         para("a <span style=\"font-weight:700;\">bold</span> c")},
        {"italic and underline in a group", R"({\rtf1 {\i\ul both} \ulnone x})",
         para("<span style=\"font-style:italic; text-decoration: underline;\">both</span> x")},
        {"group ends a format", R"({\rtf1 {\b b}n})",
         para("<span style=\"font-weight:700;\">b</span>n")},
        {"plain resets", R"({\rtf1\b\i x\plain y})",
         para("<span style=\"font-weight:700; font-style:italic;\">x</span>y")},
        {"strike, super and sub", R"({\rtf1 {\strike s}{\super 2}{\sub i})",
         para("<span style=\"text-decoration: line-through;\">s</span>"
              "<span style=\"vertical-align:super;\">2</span>"
              "<span style=\"vertical-align:sub;\">i</span>")},
        {"font sizes in half-points", R"({\rtf1\fs24 n {\fs36 big}{\fs21 small}})",
         para("n <span style=\"font-size:18pt;\">big</span>"
              "<span style=\"font-size:10.5pt;\">small</span>")},
        {"special characters",
         R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote\~})",
         para("—–•‘’“”\u00a0")},
        {"hidden text", R"({\rtf1 a{\v hidden}b})", para("ab")},
        {"trailing text after the document", R"({\rtf1 in}out)", para("in")},
        {"unclosed document still shows", R"({\rtf1 {\b cut)",
         para("<span style=\"font-weight:700;\">cut</span>")},
        {"empty document", R"({\rtf1})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertedBody(c.rtf), c.expected);
    }
}

// Covers what is looked up in the font and colour tables, and the groups whose contents must not
// appear as text.
TEST(RTFReader, TablesAndDestinations) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"fonts of the table",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Helvetica;}{\f1\fmodern\fcharset0 Courier New;}})"
         R"(a {\f1 code} \f0 b})",
         para("a <span style=\"font-family:'Courier New';\">code</span> b")},
        {"TextEdit's font table without groups",
         R"({\rtf1\ansi\ansicpg1252\cocoartf2639{\fonttbl\f0\fswiss\fcharset0 Helvetica;)"
         R"(\f1\froman\fcharset0 Times-Roman;}\f1 x})",
         para("<span style=\"font-family:'Times-Roman';\">x</span>")},
        {"a font name cannot leave its CSS value",
         R"({\rtf1{\fonttbl{\f1 Evil\'27\'22\'3e<x;}}\f1 y})",
         para("<span style=\"font-family:'Evilx';\">y</span>")},
        {"colours of the table",
         R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green128\blue255;})"
         R"(\cf1 red \cf2\cb1 blue\cf0\cb0  auto \cf9 none})",
         para("<span style=\"color:#ff0000;\">red </span>"
              "<span style=\"color:#0080ff; background-color:#ff0000;\">blue</span>"
              " auto none")},
        {"ignorable destinations", R"({\rtf1{\*\generator Writer;}{\*\unknown x}a})", para("a")},
        {"non-text destinations",
         R"({\rtf1{\info{\title T}{\author A}}{\stylesheet{\s0 Normal;}}{\header H}{\footer F})"
         R"({\pict\pngblip 89504e47}{\object{\objdata 01}}{\*\themedata 00}a})",
         para("a")},
        {"a field shows its result",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}})", para("link")},
        {"binary data is skipped whatever it holds", "{\\rtf1{\\pict\\bin5 }}{\\\\}x}", para("x")},
        {"paragraph alignment and indents",
         R"({\rtf1\qc centred\par\pard\qr\li300\fi-150\sb150 right\par\pard left})",
         std::string("<p align=\"center\" style=\"margin-top:0px; margin-bottom:0px; "
                     "margin-left:0px; margin-right:0px; white-space:pre-wrap;\">centred</p>\n") +
             "<p align=\"right\" style=\"margin-top:10px; margin-bottom:0px; margin-left:20px; "
             "margin-right:0px; text-indent:-10px; white-space:pre-wrap;\">right</p>\n" +
             para("left")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertedBody(c.rtf), c.expected);
    }
}

// Checks which code page a byte is read in: the font's character set comes before the document's.
// Thus 8e is é in a Mac font and Ž in Windows-1252, and b7 is a bullet in the Symbol font but a
// middle dot outside it.
TEST(RTFReader, CodePagesAndUnicode) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Windows-1252", R"({\rtf1\ansi\ansicpg1252 \'e9\'80\'93\'ff})", para("é€“ÿ")},
        {"Windows-1252 is the default", R"({\rtf1 \'e9\'85})", para("é…")},
        {"Mac OS Roman document", R"({\rtf1\mac \'8e\'a5\'d2})", para("é•“")},
        {"a Mac font in a Windows document",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0 A;}{\f1\fcharset77 B;}}\f1\'8e\f0\'8e})",
         para("<span style=\"font-family:'B';\">é</span>Ž")},
        {"a list bullet in the Symbol font",
         R"({\rtf1\deff0{\fonttbl{\f0 A;}{\f3\fcharset2 Symbol;}}{\listtext\f3\'b7\tab}x\'b7})",
         para("<span style=\"font-family:'Symbol';\">•\t</span>x·")},
        {"ISO Latin-1", R"({\rtf1\ansicpg28591 \'80\'e9})", para("é")},
        {"raw upper-half bytes", "{\\rtf1 caf\xe9}", para("café")},
        {"bad hex escape shows nothing", R"({\rtf1 a\'zzb\'4})", para("azzb4")},
        {"unicode with its fallback skipped", R"({\rtf1 \u233?\u8364 ?x})", para("é€x")},
        {"negative unicode values", R"({\rtf1 \u-3913?})", para("\uf0b7")},
        {"uc2 skips two", R"({\rtf1\uc2 \u233??x})", para("éx")},
        {"uc0 skips nothing", R"({\rtf1\uc0\u233 x})", para("éx")},
        {"a hex escape is one fallback character", R"({\rtf1 \u233\'e9 x})", para("é x")},
        {"the skip stops at a group's end", R"({\rtf1{\uc3\u233 a}b})", para("éb")},
        {"uc is scoped to its group", R"({\rtf1{\uc2 a}\u233 ?x})", para("aéx")},
        {"surrogate pair", R"({\rtf1 \u-10179?\u-8694?})", para("\U0001F60A")},
        {"lone surrogate", R"({\rtf1 \u-10179?x})", para("\ufffdx")},
        {"control characters dropped",
         std::string("{\\rtf1 a\x01\x7f"
                     "b}"),
         para("ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertedBody(c.rtf), c.expected);
    }
}

TEST(RTFReader, RefusesWhatIsNotRTF) {
    // Each entry misses the opening in one way: no RTF at all, a misspelt word, no backslash, no
    // brace, or an end before the word is complete.
    for (std::string notRTF : {"", "plain text", "<html><body>x</body></html>", "{\\rtx1 a}",
                               "{rtf1 a}", "\\rtf1 a", "{\\rt"}) {
        SCOPED_TRACE(notRTF);
        EXPECT_FALSE(ConvertRTFToHTML(notRTF));
    }
    // White space ahead of the opening brace is allowed.
    EXPECT_TRUE(ConvertRTFToHTML(" \r\n{\\rtf1 a}"));
}

TEST(RTFReader, TheDocumentNamesItsDefaultFontAndSize) {
    // \deff1 selects the second font, so the body must name Helvetica and not simply the first
    // entry. No size is given, which leaves 12pt.
    std::optional<std::string> html =
        ConvertRTFToHTML(R"({\rtf1\deff1{\fonttbl{\f0 Times;}{\f1 Helvetica;}}x})");
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<meta charset=\"utf-8\" />"), std::string::npos);
    EXPECT_NE(html->find("<body style=\"font-family:'Helvetica'; font-size:12pt;\">"),
              std::string::npos)
        << *html;
}

// Extreme input must neither exhaust the stack nor overflow a number.
TEST(RTFReader, DeepNestingAndLongWordsAreHarmless) {
    std::string deep = "{\\rtf1 ";
    // A hundred thousand open groups would be too deep for a reader that calls itself once per
    // group. The y after the last closing brace must be plain again, which shows that every level
    // restored its format.
    for (int i = 0; i < 100000; ++i) {
        deep += "{\\b ";
    }
    deep += "x";
    for (int i = 0; i < 100000; ++i) {
        deep += "}";
    }
    deep += "y}";
    EXPECT_EQ(convertedBody(deep), para("<span style=\"font-weight:700;\">x</span>y"));
    // An unknown control word is skipped whatever its length, together with a number too large for
    // an integer; the space ends it and z remains.
    std::string longWord = "{\\rtf1 \\" + std::string(10000, 'b') + "99999999999999999999 z}";
    EXPECT_EQ(convertedBody(longWord), para("z"));
    // An oversized font size is held at an upper limit instead of wrapping round.
    EXPECT_EQ(convertedBody("{\\rtf1 \\fs99999999999999 big}"),
              para("<span style=\"font-size:1638pt;\">big</span>"));
}

} // namespace
