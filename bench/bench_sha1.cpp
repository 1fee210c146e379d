// Throughput of our SHA-1 against the system sha1sum over the same journal-like text.
//
//   bench_sha1 [size in MB, default 170]
//
// Our digest is timed in memory; sha1sum is timed as a whole process reading a file that is
// still in the page cache, which is how a user would compare the two.

#include "verify/sha1.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Each timed run is repeated this many times and only the fastest is reported.
constexpr int Attempts = 3;
// Width of every journal line before its CR LF; AddLine pads or cuts each line to exactly this
// many characters, so each line takes 42 bytes of the text.
constexpr std::size_t Columns = 40;

// Small deterministic generator; the text only has to look like a journal, not be random.
struct TLcg {
    std::uint64_t State = 0x2545F4914F6CDD1DULL;
    // Steps the 64-bit state and returns its top 31 bits, so the same receipts, and so the same
    // digest, come out on every run.
    std::uint32_t Next() {
        State = State * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(State >> 33);
    }
    // Returns a value in 0..n-1; n must not be zero.
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// Formats an amount in grosze with a comma and two decimals, e.g. 4998 gives "49,98" and 7 gives
// "0,07".
std::string Money(std::uint32_t grosze) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u,%02u", grosze / 100, grosze % 100);
    return buf;
}

// Right is cut to Columns and set flush right, and left fills the room before it. With right
// "49,98 A" (7 chars), room is 33, so left keeps at most 32 characters and at least one blank
// stays between the two.
void AddLine(std::string& out, std::string_view left, std::string_view right = {}) {
    right = right.substr(0, Columns);
    const std::size_t room = Columns - right.size();
    // Keep at least one blank between the two columns.
    std::string line(left.substr(0, right.empty() ? room : room - std::min<std::size_t>(room, 1)));
    line.append(room - line.size(), ' ');
    line.append(right);
    out += line;
    // Every line ends in CR LF, so each adds Columns + 2 bytes.
    out += "\r\n";
}

void AddCentred(std::string& out, std::string_view text) {
    // Half of the leftover space goes in front; text of Columns or more gets no padding and
    // AddLine cuts it to Columns.
    const std::size_t pad = (Columns - std::min(text.size(), Columns)) / 2;
    AddLine(out, std::string(pad, ' ') + std::string(text));
}

// Appends whole receipts until at least bytes characters exist, then cuts the text to exactly
// bytes, so the last receipt is usually incomplete.
std::string BuildJournal(std::size_t bytes) {
    static constexpr const char* Articles[] = {
        "CHLEB PSZENNY",     "MLEKO 2% 1L",      "MASLO EKSTRA 200G", "JAJA L 10SZT",
        "KAWA MIELONA 500G", "WODA MINERALNA",   "SER ZOLTY PLASTRY", "JABLKA LUZ",
        "PAPIER TOALETOWY",  "SOK POMARANCZOWY", "CUKIER BIALY 1KG",  "TORBA REKLAMOWKA"};
    static constexpr char TaxLetters[] = {'A', 'B', 'C', 'D'};

    TLcg rng;
    std::string text;
    // A receipt with the most items (12) is 38 lines of 42 bytes, 1596 bytes, so the overshoot of
    // the last receipt fits in the extra 4096 and the string need not grow again.
    text.reserve(bytes + 4096);
    unsigned receipt = 1;
    while (text.size() < bytes) {
        AddCentred(text, "SKLEP SPOZYWCZY \"POD LIPAMI\"");
        AddCentred(text, "UL. DLUGA 12, 00-950 WARSZAWA");
        AddCentred(text, "NIP 525-000-00-00");
        char header[64];
        // Day 1..28, hour 8..19 and minute 0..59 are derived from the receipt number, so headers
        // vary without drawing from the generator.
        std::snprintf(header, sizeof header, "2024-03-%02u %02u:%02u", 1 + receipt % 28,
                      8 + receipt % 12, receipt % 60);
        char number[32];
        std::snprintf(number, sizeof number, "%u", receipt);
        AddLine(text, header, number);
        AddCentred(text, "PARAGON FISKALNY");
        AddLine(text, std::string(Columns, '-'));

        std::uint32_t total = 0;
        // There are 1..12 items, quantity 1..5 and a unit price of 49..4998 grosze, so a value is
        // at most 24990 and a total at most 299880, well inside uint32 even after the
        // multiplication by 23.
        const std::uint32_t items = 1 + rng.Below(12);
        for (std::uint32_t i = 0; i < items; ++i) {
            const char* name = Articles[rng.Below(std::size(Articles))];
            const std::uint32_t quantity = 1 + rng.Below(5);
            const std::uint32_t price = 49 + rng.Below(4950);
            const std::uint32_t value = quantity * price;
            total += value;
            const std::string amount = std::to_string(quantity) + " x" + Money(price);
            AddLine(text, name);
            AddLine(text, "  " + amount,
                    Money(value) + ' ' + TaxLetters[rng.Below(std::size(TaxLetters))]);
        }
        AddLine(text, std::string(Columns, '-'));
        AddLine(text, "SPRZEDAZ OPODATKOWANA A", Money(total));
        // Tax contained in a gross amount at 23% is total*23/123, rounded down; e.g. 12300 grosze
        // gives 2300, printed "23,00".
        AddLine(text, "PTU A 23,00%", Money(total * 23 / 123));
        AddLine(text, "SUMA PTU", Money(total * 23 / 123));
        AddLine(text, "SUMA PLN", Money(total));
        AddLine(text, "GOTOWKA", Money(total));
        // Stand-in for the control number line that closes every printed receipt.
        std::string control;
        // 40 hex digits drawn from the generator fill exactly one line.
        while (control.size() < Columns) {
            control += "0123456789ABCDEF"[rng.Below(16)];
        }
        AddLine(text, control);
        AddLine(text, "KASA 01", "NR 000123456");
        ++receipt;
    }
    // Cuts off the overshoot of the last receipt, so the digest covers exactly the requested size.
    text.resize(bytes);
    return text;
}

