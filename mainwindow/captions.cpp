/*
 * Holds the one constant caption table and two lookups over it. Each row names a language key, the
 * objectName of the control it captions and its kind. Item rows add a position and Column and
 * Dialog rows add a field, and Col and Item build those rows briefly. CaptionTable hands the table
 * out in its declared order for ApplyCaptions, and DialogTextKey scans it for Dialog rows. As
 * constexpr data, the table is built at compile time.
 */
#include "mainwindow/captions.h"

namespace torvaej {

namespace {

using K = TCaptionKind;

// The object is the table view; field must equal a TColumn's field for SetTitle to find the
// column. item stays -1.
constexpr TCaption Col(std::string_view key, std::string_view table, std::string_view field) {
    return {key, table, K::Column, -1, field};
}
// The position counts from 0 in the drop-down or group; field stays empty.
constexpr TCaption Item(std::string_view key, std::string_view object, int item) {
    return {key, object, K::Item, item, {}};
}

// A row with only a key and an object is Text, with item -1 and no field. Order matters only where
// one control appears twice, as lbl3 or the rg2 items do: the later row's text is the one that
// stays. One key may caption several controls, as the same key does for SaleRptBtn, BitBtn1 and
// BitBtn3. Dialog rows change no control; FolderChooserTexts finds them by object
// "SelectDirectory" and field.
constexpr TCaption kCaptions[] = {
    // Toolbar
    {"s70", "tbNew"},
    {"s71", "tbOpen"},
    {"s276", "ToolButton3"},
    {"s260", "ToolButton2"},
    {"s72", "tbClose"},
    // Files page
    {"s75", "Filestab", K::Tab},
    Col("s76", "DBGrid2", "RecID"),
    Col("S79", "DBGrid2", "ADate"),
    Col("s78", "DBGrid2", "FiscalCode"),
    Col("s262", "DBGrid2", "CarrierNo"),
    Col("s277", "DBGrid2", "Directory"),
    // The folder chooser of Open and Add
    {"s285", "SelectDirectory", K::Dialog, -1, "caption"},
    {"s279", "SelectDirectory", K::Dialog, -1, "prompt"},
    {"s287", "SelectDirectory", K::Dialog, -1, "ok"},
    {"s286", "SelectDirectory", K::Dialog, -1, "cancel"},
    {"s288", "SelectDirectory", K::Dialog, -1, "folders"},
    {"s289", "SelectDirectory", K::Dialog, -1, "drives"},
    // Sale Receipt page
    {"s90", "SaleReceiptTab", K::Tab},
    {"s201", "GroupBox3", K::Title},
    {"s85", "GroupBox3", K::Title},
    {"s83", "Label3"},
    {"s84", "Label4"},
    {"s204", "CheckBox1"},
    {"s205", "CheckBox2"},
    {"s206", "RadioGroup1", K::Title},
    Item("s207", "RadioGroup1", 0),
    Item("s208", "RadioGroup1", 1),
    {"s209", "lbl3"},
    {"s92", "lbl3"},
    {"s210", "lbl4"},
    {"s93", "lbl4"},
    {"s261", "Label25"},
    Item("s280", "ComboBox4", 0),
    Item("s281", "ComboBox4", 1),
    Item("s282", "ComboBox4", 2),
    Item("s283", "ComboBox4", 3),
    {"s214", "SaleRptBtn"},
    {"s214", "BitBtn1"},
    {"s214", "BitBtn3"},
    {"s265", "BitBtn5"},
    {"s265", "BitBtn6"},
    {"s265", "BitBtn4"},
    {"s265", "btn1"},
    {"s325", "btnHistory"},
    Col("s211", "DBGrid1", "Name"),
    Col("s212", "DBGrid1", "TaxName"),
    Col("s213", "DBGrid1", "ItemCount"),
    Col("s211", "DBGrid4", "Name"),
    Col("s215", "DBGrid4", "SaleDate"),
    Col("s216", "DBGrid4", "Sno"),
    Col("s217", "DBGrid4", "TaxName"),
    Col("s218", "DBGrid4", "description"),
    Col("s324", "DBGrid4", "FSource"),
    Col("s219", "DBGrid4", "CarrierNo"),
    Col("s337", "DBGrid4", "Status"),
    // Report page
    {"s234", "TabSheet4", K::Tab},
    {"s221", "GroupBox10", K::Title},
    {"s222", "Label18"},
    Col("s222", "DBGrid6", "iTypeName"),
    {"s262", "Label19"},
    {"s223", "Label19"},
    Item("s264", "ComboBox3", 0),
    Item("s226", "ComboBox3", 1),
    Item("s227", "ComboBox3", 2),
    Item("s228", "ComboBox3", 3),
    Item("s2281", "ComboBox3", 4),
    Item("s2282", "ComboBox3", 5),
    Item("s2283", "ComboBox3", 6),
    Item("s230", "RadioGroup2", 0),
    Item("s231", "RadioGroup2", 1),
    Item("s232", "RadioGroup2", 2),
    {"s201", "GroupBox11", K::Title},
    {"s83", "Label20"},
    {"s83", "Label22"},
    {"s84", "Label21"},
    {"s84", "Label23"},
    {"s263", "GroupBox12", K::Title},
    Col("s215", "DBGrid6", "SaleDate"),
    Col("s224", "DBGrid6", "SNo_1"),
    Col("s219", "DBGrid6", "txtfile"),
    Col("s262", "DBGrid6", "CarrierNo"),
    Col("s322", "DBGrid6", "FiscalCode"),
    {"s305", "btn_Verify"},
    {"s305", "BitBtn7"},
    {"s306", "SelectAll1"},
    {"s307", "InvertSelection1"},
    // EJ Reader page
    {"s240", "TabSheet1", K::Tab},
    {"s278", "CheckBox4"},
    {"s161", "rg2", K::Title},
    {"s241", "rg2", K::Title},
    {"s161", "rg1", K::Title},
    Item("s163", "rg2", 0),
    Item("s164", "rg2", 1),
    Item("s165", "rg2", 2),
    Item("s166", "rg2", 3),
    Item("s242", "rg2", 0),
    Item("s243", "rg2", 1),
    Item("s244", "rg2", 2),
    Item("s245", "rg2", 3),
    Item("s1661", "rg2", 4),
    Item("s1662", "rg2", 5),
    Item("s163", "rg1", 0),
    Item("s164", "rg1", 1),
    Item("s166", "rg1", 2),
    {"s162", "grp1", K::Title},
    {"246", "grp1", K::Title},
    {"s167", "lbl5"},
    {"s247", "lbl5"},
    {"s169", "lbl8"},
    {"s248", "lbl8"},
    {"s169", "lbl9"},
    {"s248", "lbl9"},
    {"s168", "lbl7"},
    {"s251", "lbl7"},
    {"s170", "CancelReadByDate"},
    {"s249", "CancelReadByDate"},
    {"s171", "CancelReadByNo"},
    {"s252", "CancelReadByNo"},
    {"s253", "Cancel1"},
    // System Set page
    {"s97", "TabSheet2", K::Tab},
    {"s98", "Label7"},
    {"s155", "lbl1"},
    Item("s271", "LanguageCbx", 0),
    Item("s270", "LanguageCbx", 1),
    {"s269", "GroupBox13", K::Title},
    {"s268", "Label8"},
    {"s150", "Label8"},
    {"s151", "Label15"},
    {"s267", "GroupBox14", K::Title},
    {"s266", "Label24"},
    {"s99", "Button1"},
    {"s152", "TestBtn"},
};

} // namespace

// The span views the static array, so it stays valid for the life of the program.
std::span<const TCaption> CaptionTable() {
    return kCaptions;
}

// A linear scan in which the first match wins: ("SelectDirectory", "ok") yields "s287".
std::string_view DialogTextKey(std::string_view dialog, std::string_view field) {
    for (const TCaption& c : kCaptions)
        if (c.kind == TCaptionKind::Dialog && c.object == dialog && c.field == field) return c.key;
    // Also reached when the object and field match only a row of another kind.
    return {};
}

} // namespace torvaej
