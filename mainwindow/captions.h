#pragma once
// Which language key captions which control: one table for every window,
// applied when the main window is first shown and after "Set". Plain data,
// so the table is checked without a window.

#include <span>
#include <string_view>

namespace torvaej {

enum class TCaptionKind {
    Text,   // a button's, label's, check box's or toolbar item's text
    Title,  // a group's title
    Tab,    // the tab of a page (object: the page)
    Item,   // an item of a drop-down or of a group of choices
    Column, // a column title of a table (object: the table)
    Dialog, // a text of a dialog the program opens (object: the dialog, field: which text)
};

struct TCaption {
    std::string_view key;
    std::string_view object; // the control's objectName
    TCaptionKind kind = TCaptionKind::Text;
    int item = -1;            // Item: its position
    std::string_view field{}; // Column: the column's field name
};

// In the order they are applied: where a control takes two keys in turn the
// earlier one comes first, so the later one decides.
std::span<const TCaption> CaptionTable();

// The key of a dialog's text in the table; empty when it has none.
std::string_view DialogTextKey(std::string_view dialog, std::string_view field);

} // namespace torvaej
