#pragma once

// A rich-text view. In an interface file a text edit widget is both a scroll view (the
// outlet of type NSScrollView*) and, as that scroll view's document view, a text view
// (an outlet of type NSTextView* named by the same widget).

#include "AppKit/Internal/StringSlot.h"
#include "AppKit/NSView.h"

class NSString;

class NSTextView : public NSView {
public:
    // Replaces the text with the file's: an RTF file, an RTFD folder (its TXT.rtf) or an
    // HTML file (by its extension .html or .htm, or a content that starts with '<').
    // Pictures of RTFD folders are left out. False, with the view as it was, for a missing
    // or unreadable file or text that cannot be read as its kind.
    BOOL readRTFDFromFile(NSString* path);
    // Inserts the text at the insertion point (at the end of what was inserted before),
    // replacing the selection.
    void insertText(NSString* text);
    // The whole text as plain text (the caller does not own it).
    NSString* string() const;
    void setString(NSString* text);
    BOOL drawsBackground() const { return fDrawsBackground; }
    void setDrawsBackground(BOOL flag);
    NSScrollView* enclosingScrollView() const override;

protected:
    NSTextView(QWidget* widget, NSScrollView* scrollView);
    ~NSTextView() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSTextView);

    NSScrollView* fScrollView;
    BOOL fDrawsBackground = YES;
    mutable Platform::AppKit::StringSlot fStringSlot;
};
