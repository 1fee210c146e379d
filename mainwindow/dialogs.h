#pragma once
// Every modal window the program opens for an answer goes through here:
// message boxes, the Yes/No question, the folder chooser, the save-as name
// and the printer dialog. The program uses the Qt ones; tests answer in
// advance, so none of them ever waits for a person.

#include <QString>
#include <functional>
#include <optional>

class QPrinter;
class QWidget;

namespace torvaej {

// The folder chooser's texts (language keys s285, s279, s287, s286, s288, s289).
struct TFolderChooserTexts {
    QString caption = "Select a Folder", prompt = "Folder Name", ok = "OK", cancel = "Cancel",
            folders = "Folders", drives = "Drives";
};

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A message box captioned "TORVAEJ" with an OK button.
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // Yes or No; true for Yes.
    virtual bool Question(QWidget* parent, const QString& text) = 0;
    // A folder, or nothing when the chooser was cancelled.
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const TFolderChooserTexts& texts,
                                                const QString& start) = 0;
    // A file name to save text to, or nothing when cancelled.
    virtual std::optional<QString> SaveFileName(QWidget* parent, const QString& filter,
                                                const QString& defaultSuffix) = 0;
    // The printer dialog; false when cancelled.
    virtual bool SetUpPrinter(QWidget* parent, QPrinter& printer) = 0;
};

// The Qt dialogs a person answers.
class TQtDialogs : public TDialogs {
public:
    void Message(QWidget* parent, const QString& text) override;
    bool Question(QWidget* parent, const QString& text) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const TFolderChooserTexts& texts,
                                        const QString& start) override;
    std::optional<QString> SaveFileName(QWidget* parent, const QString& filter,
                                        const QString& defaultSuffix) override;
    bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
};

// The caption of every message box.
inline const char* const kMessageCaption = "TORVAEJ";

// Runs what a button or menu item does; an error it did not expect is shown
// in a message, never thrown out of the window's event loop.
void Guarded(TDialogs& dialogs, QWidget* parent, const std::function<void()>& action);

} // namespace torvaej
