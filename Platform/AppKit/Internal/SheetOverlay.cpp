#include "AppKit/Internal/SheetOverlay.h"

#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QWindow>

#include <cstdlib>

namespace Platform::AppKit {

namespace {

constexpr int kSlideMilliseconds = 180;
constexpr int kLongestSlideMilliseconds = 2000;
constexpr int kShadow = 12;
constexpr int kBorder = 1;
// What the window keeps of its content below the tallest sheet it shows.
constexpr int kRoomBelow = 24;
const char kOverlayProperty[] = "_velto_sheetOverlay";
const char kOverlayName[] = "NSSheetOverlay";

QPushButton* DefaultButton(QWidget* sheet) {
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisibleTo(sheet) && button->isEnabled()) {
            return button;
        }
    }
    return nullptr;
}

QPushButton* CancelButton(QWidget* sheet) {
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->property("cancel").toBool() && button->isVisibleTo(sheet) &&
            button->isEnabled()) {
            return button;
        }
    }
    return nullptr;
}

// The first control within that Tab reaches.
void FocusFirstControl(QWidget* within) {
    for (QWidget* w = within->nextInFocusChain(); w != nullptr && w != within;
         w = w->nextInFocusChain()) {
        if (within->isAncestorOf(w) && w->isEnabled() && w->isVisible() &&
            (w->focusPolicy() & Qt::TabFocus) != 0) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// How long a sheet takes to slide in: VELTO_SHEET_SLIDE_MS when it is a number of
// milliseconds up to two seconds, else the usual time.
int SlideMilliseconds() {
    const char* setting = std::getenv("VELTO_SHEET_SLIDE_MS");
    if (setting == nullptr || *setting == '\0') {
        return kSlideMilliseconds;
    }
    char* end = nullptr;
    const long milliseconds = std::strtol(setting, &end, 10);
    if (*end != '\0' || milliseconds < 0 || milliseconds > kLongestSlideMilliseconds) {
        return kSlideMilliseconds;
    }
    return static_cast<int>(milliseconds);
}

} // namespace

void SheetOverlay::present(QWidget* window, QWidget* sheet) {
    SheetOverlay* shown = of(sheet);
    if (shown != nullptr && shown->fWindow != window) {
        shown->dismissSheet();
        shown = nullptr;
    }
    if (shown == nullptr) {
        shown = window->findChild<SheetOverlay*>(QLatin1String(kOverlayName),
                                                 Qt::FindDirectChildrenOnly);
    }
    if (shown == nullptr) {
        shown = new SheetOverlay(window);
    }
    shown->presentSheet(sheet);
}

void SheetOverlay::dismiss(QWidget* sheet) {
    if (SheetOverlay* overlay = of(sheet)) {
        overlay->dismissSheet();
    }
}

SheetOverlay* SheetOverlay::of(const QWidget* sheet) {
    if (sheet == nullptr) {
        return nullptr;
    }
    return dynamic_cast<SheetOverlay*>(sheet->property(kOverlayProperty).value<QObject*>());
}

void SheetOverlay::settle(const QWidget* sheet) {
    SheetOverlay* overlay = of(sheet);
    if (overlay != nullptr && overlay->fSlide != nullptr) {
        overlay->fSlide->stop();
        overlay->place();
        overlay->nameThePanel();
    }
}

SheetOverlay::SheetOverlay(QWidget* window)
    : QWidget(window), fWindow(window), fPanel(new QFrame(this)) {
    setObjectName(QLatin1String(kOverlayName));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    fPanel->setObjectName(QStringLiteral("NSSheetPanel"));
    fPanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    fPanel->setLineWidth(kBorder);
    fPanel->setAutoFillBackground(true);
    // Only the panel gets a window of its own; the overlay stays part of its parent's.
    fPanel->setAttribute(Qt::WA_DontCreateNativeAncestors);
    fPanel->setAttribute(Qt::WA_NativeWindow);
    window->installEventFilter(this);
}

// The overlay goes with its window, and with it the panel and a sheet still in it: the
// sheet's end must not reach an overlay half taken apart.
SheetOverlay::~SheetOverlay() {
    QObject::disconnect(fSheetGone);
}

void SheetOverlay::presentSheet(QWidget* sheet) {
    if (fSheet != nullptr && fSheet != sheet) {
        // A window shows one sheet at a time: the earlier one gives way.
        dismissSheet();
    }
    if (fSheet != sheet) {
        fSheet = sheet;
        fSheetFlags = sheet->windowFlags();
        fSheetParent = sheet->parentWidget();
        QSize size = sheet->size();
        sheet->setParent(fPanel, Qt::Widget);
        sheet->resize(size);
        sheet->setProperty(kOverlayProperty, QVariant::fromValue<QObject*>(this));
        sheet->installEventFilter(this);
        fSheetGone = connect(sheet, &QObject::destroyed, this, [this]() { sheetDestroyed(); });
        QWidget* focused = fWindow->focusWidget();
        fReturnFocus = focused != nullptr && !isAncestorOf(focused) ? focused : nullptr;
        disableContent();
    }
    sheet->move(kBorder, kBorder);
    sheet->show();
    fitPanel();
    makeRoom();
    place();
    show();
    raise();
    fPanel->show();
    focusDefaultButton();
    slideIn();
}

void SheetOverlay::dismissSheet() {
    QObject::disconnect(fSheetGone);
    if (fSlide != nullptr) {
        fSlide->stop();
    }
    QWidget* sheet = fSheet;
    fSheet = nullptr;
    hide();
    enableContent();
    if (sheet != nullptr) {
        // Every widget on the way up forgets the focus it had in the sheet: the panel's
        // window would otherwise hand the next key to a widget that is gone.
        if (QWidget* focused = sheet->focusWidget()) {
            focused->clearFocus();
        }
        sheet->removeEventFilter(this);
        sheet->setProperty(kOverlayProperty, QVariant());
        QSize size = sheet->size();
        // Alien inside the panel, so nothing native goes with it.
        sheet->hide();
        // Back where it came from, so that whoever owned it still does.
        sheet->setParent(fSheetParent, fSheetFlags);
        sheet->resize(size);
    }
    freeTheWindow();
}

// Deleted while shown, the sheet is no widget any more: nothing of it to give back, but
// its window must not stay dimmed and out of reach.
void SheetOverlay::sheetDestroyed() {
    if (fSlide != nullptr) {
        fSlide->stop();
    }
    fSheet = nullptr;
    hide();
    enableContent();
    freeTheWindow();
}

// The focus goes back where it was before the sheet, or to the first control.
void SheetOverlay::freeTheWindow() {
    if (fWindow != nullptr && fWindow->isVisible()) {
        fWindow->activateWindow();
        if (fReturnFocus != nullptr && fReturnFocus->isEnabled() && fReturnFocus->isVisible()) {
            fReturnFocus->setFocus(Qt::OtherFocusReason);
        } else {
            FocusFirstControl(fWindow);
        }
    }
    fReturnFocus = nullptr;
}

void SheetOverlay::disableContent() {
    for (QObject* child : fWindow->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget == this || widget->isWindow() ||
            widget->testAttribute(Qt::WA_ForceDisabled)) {
            continue;
        }
        widget->setEnabled(false);
        fDisabled.emplace_back(widget);
    }
}

