#pragma once
// Where each line of a print goes: one to three text columns per page, laid
// out from the lines' heights alone so the rule is tested without a printer.

#include <vector>

namespace torvaej {

struct TPrintPlace {
    int page = 0; // from 0
    int x = 0, y = 0;
};

struct TPrintLayout {
    int columnWidth = 0;
    int pages = 1;                   // an empty text still prints one (blank) page
    std::vector<TPrintPlace> places; // one per line, in order
};

// pageWidth, pageHeight: the printable area in printer pixels; lineHeights:
// each line's height in the print font (blank lines too: the caller gives
// them the font's line height, so the gaps between documents survive).
// The column width is pageWidth / columns + 40; a line moves the top down by
// its height + 5 while it fits (height + top + 80 < pageHeight), else starts
// the next column at top 40 while one fits (left + column width <
// pageWidth), else the next page at left 40, top 40.
TPrintLayout LayOutPrint(const std::vector<int>& lineHeights, int pageWidth, int pageHeight,
                         int columns);

} // namespace torvaej
