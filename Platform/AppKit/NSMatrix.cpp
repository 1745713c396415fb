/*
 * Makes a set of radio buttons act as one control with rows and columns. No selection is stored:
 * each query asks the buttons for their state, so clicks and changes from code cannot leave it out
 * of date. A click on a cell goes out as the matrix's own action. Searches follow the order in
 * which cells were added, and the first match wins.
 */
#include "AppKit/NSMatrix.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QWidget>

NSMatrix::NSMatrix(QWidget* widget) : NSControl(widget) {}

NSMatrix::~NSMatrix() = default;

void NSMatrix::addCell(NSInteger row, NSInteger column, NSButton* button) {
    fCells.push_back(Cell{row, column, button});
    auto* radio = static_cast<QAbstractButton*>(button->widget());
    // Qt then unchecks the other auto-exclusive buttons of the same parent whenever one is
    // checked.
    radio->setAutoExclusive(true);
    // The cell's click is the matrix's: the cell itself sends nothing.
    button->setAction(nullptr);
    // The matrix's widget is the context, so the connection ends when that widget goes.
    QObject::connect(radio, &QAbstractButton::clicked, widget(),
                     [this, button]() { cellClicked(button); });
}

void NSMatrix::cellClicked(NSButton*) {
    sendActionFromUser();
}

NSButton* NSMatrix::selectedCell() const {
    for (const Cell& cell : fCells) {
        if (cell.button->state() == NSOnState) {
            return cell.button;
        }
    }
    return nullptr;
}

NSInteger NSMatrix::selectedTag() const {
    NSButton* cell = selectedCell();
    return cell != nullptr ? cell->tag() : -1;
}

NSInteger NSMatrix::selectedRow() const {
    for (const Cell& cell : fCells) {
        if (cell.button->state() == NSOnState) {
            return cell.row;
        }
    }
    return -1;
}

NSInteger NSMatrix::selectedColumn() const {
    for (const Cell& cell : fCells) {
        if (cell.button->state() == NSOnState) {
            return cell.column;
        }
    }
    return -1;
}

void NSMatrix::selectCellAtRow_column(NSInteger row, NSInteger column) {
    if (NSButton* cell = cellAtRow_column(row, column)) {
        // Checks the button without a click, so no action is sent.
        cell->setState(NSOnState);
    }
}

BOOL NSMatrix::selectCellWithTag(NSInteger tag) {
    for (const Cell& cell : fCells) {
        // A cell without a tag has 0, so asking for 0 may select an untagged cell.
        if (cell.button->tag() == tag) {
            cell.button->setState(NSOnState);
            return YES;
        }
    }
    return NO;
}

NSButton* NSMatrix::cellAtRow_column(NSInteger row, NSInteger column) const {
    for (const Cell& cell : fCells) {
        if (cell.row == row && cell.column == column) {
            return cell.button;
        }
    }
    return nullptr;
}

NSInteger NSMatrix::numberOfRows() const {
    NSInteger rows = 0;
    for (const Cell& cell : fCells) {
        // Taken from the highest row and not from the number of cells: cells in rows 0 and 3 give
        // 4, and an empty matrix gives 0.
        rows = std::max(rows, cell.row + 1);
    }
    return rows;
}

NSInteger NSMatrix::numberOfColumns() const {
    NSInteger columns = 0;
    for (const Cell& cell : fCells) {
        columns = std::max(columns, cell.column + 1);
    }
    return columns;
}

OBJC_IMPLEMENTATION(NSMatrix, NSControl) {}
