/*
 * Puts plain and rich text into a QTextEdit and reads it back; calls that need the widget do
 * nothing or answer with empty values when it is null. Whether the background is painted depends
 * on two flags, this view's and its scroll view's, and is settled in setDrawsBackground, which the
 * scroll view calls again when its own flag changes.
 */
#include "AppKit/NSTextView.h"

#include "AppKit/Internal/QtStrings.h"
#include "AppKit/Internal/RichTextFile.h"
#include "AppKit/NSScrollView.h"

#include <QPalette>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>

namespace {

QTextEdit* EditOf(QWidget* widget) {
    return static_cast<QTextEdit*>(widget);
}

} // namespace

NSTextView::NSTextView(QWidget* widget, NSScrollView* scrollView)
    : NSView(widget), fScrollView(scrollView) {}

NSTextView::~NSTextView() = default;

BOOL NSTextView::readRTFDFromFile(NSString* path) {
    if (widget() == nullptr || path == nullptr) {
        return NO;
    }
    // The file is converted in full before the widget is touched, which is what keeps the old text
    // in place on failure.
    std::optional<QString> html =
        Platform::AppKit::ReadRichTextFile(Platform::AppKit::ToQString(path));
    if (!html) {
        return NO;
    }
    EditOf(widget())->setHtml(*html);
    return YES;
}

void NSTextView::insertText(NSString* text) {
    if (widget() == nullptr) {
        return;
    }
    QTextEdit* edit = EditOf(widget());
    QTextCursor cursor = edit->textCursor();
    cursor.insertText(Platform::AppKit::ToQString(text));
    // textCursor() hands out a copy, so the moved cursor is put back for the next insertion to
    // continue after this text.
    edit->setTextCursor(cursor);
}

NSString* NSTextView::string() const {
    return Platform::AppKit::Hold(fStringSlot, widget() != nullptr ? EditOf(widget())->toPlainText()
                                                                   : QString());
}

void NSTextView::setString(NSString* text) {
    if (widget() != nullptr) {
        EditOf(widget())->setPlainText(Platform::AppKit::ToQString(text));
    }
}

void NSTextView::setDrawsBackground(BOOL flag) {
    fDrawsBackground = flag;
    if (widget() == nullptr) {
        return;
    }
    // The scroll view's background shows behind a text view that draws none, so the
    // text lies on the window only when neither draws one.
    bool transparent =
        !fDrawsBackground && (fScrollView == nullptr || !fScrollView->drawsBackground());
    QTextEdit* edit = EditOf(widget());
    QPalette palette = edit->palette();
    // The opaque brush comes from the style's standard palette, because the widget's own Base may
    // still be transparent from an earlier call.
    palette.setBrush(QPalette::Base, transparent
                                         ? QBrush(Qt::transparent)
                                         : edit->style()->standardPalette().brush(QPalette::Base));
    edit->setPalette(palette);
    edit->viewport()->setAutoFillBackground(!transparent);
    edit->setFrameShape(transparent ? QFrame::NoFrame : QFrame::StyledPanel);
}

NSScrollView* NSTextView::enclosingScrollView() const {
    // The scroll view stands on the same widget as this view, so the superview walk in NSView
    // would start above it and miss it.
    return fScrollView;
}

OBJC_IMPLEMENTATION(NSTextView, NSView) {}
