#include "mainwindow/loadrun.h"

#include <QString>

#include "ejdb/database.h"

namespace torvaej {

TLoadRun::TLoadRun(std::string indexPath, TLoadSetup setup, std::vector<TDirectoryRow> selected)
    : thread_([this, path = std::move(indexPath), setup = std::move(setup),
               selected = std::move(selected)] { Run(path, setup, selected); }) {}

TLoadRun::~TLoadRun() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

TLoadSummary TLoadRun::Summary() const {
    const std::lock_guard lock(mutex_);
    return summary_;
}

void TLoadRun::Run(const std::string& indexPath, const TLoadSetup& setup,
                   const std::vector<TDirectoryRow>& selected) {
    TLoadSummary summary;
    try {
        // A connection of this thread's own: a connection serves the thread that made it.
        static std::atomic<int> runs{0};
        TEJDatabase index(indexPath, QString("load-run-%1").arg(++runs));
        index.Open();
        TIndexLoad load(index, setup);
        summary = load.Loader().Load(selected, [this](int done, int total) {
            done_ = done;
            total_ = total;
            return !cancel_;
        });
    } catch (const std::exception& e) {
        // The index could not be opened here: nothing was loaded.
        summary.refused = true;
        summary.ok = false;
        summary.problems.push_back(e.what());
        summary.message = "nothing was loaded; the index is as it was";
    }
    {
        const std::lock_guard lock(mutex_);
        summary_ = std::move(summary);
    }
    finished_ = true;
}

} // namespace torvaej
