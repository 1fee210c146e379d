#include "mainwindow/devicelibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "ejrecords/programfolder.h"

namespace torvaej {

namespace {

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
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = "The device library " + path + " cannot be loaded" +
                 (why != nullptr ? std::string(": ") + why : std::string("."));
        return;
    }
    Bind();
}

void TDeviceLibrary::Bind() {
    std::string missing;
    BindOne(handle_, "__Config", Config, missing);
    BindOne(handle_, "__Open", Open, missing);
    BindOne(handle_, "__Close", Close, missing);
    BindOne(handle_, "__Active", Active, missing);
    BindOne(handle_, "__Testcommunication", Testcommunication, missing);
    BindOne(handle_, "__Execute", Execute, missing);
    BindOne(handle_, "__Count", Count, missing);
    BindOne(handle_, "__Items", Items, missing);
    BindOne(handle_, "__Setlogfilename", Setlogfilename, missing);
    BindOne(handle_, "__DllFromCreate", DllFromCreate, missing);
    BindOne(handle_, "__DllFromDestroy", DllFromDestroy, missing);
    BindOne(handle_, "__ReadRcptByNo", ReadRcptByNo, missing);
    BindOne(handle_, "__ReadRcptByDate", ReadRcptByDate, missing);
    BindOne(handle_, "__ReadRcptbyNOEx", ReadRcptbyNOEx, missing);
    BindOne(handle_, "__ReadRcptbyZDateEx", ReadRcptbyZDateEx, missing);
    BindOne(handle_, "__ReadHistoryData", ReadHistoryData, missing);
    BindOne(handle_, "__UploadFmDataByDate", UploadFmDataByDate, missing);
    BindOne(handle_, "__UploadFmDataByZCount", UploadFmDataByZCount, missing);
    BindOne(handle_, "__printstatus", printstatus, missing);
    BindOne(handle_, "__DownloadCheckData", DownloadCheckData, missing);
    BindOne(handle_, "__DownloadCheckResult", DownloadCheckResult, missing);
    BindOne(handle_, "__ECCConvert", ECCConvert, missing);
    BindOne(handle_, "__TransEJHexToTxt", TransEJHexToTxt, missing);
    BindOne(handle_, "__ExtractFmDataToText", ExtractFmDataToText, missing);
    BindOne(handle_, "__TransTaxOfFMHexToTxt", TransTaxOfFMHexToTxt, missing);
    BindOne(handle_, "__DownLoadProgram", DownLoadProgram, missing);
    BindOne(handle_, "__SetIdleCallback", SetIdleCallback, missing);
    if (!missing.empty()) {
        error_ = "The device library " + path_ + " lacks the function(s) " + missing + ".";
        Unload();
    }
}

void TDeviceLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    Config = nullptr;
    Open = nullptr;
    Close = nullptr;
    Active = nullptr;
    Testcommunication = nullptr;
    Execute = nullptr;
    Count = nullptr;
    Items = nullptr;
    Setlogfilename = nullptr;
    DllFromCreate = nullptr;
    DllFromDestroy = nullptr;
    ReadRcptByNo = nullptr;
    ReadRcptByDate = nullptr;
    ReadRcptbyNOEx = nullptr;
    ReadRcptbyZDateEx = nullptr;
    ReadHistoryData = nullptr;
    UploadFmDataByDate = nullptr;
    UploadFmDataByZCount = nullptr;
    printstatus = nullptr;
    DownloadCheckData = nullptr;
    DownloadCheckResult = nullptr;
    ECCConvert = nullptr;
    TransEJHexToTxt = nullptr;
    ExtractFmDataToText = nullptr;
    TransTaxOfFMHexToTxt = nullptr;
    DownLoadProgram = nullptr;
    SetIdleCallback = nullptr;
}

} // namespace torvaej
