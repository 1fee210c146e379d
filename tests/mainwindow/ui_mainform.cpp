// The main window: start-up with and without a settings file, "Set", the
// page rule, the captions in both languages, and shutdown.

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <set>

#include "ejrecords/settings.h"
#include "mainwindow/applycaptions.h"
#include "mainwindow/captions.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/device.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/systemsetpage.h"
#include "tests/mainwindow/uisupport.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"

namespace torvaej::ui {
namespace {

// Looks up a child by object name. Throwing on a miss makes the test fail with the control's name
// instead of dereferencing null.
template <class T> T& Control(QWidget& root, const char* name) {
    T* control = root.findChild<T*>(name);
    if (!control) throw std::runtime_error(std::string("no control ") + name);
    return *control;
}

// Actions are QObject children of the window, so the same name lookup finds them.
QAction& Action(QWidget& root, const char* name) {
    return Control<QAction>(root, name);
}

TEST(MainWindow, StartsWithTheDefaultsAndPolishTextsWithoutASettingsFile) {
    // A fresh home without a settings file, so every control shows its built-in default.
    const std::string home = FreshHome("defaults");
    TWindow w;
    QWidget& win = w.window;
    EXPECT_EQ(win.windowTitle(), "TorvaEJ");
    // Item 1 of the language box, Polish, is the default when there is no file.
    EXPECT_EQ(Control<QComboBox>(win, "LanguageCbx").currentIndex(), 1);
    EXPECT_EQ(Control<TRadioGroup>(win, "RadioGroup3").ItemIndex(), 0);
    EXPECT_EQ(Control<QLineEdit>(win, "Edit5").text(), "192.168.1.87");
    EXPECT_EQ(Control<QComboBox>(win, "cbb_MachineType").currentText(), "TORVA Fenix");
    EXPECT_EQ(Control<QComboBox>(win, "BaudRateCbx").currentText(), "115200");
    // Link type 0 enables GroupBox13 and disables GroupBox14. The damaged-settings test below
    // shows the reverse for Type=1.
    EXPECT_TRUE(Control<QGroupBox>(win, "GroupBox13").isEnabled());
    EXPECT_FALSE(Control<QGroupBox>(win, "GroupBox14").isEnabled());
    // Polish texts, decoded from the language file's code page.
    EXPECT_EQ(Action(win, "tbNew").text(), "Nowy");
    EXPECT_EQ(Action(win, "tbOpen").text(), QString::fromUtf8("Otwórz"));
    auto& pages = Control<QTabWidget>(win, "PageControl1");
    // The pages in the Part's order, those of later work absent; Polish tab texts.
    QStringList tabs;
    // Each tab becomes objectName=text, so one comparison checks order, presence and Polish
    // caption together.
    for (int i = 0; i < pages.count(); ++i)
        tabs << pages.widget(i)->objectName() + "=" + pages.tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Filestab=Pliki", QString::fromUtf8("SaleReceiptTab=Sprzedaż"),
                                 "TabSheet4=Raporty", "TabSheet2=Ustawienia"}));
    auto& grid = Control<QTableView>(win, "DBGrid2");
    // Column 3 of the folder grid carries a Polish caption that contains a non-ASCII letter.
    EXPECT_EQ(grid.model()->headerData(3, Qt::Horizontal).toString(),
              QString::fromUtf8("Nr nośnika"));
    EXPECT_TRUE(grid.isColumnHidden(0)) << "RecID";
    // The combo box's accessible name is derived from its label's words, and it must not come out
    // empty.
    EXPECT_EQ(Control<QComboBox>(win, "BaudRateCbx").accessibleName(),
              SpokenName(Control<QLabel>(win, "Label15").text()))
        << "a field is called by its label's words, in the language shown";
    EXPECT_FALSE(Control<QComboBox>(win, "BaudRateCbx").accessibleName().isEmpty());
    // Start-up problems surface only through ReportStart, and with no settings file there are
    // none.
    w.window.ReportStart();
    EXPECT_TRUE(w.dialogs.messages.empty())
        << "a start without a settings file is no problem: " << w.dialogs.All();
    Grab(win, "mainwindow-start");
    // The System Set page is made current for a second screenshot.
    pages.setCurrentWidget(&w.window.SystemSet());
    Grab(win, "mainwindow-system-set");
}

