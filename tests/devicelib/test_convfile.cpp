// What every conversion owes its files: it never writes over its source, and
// a target it cannot write whole keeps what was there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "devicelib/ecc.h"
#include "devicelib/textexport.h"
#include "tests/support/devimages.h"
#include "tests/support/testfolders.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;

TEST(Conversions, NeverDestroyTheirSourceOrAGoodTarget) {
    const fs::path dir = ejw::ScratchFolderForTest("conv");
    const ejw::DevBytes record = ejw::FmRecord(ejw::FmSampleValues(1));
    const std::string fm(record.begin(), record.end());
    struct Conversion {
        const char* name;
        std::function<bool(const std::string&, const std::string&, std::string& error)> run;
        bool writes; // the record makes output (the journal dump's reader finds none in it)
    };
    const Conversion conversions[] = {
        {"ecc",
         [](const std::string& s, const std::string& t, std::string& error) {
             TECCControl ecc;
             ecc.Source = s;
             ecc.Target = t;
             const TResult result = ecc.Convert();
             error = result.message;
             return result.ok;
         },
         true},
        {"fm",
         [](const std::string& s, const std::string& t, std::string& error) {
             TFmTextExport table;
             const TResult result = table.Convert(s, t);
             error = result.message;
             return result.ok;
         },
         true},
        {"ej",
         [](const std::string& s, const std::string& t, std::string& error) {
             TEJTextExport text;
             const TResult result = text.Convert(s, t);
             error = result.message;
             return result.ok;
         },
         false},
    };
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / (std::string(c.name) + ".bin");
        ejw::WriteFileText(source, fm);
        std::string error;
        // The same file, under its own name or another spelling of it.
        for (const fs::path& target : {source, dir / "." / source.filename()}) {
            EXPECT_FALSE(c.run(source.string(), target.string(), error));
            EXPECT_NE(error.find("is the source itself"), std::string::npos) << error;
            EXPECT_EQ(ejw::ReadFileText(source), fm);
        }
        // A folder is no target.
        fs::create_directories(dir / "folder");
        EXPECT_FALSE(c.run(source.string(), (dir / "folder").string(), error));
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        // A target that cannot be written whole (a full disk) keeps its old content.
        if (c.writes) {
            const fs::path target = dir / (std::string(c.name) + ".out");
            ejw::WriteFileText(target, "earlier output");
            {
                ejw::WriteLimit limit(8);
                EXPECT_FALSE(c.run(source.string(), target.string(), error));
            }
            EXPECT_EQ(ejw::ReadFileText(target), "earlier output") << error;
        }
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "a scratch file was left";
    }
}

} // namespace
} // namespace torvaej
