#pragma once

// A reader of the RTF that text editors write (TextEdit, WordPad, Word, LibreOffice), into
// an HTML document for Qt's rich-text engine (QTextDocument::setHtml). It knows groups,
// paragraphs and line breaks, tabs, bold, italic, underline, strike-through, super- and
// subscript, font sizes, the font and colour tables (text and background colours),
// paragraph alignment, indents and spacing, \'hh escapes in the document's code page
// (Windows-1252, Mac OS Roman, ISO Latin-1; a font whose character set is Mac uses Mac OS
// Roman), \uN escapes with \ucN skipping, and \binN data. Ignorable (\*) destinations,
// the usual non-text destinations (document information, style sheet, pictures, objects,
// headers, footers, field instructions, lists …) and hidden text are left out. No images.
// The text is escaped for HTML; font names and colours cannot reach outside their CSS
// values.

#include <optional>
#include <string>
#include <string_view>

namespace Platform::AppKit {

// The HTML document, or nullopt when the input is not RTF (it must begin with "{\rtf",
// after white space at most).
std::optional<std::string> ConvertRTFToHTML(std::string_view rtf);

} // namespace Platform::AppKit
