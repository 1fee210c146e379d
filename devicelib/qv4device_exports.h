#pragma once
// The functions the device library exports, each named once without its "__"
// prefix. The host's binding, the linker's version script and the export
// check are all made from this list.
#define QV4DEVICE_EXPORTS(X)                                                                       \
    X(Config)                                                                                      \
    X(Open)                                                                                        \
    X(Close)                                                                                       \
    X(Active)                                                                                      \
    X(Testcommunication)                                                                           \
    X(Execute)                                                                                     \
    X(Count)                                                                                       \
    X(Items)                                                                                       \
    X(Setlogfilename)                                                                              \
    X(DllFromCreate)                                                                               \
    X(DllFromDestroy)                                                                              \
    X(ReadRcptByNo)                                                                                \
    X(ReadRcptByDate)                                                                              \
    X(ReadRcptbyNOEx)                                                                              \
    X(ReadRcptbyZDateEx)                                                                           \
    X(ReadHistoryData)                                                                             \
    X(UploadFmDataByDate)                                                                          \
    X(UploadFmDataByZCount)                                                                        \
    X(printstatus)                                                                                 \
    X(DownloadCheckData)                                                                           \
    X(DownloadCheckResult)                                                                         \
    X(ECCConvert)                                                                                  \
    X(TransEJHexToTxt)                                                                             \
    X(ExtractFmDataToText)                                                                         \
    X(TransTaxOfFMHexToTxt)                                                                        \
    X(DownLoadProgram)                                                                             \
    X(SetIdleCallback)
