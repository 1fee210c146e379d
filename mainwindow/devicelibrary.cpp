/*
 * Loads the device library with dlopen and binds each exported function by its "__"-prefixed
 * symbol name. A failed open or any missing symbol leaves Status() holding a plain-word message,
 * so the function pointers are either all set or all null.
 */
#include "mainwindow/devicelibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "ejrecords/programfolder.h"

namespace torvaej {

namespace {

// Each missing name is appended to a comma list, such as "A, B", so one message names every absent
// function and not only the first.
template <class Fn> void BindOne(void* handle, const char* name, Fn& target, std::string& missing) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        missing += missing.empty() ? name : std::string(", ") + name;
        return;
    }
    // POSIX guarantees that object and function pointers convert both ways.
    target = reinterpret_cast<Fn>(symbol);
}

} // namespace

TDeviceLibrary::TDeviceLibrary() {
    const std::string own = ExecutableFolder() + "/" + kDeviceLibraryName;
    std::error_code ec;
    // A name without a slash makes the loader search its path.
    Load(std::filesystem::exists(own, ec) ? own : std::string(kDeviceLibraryName));
}

TDeviceLibrary::TDeviceLibrary(const std::string& folder) {
    Load(folder + "/" + kDeviceLibraryName);
}

TDeviceLibrary::~TDeviceLibrary() {
    Unload();
}

void TDeviceLibrary::Load(const std::string& path) {
    path_ = path;
    // RTLD_NOW resolves every symbol at load time, so an unresolvable dependency fails here and
    // not at a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        status_.message = "The device library " + path + " cannot be loaded" +
                          (why != nullptr ? std::string(": ") + why : std::string("."));
        return;
    }
    Bind();
}

void TDeviceLibrary::Bind() {
    std::string missing;
#define TORVAEJ_BIND(name) BindOne(handle_, "__" #name, name, missing);
    QV4DEVICE_EXPORTS(TORVAEJ_BIND)
#undef TORVAEJ_BIND
    if (!missing.empty()) {
        status_.message = "The device library " + path_ + " lacks the function(s) " + missing + ".";
        // Unloading nulls the pointers already bound, so Loaded() stays false and no partly bound
        // set can be called.
        Unload();
        return;
    }
    status_.ok = true;
}

void TDeviceLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
#define TORVAEJ_UNBIND(name) name = nullptr;
    QV4DEVICE_EXPORTS(TORVAEJ_UNBIND)
#undef TORVAEJ_UNBIND
}

} // namespace torvaej