TEST(MainWindow, ADamagedBaudRateKeepsTheOtherKeysAndShutdownKeepsTheFileWhole) {
    const std::string home = FreshHome("damaged");
    // Only BaudRate is damaged. Every other key holds a valid value that must still be applied.
    ejw::WriteFileText(home + "/duDezaro.ini", "[set]\nLanguage=English\nBaudRate=fast\nType=1\n"
                                               "Ipaddress=10.0.0.5\nCommName=/dev/pts/99\n"
                                               "MachineName=TORVA Fenix LUX\n");
    {
        // The window lives only in this block, so its destruction runs the shutdown that saves the
        // file read below.
        TWindow w;
        w.window.ReportStart();
        QWidget& win = w.window;
        // An unreadable speed leaves the box with no selection instead of picking a default.
        EXPECT_EQ(Control<QComboBox>(win, "BaudRateCbx").currentIndex(), -1) << "no selection";
        EXPECT_EQ(Control<QComboBox>(win, "LanguageCbx").currentIndex(), 0);
        // Type=1 selects item 1, which enables GroupBox14 and disables GroupBox13.
        EXPECT_EQ(Control<TRadioGroup>(win, "RadioGroup3").ItemIndex(), 1);
        EXPECT_FALSE(Control<QGroupBox>(win, "GroupBox13").isEnabled());
        EXPECT_TRUE(Control<QGroupBox>(win, "GroupBox14").isEnabled());
        EXPECT_EQ(Control<QLineEdit>(win, "Edit5").text(), "10.0.0.5");
        // The machine name TORVA Fenix LUX maps to item 1 of the machine list.
        EXPECT_EQ(Control<QComboBox>(win, "cbb_MachineType").currentIndex(), 1);
        // The saved port is shown even though the probe did not find it.
        EXPECT_EQ(Control<QComboBox>(win, "CommPortCbx").currentText(), "/dev/pts/99")
            << "a saved port the probe did not find is kept";
        EXPECT_EQ(Action(win, "tbNew").text(), "New");
        Grab(win, "mainwindow-damaged-settings");
        // The damaged key is reported in exactly one message, and that message quotes the bad
        // value.
        ASSERT_EQ(w.dialogs.messages.size(), 1u) << w.dialogs.All();
        EXPECT_TRUE(w.dialogs.messages[0].contains("BaudRate=fast")) << w.dialogs.All();
    }
    // Shutdown saved the controls: the speed no one chose stays as the file had it.
    TSettings saved;
    // With no speed selected, shutdown leaves the file's BaudRate=fast in place while the other
    // keys keep their loaded values.
    LoadSettings(saved, home + "/duDezaro.ini");
    EXPECT_EQ(saved.CommName, "/dev/pts/99");
    EXPECT_EQ(saved.Ipaddress, "10.0.0.5");
    EXPECT_EQ(saved.Type, 1);
    EXPECT_EQ(saved.MachineName, "TORVA Fenix LUX");
    EXPECT_NE(ejw::ReadFileText(home + "/duDezaro.ini").find("BaudRate=fast"), std::string::npos);
}

