#pragma once

// Window-modal sheets: a window drawn as part of its document window (SheetOverlay.h),
// which takes no input meanwhile, until the sheet ends. The session remembers who hears
// of the end.

#include "AppKit/NSWindow.h"

namespace Platform::AppKit {

class SheetSession {
public:
    // Shows sheet on docWindow (at the top of its content, in the middle) and returns;
    // with no docWindow, as a window of its own that holds the whole application.
    static void begin(NSWindow* sheet, NSWindow* docWindow, id delegate, SEL didEndSelector,
                      void* contextInfo);
    // Sends the did-end selector; the sheet stays shown until its handler orders it out,
    // after which the document window takes input again. False for a window that is no
    // sheet.
    static bool end(NSWindow* sheet, NSInteger returnCode);
    // The sheet has left the screen: the document window is free again.
    static void detach(NSWindow* sheet);
    // The window's widget is being destroyed. A sheet that goes so has ended, without its
    // did-end message: the delegate may be what is deleting it, half taken apart by now.
    // A document window that goes takes its sheet with it.
    static void windowGone(NSWindow* window);
};

} // namespace Platform::AppKit
