#pragma once

// A matrix of radio cells: exactly one cell is selected, and a user's choice sends the
// matrix's action with the matrix as the sender. In an interface file it is a widget
// whose property "class" is "NSMatrix" and whose radio buttons are its cells, each with
// the properties "row", "column" (default: the order of the buttons, one column) and
// "tag".

#include "AppKit/NSButton.h"
#include "AppKit/NSControl.h"

#include <vector>

class NSMatrix : public NSControl {
public:
    // The tag of the selected cell, or -1 when none is selected.
    NSInteger selectedTag() const override;
    // Selects the cell at row and column, without sending the action; nothing when
    // there is no such cell.
    void selectCellAtRow_column(NSInteger row, NSInteger column);
    BOOL selectCellWithTag(NSInteger tag);
    // The cell at row and column, or nil (not owned).
    NSButton* cellAtRow_column(NSInteger row, NSInteger column) const;
    NSButton* selectedCell() const;
    NSInteger selectedRow() const;
    NSInteger selectedColumn() const;
    NSInteger numberOfRows() const;
    NSInteger numberOfColumns() const;

protected:
    explicit NSMatrix(QWidget* widget);
    ~NSMatrix() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSMatrix);

    struct Cell {
        NSInteger row;
        NSInteger column;
        NSButton* button;
    };
    void addCell(NSInteger row, NSInteger column, NSButton* button);
    void cellClicked(NSButton* cell);

    std::vector<Cell> fCells;
};