TEST(MainWindow, SetSavesTheControlsAndRecaptionsAtOnce) {
    const std::string home = FreshHome("set");
    ejw::WriteFileText(home + "/duDezaro.ini", "[set]\nLanguage=English\n");
    TWindow w;
    QWidget& win = w.window;
    EXPECT_EQ(Action(win, "tbNew").text(), "New");
    // Item 1 is Polish, and item 0 of the speed list is 9600, as the file check below confirms.
    Control<QComboBox>(win, "LanguageCbx").setCurrentIndex(1);
    Control<QComboBox>(win, "BaudRateCbx").setCurrentIndex(0);
    // Item 1 of RadioGroup3 is saved as Type=1.
    Control<TRadioGroup>(win, "RadioGroup3").SetItemIndex(1);
    Control<QLineEdit>(win, "Edit5").setText("127.0.0.2");
    // One click on Button1 writes the file, reloads the settings and recaptions the window, with
    // no restart.
    Control<QPushButton>(win, "Button1").click();

    const std::string file = ejw::ReadFileText(home + "/duDezaro.ini");
    EXPECT_NE(file.find("Language=Polish\n"), std::string::npos) << file;
    EXPECT_NE(file.find("BaudRate=9600\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Type=1\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Ipaddress=127.0.0.2\n"), std::string::npos) << file;
    EXPECT_EQ(Settings().Language, "Polish") << "reloaded";
    EXPECT_EQ(Action(win, "tbNew").text(), "Nowy");
    EXPECT_EQ(Control<QPushButton>(win, "Button1").text(), "Zapisz");
    // After recaptioning, the language list's own items are in Polish as well, and the selection
    // stays on item 1.
    EXPECT_EQ(Control<QComboBox>(win, "LanguageCbx").itemText(0), "Angielski");
    EXPECT_EQ(Control<QComboBox>(win, "LanguageCbx").currentIndex(), 1);
    Grab(win, "mainwindow-set-polish");
}

TEST(MainWindow, TheCardActionsBelongToTheFilesPage) {
    FreshHome("pages");
    TWindow w;
    QWidget& win = w.window;
    auto& pages = Control<QTabWidget>(win, "PageControl1");
    // Collects the visibility of the card actions and the separators, then whether New and Close
    // are enabled, always in this order.
    const auto shown = [&] {
        return std::vector<bool>{Action(win, "tbOpen").isVisible(),
                                 Action(win, "ToolButton3").isVisible(),
                                 Action(win, "ToolButton2").isVisible(),
                                 Action(win, "ToolButton1").isVisible(), // the two separators
                                 Action(win, "ToolButton4").isVisible(),
                                 Action(win, "tbNew").isEnabled(),
                                 Action(win, "tbClose").isEnabled()};
    };
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, true, true, true}));
    pages.setCurrentWidget(&w.window.SystemSet());
    // On System Set the card actions and separators are hidden and New is disabled. Close stays
    // enabled.
    EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false, false, false, true}));
    // tbNew is disabled but not hidden, so it is still visible although shown() reports it as not
    // enabled.
    EXPECT_TRUE(Action(win, "tbNew").isVisible()) << "New stays visible, disabled";
    pages.setCurrentWidget(&w.window.Files());
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, true, true, true}));
}

TEST(MainWindow, EveryCaptionOfTheBuiltPagesFindsItsControl) {
    FreshHome("captions");
    TWindow w;
    // The controls of the pages built so far, as the caption table names them.
    const std::set<std::string_view> built = {
        "tbNew",   "tbOpen",    "ToolButton3", "ToolButton2", "tbClose",     "Filestab",
        "DBGrid2", "TabSheet2", "Label7",      "lbl1",        "LanguageCbx", "GroupBox13",
        "Label8",  "Label15",   "GroupBox14",  "Label24",     "Button1"};
    // Records every built control named by at least one caption row. Comparing with built at the
    // end catches a control that no row names.
    std::set<std::string_view> found;
    for (const TCaption& c : CaptionTable()) {
        // Rows for controls on pages that are not built yet are skipped.
        if (!built.count(c.object)) continue;
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.object));
        const QString name = QString::fromUtf8(c.object.data(), c.object.size());
        QObject* object = w.window.findChild<QObject*>(name);
        // A missing control is fatal for this row, because the column check below would
        // dereference it.
        ASSERT_NE(object, nullptr);
        // A Column row names a field, so the object must be a QTableView whose model knows that
        // field. The reference dynamic_cast throws std::bad_cast if the model is not a
        // TColumnsModel.
        if (c.kind == TCaptionKind::Column) {
            auto* view = qobject_cast<QTableView*>(object);
            ASSERT_NE(view, nullptr);
            const QString field = QString::fromUtf8(c.field.data(), c.field.size());
            EXPECT_GE(dynamic_cast<TColumnsModel&>(*view->model()).ColumnOf(field), 0);
        }
        found.insert(c.object);
    }
    EXPECT_EQ(found, built);
}

