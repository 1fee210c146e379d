#pragma once
// The device library (libqv4device.so) loaded at run time and bound by its
// exported names, so the program starts even where the library is missing.

#include <string>

#include "devicelib/qv4device.h"

namespace torvaej {

// Pointer types taken from the header, so a changed signature fails to compile here.
using TConfigFn = decltype(&::__Config);
using TOpenFn = decltype(&::__Open);
using TCloseFn = decltype(&::__Close);
using TActiveFn = decltype(&::__Active);
using TTestcommunicationFn = decltype(&::__Testcommunication);
using TExecuteFn = decltype(&::__Execute);
using TCountFn = decltype(&::__Count);
using TItemsFn = decltype(&::__Items);
using TSetlogfilenameFn = decltype(&::__Setlogfilename);
using TDllFromCreateFn = decltype(&::__DllFromCreate);
using TDllFromDestroyFn = decltype(&::__DllFromDestroy);
using TReadRcptByNoFn = decltype(&::__ReadRcptByNo);
using TReadRcptByDateFn = decltype(&::__ReadRcptByDate);
using TReadRcptbyNOExFn = decltype(&::__ReadRcptbyNOEx);
using TReadRcptbyZDateExFn = decltype(&::__ReadRcptbyZDateEx);
using TReadHistoryDataFn = decltype(&::__ReadHistoryData);
using TUploadFmDataByDateFn = decltype(&::__UploadFmDataByDate);
using TUploadFmDataByZCountFn = decltype(&::__UploadFmDataByZCount);
using TprintstatusFn = decltype(&::__printstatus);
using TDownloadCheckDataFn = decltype(&::__DownloadCheckData);
using TDownloadCheckResultFn = decltype(&::__DownloadCheckResult);
using TECCConvertFn = decltype(&::__ECCConvert);
using TTransEJHexToTxtFn = decltype(&::__TransEJHexToTxt);
using TExtractFmDataToTextFn = decltype(&::__ExtractFmDataToText);
using TTransTaxOfFMHexToTxtFn = decltype(&::__TransTaxOfFMHexToTxt);
using TDownLoadProgramFn = decltype(&::__DownLoadProgram);
using TSetIdleCallbackFn = decltype(&::__SetIdleCallback);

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
    // Plain words on what is missing; empty when loaded.
    const std::string& Error() const { return error_; }
    // The file that was loaded.
    const std::string& Path() const { return path_; }

    TConfigFn Config = nullptr;
    TOpenFn Open = nullptr;
    TCloseFn Close = nullptr;
    TActiveFn Active = nullptr;
    TTestcommunicationFn Testcommunication = nullptr;
    TExecuteFn Execute = nullptr;
    TCountFn Count = nullptr;
    TItemsFn Items = nullptr;
    TSetlogfilenameFn Setlogfilename = nullptr;
    TDllFromCreateFn DllFromCreate = nullptr;
    TDllFromDestroyFn DllFromDestroy = nullptr;
    TReadRcptByNoFn ReadRcptByNo = nullptr;
    TReadRcptByDateFn ReadRcptByDate = nullptr;
    TReadRcptbyNOExFn ReadRcptbyNOEx = nullptr;
    TReadRcptbyZDateExFn ReadRcptbyZDateEx = nullptr;
    TReadHistoryDataFn ReadHistoryData = nullptr;
    TUploadFmDataByDateFn UploadFmDataByDate = nullptr;
    TUploadFmDataByZCountFn UploadFmDataByZCount = nullptr;
    TprintstatusFn printstatus = nullptr;
    TDownloadCheckDataFn DownloadCheckData = nullptr;
    TDownloadCheckResultFn DownloadCheckResult = nullptr;
    TECCConvertFn ECCConvert = nullptr;
    TTransEJHexToTxtFn TransEJHexToTxt = nullptr;
    TExtractFmDataToTextFn ExtractFmDataToText = nullptr;
    TTransTaxOfFMHexToTxtFn TransTaxOfFMHexToTxt = nullptr;
    TDownLoadProgramFn DownLoadProgram = nullptr;
    TSetIdleCallbackFn SetIdleCallback = nullptr;

private:
    void Load(const std::string& path);
    void Bind();
    void Unload();

    void* handle_ = nullptr;
    std::string path_, error_;
};

} // namespace torvaej
