#pragma once
// What the program holds while it runs, below its window: the search index,
// the device library, the settings, the texts and the port list, and the
// work of the Files page. The window and its tests build one; a start-up
// that cannot have a piece says so in plain words and goes on without it.

#include <memory>
#include <string>
#include <vector>

#include "ejdb/cardload.h"
#include "ejdb/database.h"
#include "ejrecords/result.h"
#include "ejrecords/settings.h"
#include "mainwindow/device.h"
#include "mainwindow/loadrun.h"

namespace torvaej {

// The seven settings as the System Set page's controls hold them.
struct TShownSettings {
    std::string language, commName, baudRate, address, machineName;
    int32_t type = 0;
    bool onLine = false;
};

// What the System Set page shows for the settings: the port list with the
// saved port in it even where the probe did not find it (a pseudo-terminal,
// a by-id path), so a shutdown saves it again instead of a blank; no speed
// chosen where the file's is damaged or not one of the list's.
struct TSettingsView {
    int languageItem = 1; // 0 English, 1 Polish
    int machineItem = 0;
    int type = 0;
    std::vector<std::string> ports;
    int portItem = -1;
    std::vector<std::string> baudRates{"9600", "115200"};
    int baudRateItem = -1;
    std::string address;
    bool onLine = false;
};
TSettingsView SettingsViewOf(const TSettings& settings, const std::vector<std::string>& probed);

// The language a save writes: the chosen item's text as the language file
// gives it, or the built-in name when the file left the item blank (a
// blank would pick Polish at the next start, whatever was chosen).
std::string SavedLanguage(int item, const std::string& itemText);

class TProgramSession {
public:
    struct TOptions {
        bool loadDevice = true; // load the device library (tests of the card pages may skip it)
    };
    explicit TProgramSession(TOptions options);
    TProgramSession() : TProgramSession(TOptions{}) {}
    ~TProgramSession();
    TProgramSession(const TProgramSession&) = delete;
    TProgramSession& operator=(const TProgramSession&) = delete;

    // What start-up could not do, one plain sentence each; the window shows them once.
    const std::vector<std::string>& StartProblems() const { return startProblems_; }
    // What start-up did that a person should know (an index of an earlier form emptied).
    const std::vector<std::string>& StartNotices() const { return startNotices_; }
    // The card actions need the index and the dufile folder.
    bool CardActionsEnabled() const { return loader_ != nullptr; }
    const std::string& CardActionsProblem() const { return cardProblem_; }
    // Null when the index could not be opened.
    TEJDatabase* Index() { return index_.get(); }
    // Null when the device library could not be loaded.
    TDevice* Device() { return device_.get(); }
    // The port list, probed once at start-up.
    const std::vector<std::string>& Ports() const { return ports_; }

    // ---- The Files page
    // "New": empties every table; each failed step is a labelled problem.
    TResult New();
    // "Open" before its folder chooser: empties the folder table.
    TResult ForgetFolders();
    // "Open" once a folder was chosen: empties every table, then registers
    // the folder and its direct sub-folders that hold INDEX.HEX.
    TResult Open(const std::string& folder);
    // "Add": registers without removing anything.
    TResult Add(const std::string& folder);
    // The registered folders once "Open" or "Add" ran; nothing before (at
    // start-up) and after "New" (the grid then shows the empty file list).
    std::vector<TDirectoryRow> Folders();
    bool ShowsFolders() const { return showsFolders_; }
    // Starts a load of the selected folders on a worker thread.
    std::unique_ptr<TLoadRun> StartLoad(std::vector<TDirectoryRow> selected) const;
    // "Load" with nothing selected: empties the data tables, nothing else.
    TResult LoadNothing();

    // Shutdown: empties every table (no loaded data outlives the run) and
    // saves the settings the controls show.
    TResult Shutdown(const TShownSettings& shown);

private:
    std::vector<std::string> startProblems_, startNotices_;
    std::string cardProblem_;
    std::unique_ptr<TEJDatabase> index_;
    std::unique_ptr<TIndexLoad> load_; // the window's own writer and loader
    TCardLoader* loader_ = nullptr;    // load_'s, when the card actions work
    std::unique_ptr<TLibraryDevice> device_;
    std::vector<std::string> ports_;
    bool showsFolders_ = false;
};

// Saves the settings as the controls show them (the code page is not on the
// page: it stays as loaded).
void SaveShownSettings(const TShownSettings& shown, const std::string& path = SettingsPath());

} // namespace torvaej
