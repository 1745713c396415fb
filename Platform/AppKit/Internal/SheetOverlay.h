#pragma once

// A sheet drawn as part of its window, the same with any window manager or none: the
// window's content dimmed and out of reach (its widgets disabled, clicks taken), and the
// sheet, a panel with its own frame and shadow, sliding down from the top of the content,
// in the middle across. The keyboard stays in the sheet: its default button has the
// focus, Return presses that button and Escape the sheet's cancel button (a dialog's
// reject, or a push button with the property "cancel").
//
// The panel is a native window inside its parent, named with the sheet's title, so that
// the display's tools find the sheet as the user sees it. A window keeps its overlay and
// panel for its whole life, shown only while a sheet is: a native window that had the
// keyboard must not go while the display may still send it keys.
//
// A sheet deleted while it is shown ends there: its window takes input again. The slide
// takes VELTO_SHEET_SLIDE_MS milliseconds (180 when unset; 0 shows the sheet in place at
// once, as tests that draw nothing to watch want).

#include <QPointer>
#include <QWidget>

#include <vector>

class QFrame;
class QKeyEvent;
class QPropertyAnimation;

namespace Platform::AppKit {

class SheetOverlay : public QWidget {
public:
    // Puts sheet over window's content and shows it.
    static void present(QWidget* window, QWidget* sheet);
    // The sheet leaves its window, which takes input again; the sheet becomes the hidden
    // window it was, with the parent it had. Nothing for a widget that is not shown as a
    // sheet.
    static void dismiss(QWidget* sheet);
    // Ends a slide under way: the sheet stands at its place.
    static void settle(const QWidget* sheet);

    ~SheetOverlay() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    explicit SheetOverlay(QWidget* window);
    static SheetOverlay* of(const QWidget* sheet);

    void presentSheet(QWidget* sheet);
    void dismissSheet();
    void sheetDestroyed();
    void freeTheWindow();
    void disableContent();
    void enableContent();
    void place();
    void fitPanel();
    void slideIn();
    void focusDefaultButton();
    bool handleKey(QKeyEvent* event);
    void makeRoom();
    void nameThePanel();

    QPointer<QWidget> fWindow;
    QFrame* fPanel;
    QPointer<QWidget> fSheet;
    Qt::WindowFlags fSheetFlags;
    QPointer<QWidget> fSheetParent;
    std::vector<QPointer<QWidget>> fDisabled;
    QPointer<QWidget> fReturnFocus;
    QPointer<QPropertyAnimation> fSlide;
    QMetaObject::Connection fSheetGone;
};

} // namespace Platform::AppKit
