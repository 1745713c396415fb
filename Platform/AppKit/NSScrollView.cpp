/*
 * Holds a reference to the text view it shows, given back on destruction, and has that view work
 * out its background again when the flag here changes.
 */
#include "AppKit/NSScrollView.h"

#include "AppKit/NSTextView.h"

#include <QPalette>
#include <QTextEdit>

NSScrollView::NSScrollView(QWidget* widget) : NSView(widget) {}

NSScrollView::~NSScrollView() {
    if (fDocumentView != nullptr) {
        fDocumentView->release();
    }
}

NSView* NSScrollView::documentView() const {
    return fDocumentView;
}

void NSScrollView::setDrawsBackground(BOOL flag) {
    fDrawsBackground = flag;
    if (fDocumentView != nullptr) {
        // Handing the text view its own flag alters nothing there but makes it read the flag
        // stored just above, so the store must come first.
        fDocumentView->setDrawsBackground(fDocumentView->drawsBackground());
    }
}

NSScrollView* NSScrollView::enclosingScrollView() const {
    return NSView::enclosingScrollView();
}

OBJC_IMPLEMENTATION(NSScrollView, NSView) {}
