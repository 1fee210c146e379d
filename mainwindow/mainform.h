#pragma once
// The main window: the toolbar, the pages as tabs along the bottom, the
// status bar; start-up shows what could not be had, shutdown empties the
// index and saves the settings.

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <array>

#include "mainwindow/pagecontext.h"

namespace torvaej {

class TFilesPage;
class TReportPage;
class TSaleReceiptPage;
class TSystemSetPage;

class TMainfrm : public QMainWindow {
public:
    TMainfrm(TPageContext& context, QWidget* parent = nullptr);
    ~TMainfrm() override;

    // The language's texts onto every control (first show and "Set").
    void ApplyTexts();
    // Shows what start-up could not do, once.
    void ReportStart();

    TFilesPage& Files() { return *files_; }
    TSaleReceiptPage& Sale() { return *sale_; }
    TReportPage& Report() { return *report_; }
    TSystemSetPage& SystemSet() { return *systemSet_; }
    QTabWidget& Pages() { return *pages_; }
    QLabel& StatusPanel(int i) { return *panels_.at(static_cast<size_t>(i)); }
    // Whether shutdown ran (the tables emptied and the settings saved).
    bool ShutDown() const { return shutDown_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PageChanged();
    void Shutdown();

    TPageContext& context_;
    QTabWidget* pages_;
    TFilesPage* files_;
    TSaleReceiptPage* sale_;
    TReportPage* report_;
    TSystemSetPage* systemSet_;
    QAction *new_, *open_, *load_, *add_, *close_, *separator1_, *separator2_;
    std::array<QLabel*, 3> panels_{};
    bool shown_ = false, shutDown_ = false, closeAfterLoad_ = false;
};

} // namespace torvaej
