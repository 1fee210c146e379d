#pragma once
// The "System Set" page: language, machine type, serial line or UDP, the
// port and its speed, the register's address; "Set" saves them.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "mainwindow/pagecontext.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/session.h"

namespace torvaej {

class TSystemSetPage : public QWidget {
public:
    TSystemSetPage(TPageContext& context, QWidget* parent = nullptr);

    // The in-memory settings onto the controls (start-up).
    void ShowSettings();
    // The settings as the controls hold them, for saving.
    TShownSettings Shown() const;
    // COM enables the port group, UDP the address group.
    void ApplyLinkRule();
    // "Set": saves, reloads and lets the window re-caption itself.
    void Set();
    // The address check on leaving the field; false after saying so.
    bool CheckAddress();
    // After captions: the language box's items follow the file in use.
    void SelectLanguageItem();

    // Run after "Set" saved and reloaded: the window applies the texts.
    std::function<void()> OnSet;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TPageContext& context_;
    QComboBox* language_;
    QComboBox* machineType_;
    TRadioGroup* linkType_;
    QGroupBox* comGroup_;
    QComboBox* port_;
    QComboBox* baudRate_;
    QGroupBox* ethernetGroup_;
    QLineEdit* address_;
    QCheckBox* onLine_;
    QPushButton* set_;
};

} // namespace torvaej
