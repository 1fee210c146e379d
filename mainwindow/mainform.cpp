/*
 * The main window builds a toolbar, four pages in a tab widget and a row of status-bar panels. The
 * toolbar actions run Files page methods through Guarded, so their errors become message boxes.
 * The card actions are enabled only when the session allows them, and they are shown only while
 * the Files page is current. A close during a load cancels it and waits for OnLoaded before
 * closing. Shutdown runs once, from closeEvent or the destructor, and hands the System Set page's
 * shown settings to the session.
 */
#include "mainwindow/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <cstdio>

#include "ejrecords/language.h"
#include "mainwindow/applycaptions.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/filespage.h"
#include "mainwindow/reportpage.h"
#include "mainwindow/salepage.h"
#include "mainwindow/session.h"
#include "mainwindow/sharedstate.h"
#include "mainwindow/systemsetpage.h"

namespace torvaej {

TMainfrm::TMainfrm(TPageContext& context, QWidget* parent)
    : QMainWindow(parent), context_(context) {
    setObjectName("Mainfrm");
    setWindowTitle("TorvaEJ"); // always, whatever the language
    resize(937, 558);

    auto* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("ToolBar1");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const auto action = [&](const char* name, const char* text, QStyle::StandardPixmap icon) {
        QAction* a = toolbar->addAction(style()->standardIcon(icon), text);
        a->setObjectName(name);
        return a;
    };
    new_ = action("tbNew", "New", QStyle::SP_FileIcon);
    open_ = action("tbOpen", "Open", QStyle::SP_DirOpenIcon);
    separator1_ = toolbar->addSeparator();
    separator1_->setObjectName("ToolButton1");
    load_ = action("ToolButton3", "Load", QStyle::SP_ArrowDown);
    add_ = action("ToolButton2", "Add", QStyle::SP_FileDialogNewFolder);
    separator2_ = toolbar->addSeparator();
    separator2_->setObjectName("ToolButton4");
    close_ = action("tbClose", "Close", QStyle::SP_DialogCloseButton);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    pages_->setTabPosition(QTabWidget::South);
    files_ = new TFilesPage(context, pages_);
    sale_ = new TSaleReceiptPage(context, pages_);
    report_ = new TReportPage(context, pages_);
    systemSet_ = new TSystemSetPage(context, pages_);
    // The pages in their order; those still to come are simply absent.
    pages_->addTab(files_, "Files");
    pages_->addTab(sale_, "Sale Receipt");
    pages_->addTab(report_, "Report");
    pages_->addTab(systemSet_, "System Set");
    setCentralWidget(pages_);

    QStatusBar* status = statusBar();
    status->setObjectName("stat1");
    // Panels 0 and 1 are the wide, centred ones that OnHistoryDone clears below; the others are 50
    // pixels wide.
    for (size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new QLabel(status);
        panels_[i]->setObjectName(QString("stat1_%1").arg(i));
        panels_[i]->setFixedWidth(i < 2 ? 250 : 50);
        panels_[i]->setAlignment(i < 2 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        status->addWidget(panels_[i]);
    }

    // Wraps a Files page method so that an exception thrown from it becomes a message box instead
    // of escaping the event loop.
    const auto guarded = [this](void (TFilesPage::*action)()) {
        return [this, action] { Guarded(context_.dialogs, this, [&] { (files_->*action)(); }); };
    };
    // New and Open leave the other pages as empty as the index.
    const auto reset = [this](void (TFilesPage::*action)()) {
        return [this, action] {
            Guarded(context_.dialogs, this, [&] {
                (files_->*action)();
                // These clears run only when the Files action did not throw, since Guarded skips
                // the rest of the lambda on an exception.
                sale_->Clear();
                report_->Clear();
                pages_->setCurrentWidget(files_);
            });
        };
    };
    connect(new_, &QAction::triggered, this, reset(&TFilesPage::New));
    connect(open_, &QAction::triggered, this, reset(&TFilesPage::Open));
    connect(add_, &QAction::triggered, this, guarded(&TFilesPage::Add));
    connect(load_, &QAction::triggered, this, guarded(&TFilesPage::Load));
    // Close goes through closeEvent, so a running load is cancelled before the window goes.
    connect(close_, &QAction::triggered, this, &QWidget::close);
    connect(pages_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    systemSet_->OnSet = [this] { ApplyTexts(); };
    files_->OnLoaded = [this](const TLoadSummary&) {
        // closeAfterLoad_ is set only by closeEvent while a load is running.
        if (closeAfterLoad_) {
            // Closed during the load: the shutdown waited for it.
            QTimer::singleShot(0, this, &QWidget::close);
            return;
        }
        // The documents are what a person looks at next.
        pages_->setCurrentWidget(report_);
        PageChanged();
    };
    sale_->OnHistoryDone = [this] {
        panels_[0]->clear();
        panels_[1]->clear();
    };

    // When the card actions are disabled, each one gets the session's reason as its tooltip, so a
    // person can see why.
    const bool cards = context_.session.CardActionsEnabled();
    for (QAction* a : {new_, open_, load_, add_})
        a->setEnabled(cards);
    if (!cards) {
        const QString why = QString::fromStdString(context_.session.CardActionsProblem());
        for (QAction* a : {new_, open_, load_, add_})
            a->setToolTip(why);
    }
    // The Files page is made current before PageChanged runs, so the card actions start out
    // visible.
    pages_->setCurrentWidget(files_);
    systemSet_->ShowSettings();
    files_->Refresh();
    PageChanged();
}

TMainfrm::~TMainfrm() {
    Shutdown();
}

void TMainfrm::ApplyTexts() {
    ApplyCaptions(*this, Language());
    // The tables are called by their page's name, in the language shown.
    files_->Grid().setAccessibleName(pages_->tabText(pages_->indexOf(files_)));
    SharedState().LanguageFile = Language().FileName();
    systemSet_->SelectLanguageItem();
}

void TMainfrm::ReportStart() {
    for (const std::string& notice : context_.session.StartNotices())
        context_.dialogs.Message(this, QString::fromStdString(notice));
    for (const std::string& problem : context_.session.StartProblems())
        context_.dialogs.Message(this, QString::fromStdString(problem));
}

void TMainfrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Captions, the link rule and centring run on the first show only; a window shown again keeps
    // its texts and place.
    if (shown_) return;
    shown_ = true;
    ApplyTexts();
    systemSet_->ApplyLinkRule();
    // With an available area of 1920×1040 at 0,0, the area's centre is 959,519 and the 937×558
    // rect's centre is 468,278, so the window moves to 491,241.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TMainfrm::PageChanged() {
    // The card actions belong to the Files page.
    const bool files = pages_->currentWidget() == files_;
    const bool cards = context_.session.CardActionsEnabled();
    // New is left out of this list, so it stays visible on every page and is only disabled away
    // from Files.
    for (QAction* a : {open_, load_, add_, separator1_, separator2_})
        a->setVisible(files);
    for (QAction* a : {open_, load_, add_})
        a->setEnabled(files && cards);
    new_->setEnabled(files && cards);
}

void TMainfrm::closeEvent(QCloseEvent* event) {
    if (files_->Loading()) {
        // The load is asked to stop; the window closes once it has.
        closeAfterLoad_ = true;
        files_->CancelLoad();
        // Ignoring the event keeps the window open; OnLoaded closes it again once the load has
        // ended.
        event->ignore();
        return;
    }
    Shutdown();
    event->accept();
}

void TMainfrm::Shutdown() {
    // The flag makes a second call, such as the destructor's after closeEvent, do nothing, so the
    // session is shut down only once.
    if (shutDown_) return;
    shutDown_ = true;
    const TResult result = context_.session.Shutdown(systemSet_->Shown());
    // The window is going: what failed goes to the log the program was started with.
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "TorvaEJ: %s\n", problem.c_str());
}

} // namespace torvaej
