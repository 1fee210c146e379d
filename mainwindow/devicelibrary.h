#pragma once
// The device library (libqv4device.so) loaded at run time and bound by its
// exported names, so the program starts even where the library is missing.

#include <string>

#include "devicelib/qv4device.h"
#include "devicelib/qv4device_exports.h"
#include "ejrecords/result.h"

namespace torvaej {

// Pointer types taken from the header (TConfigFn for __Config and so on), so a
// changed signature fails to compile here.
#define TORVAEJ_FUNCTION_TYPE(name) using T##name##Fn = decltype(&::__##name);
QV4DEVICE_EXPORTS(TORVAEJ_FUNCTION_TYPE)
#undef TORVAEJ_FUNCTION_TYPE

inline constexpr const char* kDeviceLibraryName = "libqv4device.so";

class TDeviceLibrary {
public:
    // Loads the library from the executable's folder, else through the
    // loader's search path.
    TDeviceLibrary();
    // Loads folder/libqv4device.so only.
    explicit TDeviceLibrary(const std::string& folder);
    ~TDeviceLibrary();
    TDeviceLibrary(const TDeviceLibrary&) = delete;
    TDeviceLibrary& operator=(const TDeviceLibrary&) = delete;

    // True when the library and every function were found.
    bool Loaded() const { return handle_ != nullptr; }
    // ok when loaded; otherwise the message says in plain words what is missing.
    const TResult& Status() const { return status_; }
    // The file that was loaded.
    const std::string& Path() const { return path_; }

    // One pointer per exported function, named without its "__".
#define TORVAEJ_FUNCTION_POINTER(name) T##name##Fn name = nullptr;
    QV4DEVICE_EXPORTS(TORVAEJ_FUNCTION_POINTER)
#undef TORVAEJ_FUNCTION_POINTER

private:
    void Load(const std::string& path);
    void Bind();
    void Unload();

    void* handle_ = nullptr;
    std::string path_;
    TResult status_;
};

} // namespace torvaej
