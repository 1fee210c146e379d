#pragma once
// What the window tests share: dialogs answered in advance, a program
// folder of the test's own, and pictures of the windows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPrinter>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ejrecords/programfolder.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/filespage.h"
#include "mainwindow/program.h"

namespace torvaej::ui {

// Answers every dialog from what the test put in beforehand; a dialog the
// test did not expect fails the test and is cancelled, never left waiting.
class TScriptedDialogs : public TDialogs {
public:
    std::vector<QString> messages;
    std::deque<bool> answers;
    std::deque<std::optional<QString>> folders, saveNames;
    std::deque<std::function<bool(QPrinter&)>> printers;
    TFolderChooserTexts chooserTexts;
    QString chooserStart;

    void Message(QWidget*, const QString& text) override { messages.push_back(text); }
    bool Question(QWidget*, const QString& text) override {
        if (answers.empty()) {
            ADD_FAILURE() << "an unexpected question: " << text.toStdString();
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> ChooseFolder(QWidget*, const TFolderChooserTexts& texts,
                                        const QString& start) override {
        chooserTexts = texts;
        chooserStart = start;
        return Next(folders, "folder chooser");
    }
    std::optional<QString> SaveFileName(QWidget*, const QString&, const QString&) override {
        return Next(saveNames, "save-as dialog");
    }
    bool SetUpPrinter(QWidget*, QPrinter& printer) override {
        if (printers.empty()) {
            ADD_FAILURE() << "an unexpected printer dialog";
            return false;
        }
        auto answer = std::move(printers.front());
        printers.pop_front();
        return answer(printer);
    }
    // The messages joined, for failure output.
    std::string All() const {
        std::string all;
        for (const QString& m : messages)
            all += m.toStdString() + "\n";
        return all;
    }

private:
    static std::optional<QString> Next(std::deque<std::optional<QString>>& queue,
                                       const char* what) {
        if (queue.empty()) {
            ADD_FAILURE() << "an unexpected " << what;
            return std::nullopt;
        }
        std::optional<QString> answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

// A program folder of the test's own under the process's, with the
// language files the build puts beside the programs.
inline std::string FreshHome(const std::string& name) {
    static const std::string base = ProgramFolder();
    const std::string home = base + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::create_directories(home);
    for (const char* file : {"EnglishLanguage.ini", "PolishLanguage.ini"})
        std::filesystem::copy_file(ExecutableFolder() + "/" + file, home + "/" + file);
    setenv("TORVAEJ_HOME", home.c_str(), 1);
    return home;
}

// The window and everything it works with, as the program builds them.
// The device library is left out unless asked for: its sockets take the
// device's UDP port, which other test programs use at the same time.
struct TWindow {
    explicit TWindow(TProgramSession::TOptions options = {.loadDevice = false})
        : program(dialogs, options) {
        window.show();
        QApplication::processEvents();
    }
    TScriptedDialogs dialogs;
    TProgram program;
    TProgramSession& session = program.session;
    TProgressfrm& progress = program.progress;
    TMainfrm& window = program.window;
};

// Saves a picture of the widget under the build's screens folder, to be
// looked at.
inline void Grab(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    const QString folder = TORVAEJ_SCREENS;
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

} // namespace torvaej::ui
