// The main of every test program: ctest runs tests side by side, each in a
// process of its own, so every process gets a program folder of its own
// under the one the build names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string home;
    if (const char* base = std::getenv("TORVAEJ_HOME"); base != nullptr && *base != '\0') {
        home = std::string(base) + "/run-" + std::to_string(getpid());
        std::filesystem::create_directories(home);
        setenv("TORVAEJ_HOME", home.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What a failing test left behind is kept for a look.
    if (result == 0 && !home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return result;
}
