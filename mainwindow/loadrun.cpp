#include "mainwindow/loadrun.h"

#include <QString>
#include <algorithm>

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

std::string LoadReport(const TLoadSummary& summary, size_t listed) {
    if (summary.ok && summary.problems.empty()) return {};
    std::string text = summary.message.empty() ? summary.Describe() : summary.message;
    // The summary lists up to a hundred and ends with a line counting the
    // rest; what is left out here is added to that count.
    const size_t notListed = summary.problemsNotListed > 0 ? 1 : 0;
    const size_t real = summary.problems.size() - notListed;
    const size_t shown = std::min(real, listed);
    for (size_t i = 0; i < shown; ++i)
        text += "\n" + summary.problems[i];
    const size_t more = real - shown + static_cast<size_t>(summary.problemsNotListed);
    if (more > 0)
        text += "\nand " + std::to_string(more) + (more == 1 ? " more problem" : " more problems");
    return text;
}

} // namespace torvaej
