/*
 * Implements the dialogs with Qt's modal windows. Each one opens, waits in exec() and turns the
 * answer into a bool or an optional path. Guarded turns any std::exception thrown by an action
 * into a message box, so the error never leaves the event loop.
 */
#include "mainwindow/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace torvaej {

// Only std::exception and its subclasses are caught and shown; the text is decoded as local 8-bit.
void Guarded(TDialogs& dialogs, QWidget* parent, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        dialogs.Message(parent, QString::fromLocal8Bit(e.what()));
    }
}

void TQtDialogs::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kMessageCaption, text, QMessageBox::Ok);
}

bool TQtDialogs::Question(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kMessageCaption, text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::ChooseFolder(QWidget* parent, const TFolderChooserTexts& texts,
                                                const QString& start) {
    // Qt's own chooser: its labels can carry the language's texts.
    QFileDialog dialog(parent, texts.caption, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::FileName, texts.prompt);
    dialog.setLabelText(QFileDialog::Accept, texts.ok);
    dialog.setLabelText(QFileDialog::Reject, texts.cancel);
    dialog.setLabelText(QFileDialog::LookIn, texts.folders);
    dialog.setLabelText(QFileDialog::FileType, texts.drives);
    // A cancelled dialog and an accepted one with nothing selected both answer nothing; otherwise
    // the first selected path is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

std::optional<QString> TQtDialogs::SaveFileName(QWidget* parent, const QString& filter,
                                                const QString& defaultSuffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    // The suffix is appended when the typed name has none, so "report" becomes "report.txt" when
    // the suffix is "txt".
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

bool TQtDialogs::SetUpPrinter(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    // The dialog writes the chosen settings into printer itself; only whether it was accepted is
    // returned.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace torvaej