TEST(MainWindow, WithoutTheIndexTheCardActionsAreOffAndTheSettingsStillLoad) {
    const std::string home = FreshHome("no-index");
    ejw::WriteFileText(home + "/duDezaro.ini", "[set]\nLanguage=English\nIpaddress=10.9.8.7\n");
    // A plain file named dufile sits where the index folder has to be created, so creating the
    // folder fails.
    ejw::WriteFileText(home + "/dufile", "a file where the folder should be");
    {
        TWindow w;
        w.window.ReportStart();
        // Without the index the card actions are disabled, yet the settings still load into the
        // controls.
        EXPECT_FALSE(Action(w.window, "tbNew").isEnabled());
        EXPECT_FALSE(Action(w.window, "ToolButton3").isEnabled());
        EXPECT_EQ(Control<QLineEdit>(w.window, "Edit5").text(), "10.9.8.7");
        ASSERT_FALSE(w.dialogs.messages.empty());
        // The folder failure is reported among the start-up messages.
        EXPECT_TRUE(w.dialogs.messages[0].contains("Cannot create duFile directory."))
            << w.dialogs.All();
    }
    TSettings saved;
    LoadSettings(saved, home + "/duDezaro.ini");
    // Because the settings loaded despite the index failure, the shutdown at the end of the block
    // writes those values back.
    EXPECT_EQ(saved.Ipaddress, "10.9.8.7") << "shutdown saved the loaded values, not blanks";
    EXPECT_EQ(saved.Language, "English");
}

TEST(MainWindow, TheAddressIsCheckedAsTheLibraryReadsIt) {
    for (const char* good : {"127.0.0.2", "192.168.1.87", "0.0.0.0"})
        EXPECT_TRUE(IsValidDeviceAddress(good)) << good;
    // Each of these must be rejected: too few parts, an empty string, a part over 255, the all-255
    // address, commas, and a leading space.
    for (const char* bad :
         {"127.1", "1.2.3", "", "256.1.1.1", "255.255.255.255", "1,2,3,4", " 1.2.3.4"})
        EXPECT_FALSE(IsValidDeviceAddress(bad)) << bad;

    FreshHome("address");
    TWindow w;
    auto& address = Control<QLineEdit>(w.window, "Edit5");
    address.setText("127.1");
    // CheckAddress returns false and shows exactly one message. It does not change the text.
    EXPECT_FALSE(w.window.SystemSet().CheckAddress());
    ASSERT_EQ(w.dialogs.messages.size(), 1u);
    EXPECT_EQ(w.dialogs.messages[0], "The IP Address is not Valid!");
    EXPECT_EQ(address.text(), "127.1") << "the text stays as typed";

    // Typing: digits and the dot; under a Polish locale its decimal comma
    // stands for the dot; anything else is dropped.
    Control<TRadioGroup>(w.window, "RadioGroup3").SetItemIndex(1);
    // ApplyLinkRule enables the address field only for item 1 of RadioGroup3, so typing into it
    // needs this call first.
    w.window.SystemSet().ApplyLinkRule(); // the address field takes keys under UDP only
    ASSERT_TRUE(address.isEnabled());
    // The default locale is saved and restored afterwards so that the Polish locale does not leak
    // into later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    address.clear();
    // Traced: 1, a dropped, 9, 2, comma becomes a dot, 1, 6, 8, dot, 1, space dropped, dot, 8, x
    // dropped, 7, giving 192.168.1.87.
    QTest::keyClicks(&address, "1a92,168.1 .8x7");
    QLocale::setDefault(before);
    EXPECT_EQ(address.text(), "192.168.1.87");
    // The typed result then passes the same check that rejected 127.1.
    EXPECT_TRUE(w.window.SystemSet().CheckAddress());
}

} // namespace
} // namespace torvaej::ui
