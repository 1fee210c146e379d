// The main of every test program: ctest runs tests side by side, each in a
// process of its own, so every process gets a program folder of its own
// under the one the build names. The window tests also get one
// QApplication, on the offscreen platform (no display needed).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef TORVAEJ_WINDOW_TESTS
#include <QApplication>

// Qt's font and platform libraries keep some allocations until the process
// ends; those are theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    std::string home;
    if (const char* base = std::getenv("TORVAEJ_HOME"); base != nullptr && *base != '\0') {
        home = std::string(base) + "/run-" + std::to_string(getpid());
        std::filesystem::create_directories(home);
        setenv("TORVAEJ_HOME", home.c_str(), 1);
    }
#ifdef TORVAEJ_WINDOW_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What a failing test left behind is kept for a look.
    if (result == 0 && !home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return result;
}
