#pragma once
// What the window tests share: dialogs answered in advance, a program
// folder of the test's own, and pictures of the windows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPrinter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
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

// The window with the sample card loaded, in English, in a program folder
// of the test's own.
struct TLoadedWindow {
    explicit TLoadedWindow(const std::string& name) : home(Home(name)), w() {
        w.window.Files().OpenFolder(QString(TORVAEJ_SAMPLE_CARD));
        w.window.Files().Grid().selectAll();
        w.window.Files().Load();
        EXPECT_TRUE(w.dialogs.messages.empty()) << w.dialogs.All();
    }
    static std::string Home(const std::string& name) {
        const std::string home = FreshHome(name);
        std::FILE* ini = std::fopen((home + "/duDezaro.ini").c_str(), "w");
        std::fputs("[set]\nLanguage=English\n", ini);
        std::fclose(ini);
        return home;
    }
    std::string home;
    TWindow w;
};

// What torvaej-cli prints for args, run on the program folder home (its
// standard output only).
inline std::string Cli(const std::string& home, const std::string& args) {
    const std::string command =
        ExecutableFolder() + "/torvaej-cli --home '" + home + "' " + args + " 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Runs check on the modal window the next action opens, then closes it; a
// window that never opens fails the test instead of the test hanging.
template <class Window> class TModalWatch {
public:
    explicit TModalWatch(std::function<void(Window&)> check) : check_(std::move(check)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* window = dynamic_cast<Window*>(QApplication::activeModalWidget())) {
                timer_.stop();
                seen_ = true;
                check_(*window);
                window->reject();
            }
        });
        timer_.start();
    }
    ~TModalWatch() { EXPECT_TRUE(seen_) << "the window did not open"; }

private:
    std::function<void(Window&)> check_;
    QTimer timer_;
    bool seen_ = false;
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
