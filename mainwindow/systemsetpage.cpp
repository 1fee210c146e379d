/*
 * Builds the System Set page: language, machine type, a COM or UDP choice with its port and speed
 * group or its address group, and a Set button. ShowSettings fills the controls from the loaded
 * settings through SettingsViewOf, Shown reads them back as TShownSettings, and Set saves them,
 * reloads the settings and the texts, then calls OnSet. An event filter on the address field lets
 * only digits and a dot be typed, and checks the address when the focus leaves the field.
 */
#include "mainwindow/systemsetpage.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "ejrecords/language.h"
#include "ejrecords/settings.h"
#include "mainwindow/controls.h"
#include "mainwindow/device.h"
#include "mainwindow/dialogs.h"

namespace torvaej {

TSystemSetPage::TSystemSetPage(TPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("TabSheet2");
    language_ = DropDown("LanguageCbx", {"English", "Polish"}, this);
    machineType_ =
        DropDown("cbb_MachineType", {"TORVA Fenix", "TORVA Fenix LUX", "Torva Ibis EJ"}, this);
    linkType_ = new TRadioGroup("RadioGroup3", {"COM", "UDP"}, 2, this);
    linkType_->setAccessibleName("COM / UDP");

    comGroup_ = new QGroupBox("Com Set", this);
    comGroup_->setObjectName("GroupBox13");
    port_ = DropDown("CommPortCbx", {}, comGroup_);
    port_->setMinimumWidth(180);
    baudRate_ = DropDown("BaudRateCbx", {}, comGroup_);
    auto* comLayout = new QFormLayout(comGroup_);
    comLayout->addRow(LabelFor("Label8", "Com Port", port_, comGroup_), port_);
    comLayout->addRow(LabelFor("Label15", "BaudRate", baudRate_, comGroup_), baudRate_);

    ethernetGroup_ = new QGroupBox("Ethernet Set", this);
    ethernetGroup_->setObjectName("GroupBox14");
    address_ = new QLineEdit(ethernetGroup_);
    address_->setObjectName("Edit5");
    address_->setMaxLength(15);
    // The page itself filters the field's events; see eventFilter below.
    address_->installEventFilter(this);
    auto* ethernetLayout = new QFormLayout(ethernetGroup_);
    ethernetLayout->addRow(LabelFor("Label24", "IP ADDRESS:", address_, ethernetGroup_), address_);

    onLine_ = new QCheckBox("On Line", this);
    onLine_->setObjectName("OnLineChk");
    onLine_->setVisible(false); // kept in the settings, never shown
    set_ = new QPushButton("Set", this);
    set_->setObjectName("Button1");
    set_->setAccessibleName("Set");

    auto* grid = new QGridLayout;
    grid->addWidget(LabelFor("Label7", "Language", language_, this), 0, 0);
    grid->addWidget(language_, 0, 1);
    grid->addWidget(LabelFor("lbl1", "MachineType", machineType_, this), 1, 0);
    grid->addWidget(machineType_, 1, 1);
    grid->addWidget(linkType_, 2, 0, 1, 2);
    grid->addWidget(comGroup_, 3, 0, 1, 2);
    grid->addWidget(ethernetGroup_, 4, 0, 1, 2);
    grid->addWidget(set_, 5, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();

    // A click on the link type enables the matching group at once.
    connect(linkType_, &TRadioGroup::Clicked, this, [this] { ApplyLinkRule(); });
    connect(set_, &QPushButton::clicked, this,
            [this] { Guarded(context_.dialogs, this, [this] { Set(); }); });
}

void TSystemSetPage::ShowSettings() {
    const TSettingsView view = SettingsViewOf(Settings(), context_.session.Ports());
    language_->setCurrentIndex(view.languageItem);
    linkType_->SetItemIndex(view.type);
    address_->setText(QString::fromStdString(view.address));
    // Both lists are cleared before refilling, so repeated calls do not pile up items; an index of
    // -1 leaves nothing chosen.
    port_->clear();
    for (const std::string& p : view.ports)
        port_->addItem(QString::fromStdString(p));
    port_->setCurrentIndex(view.portItem);
    machineType_->setCurrentIndex(view.machineItem);
    baudRate_->clear();
    for (const std::string& rate : view.baudRates)
        baudRate_->addItem(QString::fromStdString(rate));
    baudRate_->setCurrentIndex(view.baudRateItem);
    onLine_->setChecked(view.onLine);
    // Last, so the groups follow the link type just set.
    ApplyLinkRule();
}

TShownSettings TSystemSetPage::Shown() const {
    TShownSettings shown;
    shown.language =
        SavedLanguage(language_->currentIndex(), language_->currentText().toStdString());
    shown.commName = port_->currentText().toStdString();
    // With no speed chosen an empty string is saved, not the box's text; an unchosen port gives
    // empty text too.
    shown.baudRate = baudRate_->currentIndex() < 0 ? "" : baudRate_->currentText().toStdString();
    shown.address = address_->text().toStdString();
    shown.machineName = machineType_->currentText().toStdString();
    shown.type = std::max(linkType_->ItemIndex(), 0);
    shown.onLine = onLine_->isChecked();
    return shown;
}

void TSystemSetPage::ApplyLinkRule() {
    // Any index other than 1, -1 included, counts as COM.
    const bool com = linkType_->ItemIndex() != 1;
    comGroup_->setEnabled(com);
    ethernetGroup_->setEnabled(!com);
}

void TSystemSetPage::Set() {
    // If saving or reloading throws, the message is shown and the texts and OnSet are left alone;
    // the controls keep what was typed.
    try {
        SaveShownSettings(Shown());
        LoadSettings();
    } catch (const std::exception& e) {
        context_.dialogs.Message(this, QString::fromStdString(e.what()));
        return;
    }
    // After LoadSettings, so the texts follow the language just saved.
    Language().Reload(Settings());
    if (OnSet) OnSet();
}

void TSystemSetPage::SelectLanguageItem() {
    // Item 0 when the settings' language is the English file by UsesEnglishFile, item 1 otherwise.
    language_->setCurrentIndex(UsesEnglishFile(Settings().Language) ? 0 : 1);
}

bool TSystemSetPage::CheckAddress() {
    if (IsValidDeviceAddress(address_->text().toStdString())) return true;
    context_.dialogs.Message(this, "The IP Address is not Valid!");
    // The focus goes back to the field so the address can be corrected.
    address_->setFocus();
    return false;
}

bool TSystemSetPage::eventFilter(QObject* watched, QEvent* event) {
    // Events of any other object go to the base filter unchanged.
    if (watched != address_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Digits, the dot (always, whatever the locale), and editing keys.
        if (text.size() == 1 && text[0].isPrint()) {
            const QChar c = text[0];
            if (c.isDigit() || c == '.') return false;
            // The locale's decimal separator (a comma in Polish) stands for the dot.
            if (c == QLocale().decimalPoint().front()) {
                address_->insert(".");
                return true;
            }
            return true; // dropped
        }
        // Keys with no single printable character, such as Backspace or the arrows, reach the
        // field.
        return false;
    }
    if (event->type() == QEvent::FocusOut && address_->isEnabled() && isVisible()) {
        // Leaving the field, not the window: another window or a menu taking
        // the focus is no reason to complain.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The result is not used: the focus still leaves, CheckAddress only shows the message and
        // asks for the focus back.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) CheckAddress();
    }
    // Every other event of the address field passes on to it.
    return false;
}

} // namespace torvaej
