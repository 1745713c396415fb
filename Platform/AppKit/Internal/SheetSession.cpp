/*
 * Keeps the end handler of each sheet that has begun until the sheet ends or its widget goes. A
 * sheet and its document window point at each other through fSheetParent and fAttachedSheet, and
 * SheetOverlay does the drawing. The calls run from begin to end, whose handler normally orders
 * the sheet out, and then to detach, which undoes both links. A destroyed widget takes the way
 * through windowGone instead, which sends no message.
 */
#include "AppKit/Internal/SheetSession.h"

#include "AppKit/Internal/SheetOverlay.h"
#include "Foundation/NSAutoreleasePool.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdio>
#include <unordered_map>

namespace Platform::AppKit {

namespace {

struct Pending {
    id delegate;
    SEL didEndSelector;
    void* contextInfo;
};

std::unordered_map<NSWindow*, Pending>& Sessions() {
    static std::unordered_map<NSWindow*, Pending> sessions;
    return sessions;
}

} // namespace

void SheetSession::begin(NSWindow* sheet, NSWindow* docWindow, id delegate, SEL didEndSelector,
                         void* contextInfo) {
    if (sheet == nullptr || sheet->fWidget == nullptr) {
        return;
    }
    QWidget* widget = sheet->fWidget;
    QWidget* parent = docWindow != nullptr ? docWindow->fWidget : nullptr;
    if (docWindow != nullptr && docWindow->fAttachedSheet != nullptr &&
        docWindow->fAttachedSheet != sheet) {
        std::fprintf(stderr, "AppKit: a window shows one sheet at a time; the new one is shown "
                             "over it\n");
    }
    // A second begin for the same sheet replaces its handler, so one end sends one message.
    Sessions()[sheet] = Pending{delegate, didEndSelector, contextInfo};
    // This is also the way taken when docWindow exists but its widget has gone.
    if (parent == nullptr) {
        // No window to attach to: a window of its own that holds the whole application.
        widget->setWindowModality(Qt::ApplicationModal);
        widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            widget->raise();
            widget->activateWindow();
        }
        return;
    }
    // A window keeps the frame it was given (the completion window's collapsed or
    // expanded state); only one never sized, as an alert, takes its natural size.
    if (!widget->testAttribute(Qt::WA_Resized)) {
        widget->adjustSize();
    }
    docWindow->fAttachedSheet = sheet;
    sheet->fSheetParent = docWindow;
    SheetOverlay::present(parent, widget);
}

bool SheetSession::end(NSWindow* sheet, NSInteger returnCode) {
    auto found = Sessions().find(sheet);
    if (found == Sessions().end()) {
        return false;
    }
    Pending pending = found->second;
    // The entry goes before the handler runs, so the handler may begin the same sheet again, and
    // an end called from inside it returns false.
    Sessions().erase(found);
    NSAutoreleasePool pool;
    // The handler may release the sheet; this reference keeps it valid for the visibility check
    // below.
    sheet->retain();
    if (pending.didEndSelector != nullptr) {
        Platform::ObjC::Perform(pending.delegate, pending.didEndSelector, sheet, returnCode,
                                pending.contextInfo);
    }
    if (!sheet->isVisible()) {
        detach(sheet);
    }
    sheet->release();
    return true;
}

void SheetSession::detach(NSWindow* sheet) {
    SheetOverlay::dismiss(sheet->fWidget);
    if (NSWindow* parent = sheet->fSheetParent) {
        // A later sheet may have taken the parent's slot, and its link must stay.
        if (parent->fAttachedSheet == sheet) {
            parent->fAttachedSheet = nullptr;
        }
        sheet->fSheetParent = nullptr;
    }
}

void SheetSession::windowGone(NSWindow* window) {
    Sessions().erase(window);
    if (NSWindow* parent = window->fSheetParent) {
        if (parent->fAttachedSheet == window) {
            parent->fAttachedSheet = nullptr;
        }
        window->fSheetParent = nullptr;
    }
    if (NSWindow* sheet = window->fAttachedSheet) {
        if (sheet->fSheetParent == window) {
            sheet->fSheetParent = nullptr;
        }
        // A later end for this sheet finds no entry, returns false and sends nothing.
        Sessions().erase(sheet);
        window->fAttachedSheet = nullptr;
    }
}

} // namespace Platform::AppKit
