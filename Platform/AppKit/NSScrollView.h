#pragma once

// A scroll view; its document view is the text view it shows.

#include "AppKit/NSView.h"

class NSTextView;

class NSScrollView : public NSView {
public:
    // Not owned; nil for a scroll view without a document.
    NSView* documentView() const;
    BOOL drawsBackground() const { return fDrawsBackground; }
    void setDrawsBackground(BOOL flag);
    NSScrollView* enclosingScrollView() const override;

protected:
    explicit NSScrollView(QWidget* widget);
    ~NSScrollView() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSScrollView);

    NSTextView* fDocumentView = nullptr;
    BOOL fDrawsBackground = YES;
};