void SheetOverlay::enableContent() {
    for (QPointer<QWidget>& widget : fDisabled) {
        if (widget != nullptr) {
            widget->setEnabled(true);
        }
    }
    fDisabled.clear();
}

// At the top of the content, in the middle across.
void SheetOverlay::place() {
    if (fWindow == nullptr) {
        return;
    }
    setGeometry(fWindow->rect());
    fPanel->move((width() - fPanel->width()) / 2, 0);
    update();
}

void SheetOverlay::fitPanel() {
    if (fSheet != nullptr) {
        fPanel->resize(fSheet->width() + 2 * kBorder, fSheet->height() + 2 * kBorder);
    }
}

void SheetOverlay::slideIn() {
    const int milliseconds = SlideMilliseconds();
    if (milliseconds == 0) {
        nameThePanel();
        return;
    }
    // The panel takes the sheet's title only once it is in place, so that whoever looks
    // for the sheet by its title (xdotool, a screen reader) finds it whole, not half-way
    // in or under the title of the sheet before it.
    if (QWindow* handle = fPanel->windowHandle()) {
        handle->setTitle(QString());
    }
    auto* slide = new QPropertyAnimation(fPanel, "pos", this);
    slide->setDuration(milliseconds);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    QPoint end = fPanel->pos();
    slide->setStartValue(QPoint(end.x(), -fPanel->height()));
    slide->setEndValue(end);
    connect(slide, &QPropertyAnimation::valueChanged, this, [this]() { update(); });
    connect(slide, &QPropertyAnimation::finished, this, [this]() { nameThePanel(); });
    fSlide = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SheetOverlay::focusDefaultButton() {
    if (QPushButton* button = DefaultButton(fSheet)) {
        button->setFocus(Qt::OtherFocusReason);
    } else if (fSheet->focusWidget() == nullptr || !fSheet->isAncestorOf(fSheet->focusWidget())) {
        FocusFirstControl(fSheet);
    }
}

// Named as a window is, for the display's tools (xdotool finds the sheet by its title).
void SheetOverlay::nameThePanel() {
    if (QWindow* handle = fPanel->windowHandle(); handle != nullptr && fSheet != nullptr) {
        handle->setTitle(fSheet->windowTitle());
    }
}

// A dialog answers Return and Escape itself; any other sheet here, for the keys that its
// focused widget leaves to it.
bool SheetOverlay::handleKey(QKeyEvent* event) {
    if (qobject_cast<QDialog*>(fSheet.data()) != nullptr || event->modifiers() != Qt::NoModifier) {
        return false;
    }
    QPushButton* button = nullptr;
    if (event->key() == Qt::Key_Escape) {
        button = CancelButton(fSheet);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Only what the focused widget left for its parents reaches the sheet.
        button = DefaultButton(fSheet);
    }
    if (button == nullptr) {
        return false;
    }
    button->click();
    return true;
}

// A sheet larger than its window's content makes the window grow to hold it.
void SheetOverlay::makeRoom() {
    int height = fPanel->height() + kRoomBelow;
    int width = fPanel->width();
    if (fWindow->height() < height || fWindow->width() < width) {
        fWindow->resize(std::max(fWindow->width(), width), std::max(fWindow->height(), height));
    }
}

bool SheetOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fWindow && event->type() == QEvent::Resize) {
        place();
    } else if (watched == fSheet && fSheet != nullptr) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
            // The sheet's frame is the panel's: it stays in its place and the panel
            // follows its size.
            if (fSheet->pos() != QPoint(kBorder, kBorder)) {
                fSheet->move(kBorder, kBorder);
            }
            fitPanel();
            makeRoom();
            place();
            break;
        case QEvent::WindowTitleChange:
            nameThePanel();
            break;
        case QEvent::KeyPress:
            return handleKey(static_cast<QKeyEvent*>(event));
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Clicks on the dimmed content go nowhere.
void SheetOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void SheetOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
    QRect panel = fPanel->geometry();
    // A soft shadow below and beside the panel, darkest at its edge.
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = kShadow; i > 0; --i) {
        painter.setBrush(QColor(0, 0, 0, 7));
        painter.drawRoundedRect(panel.adjusted(-i, -i / 2, i, i + i / 2), i, i);
    }
}

} // namespace Platform::AppKit
