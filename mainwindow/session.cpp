/*
 * Builds and runs TProgramSession. The constructor makes the temp folder, loads the settings and
 * texts, probes the ports, opens the search index with its loader inside the dufile folder, and
 * may load the device library, turning each failure into a sentence in startProblems_ instead of
 * stopping. The Files-page actions go through loader_, which stays null when the index cannot be
 * opened; most then return Failed(cardProblem_). showsFolders_ records whether Open or Add ran
 * since the last New. Free functions turn the settings into what the System Set page shows and
 * back into the file.
 */
#include "mainwindow/session.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "mainwindow/portlist.h"

namespace torvaej {

namespace fs = std::filesystem;

TProgramSession::TProgramSession(TOptions options) {
    std::error_code ec;
    fs::create_directories(ProgramPath("temp"), ec); // a failure shows at the first load
    // The settings, the texts, the ports and the library come whatever else
    // fails: without them a shutdown would save blanks over the user's file.
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        // A settings file that cannot be loaded leaves the defaults, and the problem names the
        // file's path.
        startProblems_.push_back(SettingsPath() + ": " + e.what() + "; the defaults are used");
    }
    if (!Settings().BaudRateProblem.empty())
        startProblems_.push_back("duDezaro.ini: " + Settings().BaudRateProblem);
    if (!Settings().CodePageProblem.empty())
        startProblems_.push_back("duDezaro.ini: " + Settings().CodePageProblem);
    Language().Reload(Settings());
    ports_ = ProbePorts();

    // create_directories runs only when dufile is not already a directory; when both fail the
    // index is never opened.
    if (!fs::is_directory(ProgramPath("dufile"), ec) &&
        !fs::create_directories(ProgramPath("dufile"), ec)) {
        cardProblem_ = "Cannot create duFile directory.";
    } else {
        try {
            index_ = std::make_unique<TEJDatabase>();
            index_->Open();
            startNotices_ = index_->Notices();
            load_ = std::make_unique<TIndexLoad>(*index_, LoadSetupOf(Settings(), Language()));
            // loader_ is set last, so a throw from Open, Notices or TIndexLoad leaves it null and
            // CardActionsEnabled false; the catch also drops the half-built index and load.
            loader_ = &load_->Loader();
        } catch (const std::exception& e) {
            load_.reset();
            index_.reset();
            cardProblem_ = std::string("The search index cannot be opened: ") + e.what();
        }
    }
    // Both card failure paths get the same closing sentence.
    if (!cardProblem_.empty())
        startProblems_.push_back(cardProblem_ +
                                 " Folders cannot be loaded until this is put right.");

    if (options.loadDevice) {
        try {
            device_ = std::make_unique<TLibraryDevice>();
        } catch (const std::exception& e) {
            startProblems_.push_back(std::string(e.what()) +
                                     " Reading from the device is not possible; the card functions "
                                     "still work.");
        }
    }
}

TProgramSession::~TProgramSession() = default;

TResult TProgramSession::New() {
    // Reset's problems come back in the result; a successful or failed New hides the folder list
    // alike.
    if (!loader_) return Failed(cardProblem_);
    TResult result = loader_->Reset();
    showsFolders_ = false;
    return result;
}

TResult TProgramSession::ForgetFolders() {
    if (!loader_) return Failed(cardProblem_);
    return loader_->ForgetFolders();
}

TResult TProgramSession::Open(const std::string& folder) {
    // If New's Reset reported problems, they stay in result.problems, so ok ends false even when
    // the folder registers cleanly.
    TResult result = New();
    if (!loader_) return result;
    loader_->RegisterFolder(folder, &result.problems);
    showsFolders_ = true;
    result.ok = result.problems.empty();
    return result;
}

TResult TProgramSession::Add(const std::string& folder) {
    if (!loader_) return Failed(cardProblem_);
    TResult result;
    loader_->RegisterFolder(folder, &result.problems);
    showsFolders_ = true;
    result.ok = result.problems.empty();
    return result;
}

std::vector<TDirectoryRow> TProgramSession::Folders() {
    // Empty before any Open or Add and again after New, even while folders are registered.
    if (!loader_ || !showsFolders_) return {};
    return loader_->Directories();
}

TResult TProgramSession::LoadNothing() {
    if (!loader_) return Failed(cardProblem_);
    const TLoadSummary summary = loader_->Load({});
    TResult result;
    result.ok = summary.ok;
    result.message = summary.message;
    result.problems = summary.problems;
    return result;
}

std::unique_ptr<TLoadRun> TProgramSession::StartLoad(std::vector<TDirectoryRow> selected) const {
    // Checks the index, not the loader, and hands the run only the index's path.
    if (!index_) return nullptr;
    // Fixed when the load starts: a language switch meanwhile changes nothing half way.
    return std::make_unique<TLoadRun>(index_->Path(), LoadSetupOf(Settings(), Language()),
                                      std::move(selected));
}

TResult TProgramSession::Shutdown(const TShownSettings& shown) {
    TResult result;
    // The settings are saved even with no loader or a failed reset; ok is true only when neither
    // step added a problem.
    if (loader_) result = loader_->Reset();
    try {
        SaveShownSettings(shown);
    } catch (const std::exception& e) {
        result.problems.push_back(SettingsPath() +
                                  ": the settings could not be saved: " + e.what());
    }
    result.ok = result.problems.empty();
    return result;
}

TSettingsView SettingsViewOf(const TSettings& s, const std::vector<std::string>& probed) {
    TSettingsView view;
    view.languageItem = s.IsPolish ? 1 : 0;
    view.machineItem = s.MachineType;
    // Type 0 stays 0 (COM), any other value shows as 1 (UDP).
    view.type = s.Type == 0 ? 0 : 1;
    view.ports = probed;
    if (!s.CommName.empty()) {
        auto found = std::find(view.ports.begin(), view.ports.end(), s.CommName);
        // A saved port the probe missed is appended and chosen: probed {"/dev/ttyS0"} with saved
        // "/dev/pts/3" gives portItem 1; an empty saved port leaves -1.
        if (found == view.ports.end()) found = view.ports.insert(view.ports.end(), s.CommName);
        view.portItem = static_cast<int>(found - view.ports.begin());
    }
    // A saved 115200 picks item 1; a damaged rate or one like 19200 leaves -1, so no speed is
    // chosen.
    if (s.BaudRateProblem.empty()) {
        const auto found =
            std::find(view.baudRates.begin(), view.baudRates.end(), std::to_string(s.BaudRate));
        if (found != view.baudRates.end())
            view.baudRateItem = static_cast<int>(found - view.baudRates.begin());
    }
    view.address = s.Ipaddress;
    view.onLine = s.OnLine;
    return view;
}

std::string SavedLanguage(int item, const std::string& itemText) {
    // Any character besides space or tab keeps the text; otherwise item 0 gives "English" and any
    // other item "Polish".
    if (itemText.find_first_not_of(" \t") != std::string::npos) return itemText;
    return item == 0 ? "English" : "Polish";
}

void SaveShownSettings(const TShownSettings& shown, const std::string& path) {
    SaveSettings(shown.language, shown.commName, shown.baudRate, shown.onLine, shown.type,
                 shown.address, shown.machineName, Settings().CodePage, path);
}

} // namespace torvaej
