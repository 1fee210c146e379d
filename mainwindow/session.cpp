#include "mainwindow/session.h"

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
        startProblems_.push_back(SettingsPath() + ": " + e.what() + "; the defaults are used");
    }
    if (!Settings().BaudRateProblem.empty())
        startProblems_.push_back("duDezaro.ini: " + Settings().BaudRateProblem);
    if (!Settings().CodePageProblem.empty())
        startProblems_.push_back("duDezaro.ini: " + Settings().CodePageProblem);
    Language().Reload(Settings());
    ports_ = ProbePorts();

    if (!fs::is_directory(ProgramPath("dufile"), ec) &&
        !fs::create_directories(ProgramPath("dufile"), ec)) {
        cardProblem_ = "Cannot create duFile directory.";
    } else {
        try {
            index_ = std::make_unique<TEJDatabase>();
            index_->Open();
            startNotices_ = index_->Notices();
            load_ = std::make_unique<TIndexLoad>(*index_, LoadSetupOf(Settings(), Language()));
            loader_ = &load_->Loader();
        } catch (const std::exception& e) {
            load_.reset();
            index_.reset();
            cardProblem_ = std::string("The search index cannot be opened: ") + e.what();
        }
    }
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
    if (!loader_) return Failed(cardProblem_);
    TResult result = loader_->Reset();
    showsFileList_ = true;
    return result;
}

TResult TProgramSession::ForgetFolders() {
    if (!loader_) return Failed(cardProblem_);
    return loader_->ForgetFolders();
}

TResult TProgramSession::Open(const std::string& folder) {
    TResult result = New();
    if (!loader_) return result;
    loader_->RegisterFolder(folder);
    showsFileList_ = false;
    result.ok = result.problems.empty();
    return result;
}

TResult TProgramSession::Add(const std::string& folder) {
    if (!loader_) return Failed(cardProblem_);
    loader_->RegisterFolder(folder);
    showsFileList_ = false;
    TResult result;
    result.ok = true;
    return result;
}

std::vector<TDirectoryRow> TProgramSession::Folders() {
    if (!loader_ || showsFileList_) return {};
    return loader_->Directories();
}

std::unique_ptr<TLoadRun> TProgramSession::StartLoad(std::vector<TDirectoryRow> selected) const {
    if (!index_) return nullptr;
    // Fixed when the load starts: a language switch meanwhile changes nothing half way.
    return std::make_unique<TLoadRun>(index_->Path(), LoadSetupOf(Settings(), Language()),
                                      std::move(selected));
}

TResult TProgramSession::Shutdown(const TShownSettings& shown) {
    TResult result;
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

void SaveShownSettings(const TShownSettings& shown, const std::string& path) {
    SaveSettings(shown.language, shown.commName, shown.baudRate, shown.onLine, shown.type,
                 shown.address, shown.machineName, Settings().CodePage, path);
}

} // namespace torvaej