// Removes the file named by Path when it goes out of scope; an empty Path, as before mkstemp
// succeeds, removes nothing.
struct TTempFile {
    std::string Path;
    ~TTempFile() {
        if (!Path.empty()) {
            ::unlink(Path.c_str());
        }
    }
};

// Resumes after partial writes until all of data is out; a failed or zero-byte write returns
// false.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Wraps s in single quotes for the shell; each quote inside becomes '\'' (close, escaped quote,
// reopen), e.g. a'b gives 'a'\''b'.
std::string ShellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Runs sha1sum on `path`; returns the lower-case digest it printed, or "" on failure.
std::string RunSha1sum(const std::string& path) {
    // "--" ends sha1sum's options, so a path starting with a dash is read as a file name.
    const std::string command = "sha1sum -- " + ShellQuote(path);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        output.append(buf, n);
    }
    // A nonzero status from pclose, such as sha1sum missing or unable to read the file, counts as
    // failure.
    if (::pclose(pipe) != 0) {
        return {};
    }
    // sha1sum prints the digest, a space and the file name; the digest is what precedes the first
    // space, and output with no space is kept whole.
    return output.substr(0, std::min<std::size_t>(output.find(' '), output.size()));
}

// Calls run Attempts times and returns its shortest wall time in seconds; the first run always
// replaces the initial 1e300.
template <class F> double BestSeconds(F&& run) {
    double best = 1e300;
    for (int i = 0; i < Attempts; ++i) {
        const auto start = Clock::now();
        run();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 170;
    if (argc > 1) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[1], &end, 10);
        // Rejects an empty or non-numeric argument, trailing characters, 0 and anything above
        // 16384; e.g. "12x" or "0" exit with status 2.
        if (end == argv[1] || *end != '\0' || value == 0 || value > 16384) {
            std::fprintf(stderr, "usage: %s [size in MB, 1..16384]\n", argv[0]);
            return 2;
        }
        megabytes = value;
    }
    // Sizes are decimal: 170 MB is 170,000,000 bytes, so mb equals megabytes.
    const std::size_t bytes = megabytes * 1000 * 1000;
    const double mb = static_cast<double>(bytes) / 1e6;

    const std::string journal = BuildJournal(bytes);

    const char* tmpdir = std::getenv("TMPDIR");
    TTempFile file;
    // mkstemp rewrites the six X's in place, which is why pattern is passed as writable data.
    std::string pattern =
        std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/bench_sha1.XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    // Path is set only now, so the destructor removes the file on every return below but never
    // touches a name that was not created.
    file.Path = pattern;
    const bool written = WriteAll(fd, journal);
    // The file is closed before sha1sum reads it, and a failed close counts like a failed write.
    if (::close(fd) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", file.Path.c_str());
        return 1;
    }

    std::string ours;
    const double oursSeconds = BestSeconds([&] { ours = torvaej::SHA1Hex(journal); });

    std::string theirs;
    const double theirsSeconds = BestSeconds([&] { theirs = RunSha1sum(file.Path); });
    if (theirs.empty()) {
        std::fprintf(stderr, "sha1sum failed\n");
        return 1;
    }

    // sha1sum prints lower case, so our digest is compared in lower case whatever case SHA1Hex
    // returns; it is still printed unchanged.
    std::string oursLower = ours;
    std::transform(oursLower.begin(), oursLower.end(), oursLower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool same = oursLower == theirs;

    const double oursRate = mb / oursSeconds;
    const double theirsRate = mb / theirsSeconds;
    std::printf("size: %.1f MB  digest: %s  sha1sum agrees: %s\n", mb, ours.c_str(),
                same ? "yes" : "NO");
    // A ratio above 1 means ours is faster; e.g. 300 against 450 MB/s gives 0.67.
    std::printf("sha1: %.1f MB/s  sha1sum: %.1f MB/s  ratio: %.2f (goal >= 0.67)\n", oursRate,
                theirsRate, oursRate / theirsRate);
    // A disagreeing digest fails the run with status 1; the speed goal never affects the exit
    // status.
    return same ? 0 : 1;
}
