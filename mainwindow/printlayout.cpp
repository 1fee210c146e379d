/*
 * Places each line in a single pass, keeping only the current page, left edge and top as state.
 */
#include "mainwindow/printlayout.h"

#include <algorithm>

namespace torvaej {

TPrintLayout LayOutPrint(const std::vector<int>& lineHeights, int pageWidth, int pageHeight,
                         int columns) {
    constexpr int kMargin = 40;
    TPrintLayout layout;
    // For example, pageWidth 3000 with 3 columns gives a width of 1040; a columns value of 0 or
    // less divides by 1.
    layout.columnWidth = pageWidth / std::max(columns, 1) + kMargin;
    int page = 0, left = kMargin, top = kMargin;
    layout.places.reserve(lineHeights.size());
    for (const int height : lineHeights) {
        // The place stored is the top after the move. So the first line lands at 40 + height + 5,
        // while a line that opens a new column or page lands at 40.
        if (height + top + 2 * kMargin < pageHeight) {
            top += height + 5;
        } else if (left + layout.columnWidth < pageWidth) {
            top = kMargin;
            left += layout.columnWidth;
        } else {
            ++page;
            top = kMargin;
            left = kMargin;
        }
        layout.places.push_back({page, left, top});
    }
    layout.pages = page + 1;
    return layout;
}

} // namespace torvaej
