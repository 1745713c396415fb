#pragma once

// Points, sizes and rectangles in the platform's coordinates: y grows upwards, so a
// window's frame has its origin at its bottom-left corner on the screen (measured from
// the bottom of the primary screen), and a view's frame at its bottom-left corner in its
// superview.

using CGFloat = double;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return NSRect{NSPoint{x, y}, NSSize{width, height}};
}
inline bool NSEqualRects(NSRect a, NSRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}
inline CGFloat NSMinX(NSRect r) {
    return r.origin.x;
}
inline CGFloat NSMinY(NSRect r) {
    return r.origin.y;
}
inline CGFloat NSMaxX(NSRect r) {
    return r.origin.x + r.size.width;
}
inline CGFloat NSMaxY(NSRect r) {
    return r.origin.y + r.size.height;
}
inline CGFloat NSWidth(NSRect r) {
    return r.size.width;
}
inline CGFloat NSHeight(NSRect r) {
    return r.size.height;
}
