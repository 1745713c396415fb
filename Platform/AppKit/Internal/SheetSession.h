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
    static void Begin(NSWindow* sheet, NSWindow* docWindow, id delegate, SEL didEndSelector,
                      void* contextInfo);
    // Sends the did-end selector; the sheet stays shown until its handler orders it out,
    // after which the document window takes input again. False for a window that is no
    // sheet.
    static bool End(NSWindow* sheet, NSInteger returnCode);
    // The sheet has left the screen: the document window is free again.
    static void Detach(NSWindow* sheet);
};

} // namespace Platform::AppKit
