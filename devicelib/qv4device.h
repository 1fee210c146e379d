/*
 * qv4device - talking to the cash register from any host
 * ======================================================
 *
 * libqv4device.so lets a program configure a connection to the cash register
 * (serial line or UDP), run the register's 62 table commands, test the
 * connection, read journal documents by number or by date, read the history
 * data, upload fiscal memory data, ask for the print status and send check
 * data. The interface is plain C; every function below is exported under
 * exactly this name and nothing else is.
 *
 * Call order
 *   1. __DllFromCreate()       once, before anything speaks UDP (it opens the
 *                              library's UDP socket, local port 5011, and its
 *                              ping socket).
 *   2. __Config(...)           connection settings; may be repeated at any time,
 *                              the next __Open, __Testcommunication or read uses
 *                              them. Opens nothing.
 *   3. __Testcommunication()   optional; needs __Config only.
 *   4. __Open(), __Active()    open the connection and check that it worked.
 *   5. __Execute(...) or one read/upload/check function.
 *   6. __Close()               (the reads say below whether they leave the
 *                              connection open or closed).
 *   7. __DllFromDestroy()      once, at the end.
 *
 * Threading: the library is single-threaded. Call it from one thread, one
 * call at a time; never start a call from inside a callback of another call.
 * Callbacks (progress, idle) run on the calling thread during the call.
 *
 * Waiting: calls that wait for the register call the idle callback set with
 * __SetIdleCallback between their own steps (a graphical host processes its
 * window events there). Without one the waits simply wait.
 *
 * Results: every function reports its outcome as its result (bool, or the
 * numbers given below). No C++ exception and no signal leaves the library.
 * The library writes nothing to standard output; the one message it gives,
 * when a serial port cannot be opened, goes to standard error:
 *     Error opening <port>!
 *     please select other ports.
 *
 * Ownership: texts passed in are zero-terminated single-byte strings owned by
 * the caller and read during the call only. The text returned by __Items
 * belongs to the library. The library keeps no pointer to caller memory
 * except the callbacks, which must stay valid until replaced.
 *
 * Files: result files are named by the caller and replaced by each call;
 * the library also writes its trace DEBUG.LOG (CR LF line ends) and the empty
 * marker files debug1.log / debug2.log into the program folder ($TORVAEJ_HOME
 * when set, else the folder of the running executable). DEBUG.LOG holds the
 * trace of the last conversation with the register, the open failure of a
 * port included; unloading the library keeps it.
 *
 * A serial line that dies under a call (hang-up, unplugged adapter) ends the
 * call at once with its failure result; nothing is retried on a dead line.
 */
#ifndef QV4DEVICE_H
#define QV4DEVICE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef QV4DEVICE_BUILD
#define QV4_API __attribute__((visibility("default")))
#else
#define QV4_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called during a transfer after every data packet with the packet number;
 * the count starts again at 1 for each transfer of a read (a read may make
 * up to three). */
typedef void (*ProgressCallback)(int32_t count);
/* Firmware download status: status 0 failed, 1 complete, 2 in progress. */
typedef void (*DownloadStatusCallback)(int32_t total, int32_t current, int32_t status,
                                       const char* message);
typedef void (*ConversionCallback)(int32_t total, int32_t done);
typedef void (*IdleCallback)(void);

/* ---- Connection and commands --------------------------------------------- */

/* Stores the settings: timeOut (each command attempt waits at most
 * timeOut + 100 ms for a reply, so 100 ms when timeOut is 0 or less),
 * retries (extra attempts), baudRate (bit/s), connType (0 serial line, any
 * other value UDP), portName (serial device path such as /dev/ttyUSB0; "COMn"
 * means /dev/ttyS(n-1)), ip (the register's IPv4 address for UDP). Opens
 * nothing. Null texts count as empty. */
QV4_API void __Config(int32_t timeOut, int32_t retries, int32_t baudRate, int32_t connType,
                      const char* portName, const char* ip);

/* Opens the connection configured by __Config: the serial port, or (UDP) the
 * address on the socket of __DllFromCreate. Check the outcome with __Active. */
QV4_API void __Open(void);

/* Closes the connection; pauses 500 ms so the register can settle. */
QV4_API void __Close(void);

/* Whether the connection is open. */
QV4_API bool __Active(void);

/* Connection test, needs __Config (not __Open). UDP: four ping echoes to the
 * address, true when all were answered (needs __DllFromCreate). Serial: a
 * handshake on the port; true when the register accepted it. */
QV4_API bool __Testcommunication(void);

/* Runs table command id (see __Items) with params appended to its code.
 * option is unused. Result: 1 reply received, -1 no reply after all
 * attempts, -2 not open, unknown id or error.
 * When reply is not null and the reply is not empty, the reply's bytes are
 * copied to reply WITHOUT a terminating zero: pass a zero-filled buffer that
 * is LONGER THAN ANY REPLY (replies can reach 64 KiB). */
QV4_API int32_t __Execute(int32_t id, int32_t option, const char* params, char* reply);

/* The number of table commands: 62. */
QV4_API int32_t __Count(void);

/* Row index (0 to 61) of the command table as "Id<TAB>Extra<TAB>Code<TAB>
 * Description", e.g. "1\t48\t01\tHead message set"; null for any other index.
 * The text belongs to the library and stays valid until the next __Items. */
QV4_API const char* __Items(int32_t index);

/* Serial blocks received by __Execute are appended to this file as lines
 * "Receive:" + hex bytes. Empty or null stops the logging. */
QV4_API void __Setlogfilename(const char* fileName);

/* Opens the library's UDP socket (port 5011) and ping socket; required before
 * __Open or __Testcommunication in UDP mode. */
QV4_API void __DllFromCreate(void);

/* Closes the sockets of __DllFromCreate. */
QV4_API void __DllFromDestroy(void);

/* ---- Journal reads, uploads and check data ---------------------------------
 * Every function here needs an open connection (__Config, __Open, __Active
 * true) and returns false at once otherwise. It closes the connection's own
 * serial port while it talks to the register; the reads by number or date
 * without "Ex", the uploads and __printstatus open it again afterwards, all
 * the others LEAVE IT CLOSED (call __Open before the next one).
 * The answer goes to fileName byte for byte; for reads, escapes are resolved
 * reading the received bytes left to right as pairs: DB D2 gives 02, DB D3
 * gives 03, DB DB gives DB, a DB before any other byte is dropped and that
 * byte kept, a DB at the very end is dropped.
 * A progress callback passed here stays in use for later transfers until
 * another one is passed; it may be null.
 * From/To texts shorter than the width named below are left-padded with '0';
 * longer texts are sent whole. */

/* Documents by number: kind 0 normal, 1 "T" journal, 2 "A" journal; numbers
 * padded to 8; n1, n2 sent as decimal numbers. Connection reopened. */
QV4_API bool __ReadRcptByNo(const char* from, const char* to, const char* fileName,
                            ProgressCallback progress, int32_t kind, int32_t n1, int32_t n2);
/* As __ReadRcptByNo with dates. Connection reopened. */
QV4_API bool __ReadRcptByDate(const char* from, const char* to, const char* fileName,
                              ProgressCallback progress, int32_t kind, int32_t n1, int32_t n2);
/* Documents by number (padded to 10); n1 normally 1; docType 0 all, 1 fiscal
 * receipt, 2 Z report, 4 non-fiscal, 6 tax rate change, 7 currency change;
 * dpcOnly 1 for only the chosen kind. Connection left closed. */
QV4_API bool __ReadRcptbyNOEx(const char* from, const char* to, const char* fileName,
                              ProgressCallback progress, int32_t n1, int32_t docType,
                              int32_t dpcOnly);
/* As __ReadRcptbyNOEx with date and time as ten digits yyMMddhhnn.
 * Connection left closed. */
QV4_API bool __ReadRcptbyZDateEx(const char* from, const char* to, const char* fileName,
                                 ProgressCallback progress, int32_t n1, int32_t docType,
                                 int32_t dpcOnly);
/* The history data. Connection left closed. */
QV4_API bool __ReadHistoryData(const char* fileName, ProgressCallback progress);
/* Fiscal memory data by date: the first 6 characters of each date are sent
 * (shorter texts: false). Connection reopened. */
QV4_API bool __UploadFmDataByDate(const char* fileName, const char* dateFrom, const char* dateTo,
                                  ProgressCallback progress);
/* Fiscal memory data by Z report number: the first 4 characters of each are
 * sent (shorter texts: false). Connection reopened. */
QV4_API bool __UploadFmDataByZCount(const char* fileName, const char* zFrom, const char* zTo,
                                    ProgressCallback progress);
/* The print status request with text; the answer goes to fileName.
 * Connection reopened. */
QV4_API bool __printstatus(const char* fileName, const char* text);
/* One check data record: "M", kind, number, mode, tag (each one byte), then
 * for number other than 255: mode 1 the text; mode 0 the first ten characters
 * as five hexadecimal pairs followed by the rest of the text (fewer than ten
 * characters: false). Connection left closed. */
QV4_API bool __DownloadCheckData(const char* text, uint8_t kind, int32_t number, int32_t mode,
                                 int32_t tag);
/* Sends every well-formed line of a check result file (five tab-separated
 * fields: text, kind, number, mode, tag) as a check data record, stopping at
 * the first that fails, then DELETES the file (kept only when the register
 * could not be woken). Always returns false. Connection left closed. */
QV4_API bool __DownloadCheckResult(const char* fileName);

/* ---- Conversions and firmware download -----------------------------------
 * The three conversions need no device and ignore the connection state. Each
 * creates or replaces its target file; the callbacks they take are kept as the
 * library's current conversion callbacks until the next conversion. */

/* Error-corrected journal image (source) to a record file (target): 4 zero
 * bytes and the image header (bytes 20-39 of the source), then per record its
 * length as 8 upper-case hexadecimal digits and its data, each 512-byte block
 * checked against its ECC and a single flipped bit repaired.
 * callback (may be null): (total 512-byte units of the source, records done),
 * after each record and at the end. progress (may be null): the 0-based index
 * of a record with a block that could not be repaired, or whose code is
 * missing from a cut file (written as read), once per such block.
 * Returns false when the source cannot be opened (the target is left as it
 * was) or read, when it has 20 bytes or fewer (the target is then empty), when
 * the target cannot be created or written, or at a record longer than 32768
 * bytes: the records before it are kept, the target is closed and the
 * conversion ends there. */
QV4_API bool __ECCConvert(ConversionCallback callback, ProgressCallback progress,
                          const char* source, const char* target);
/* Raw journal dump (source) to its printed lines (target), CR LF after each.
 * callback is kept but not called; progress (may be null) receives the number
 * of records converted so far. Returns false when the index, the header or a
 * record head is cut short, or a file cannot be opened or written (a null or
 * empty target fails at the first line to write); a record cut short, or one
 * too short to name its document, ends the conversion with true. */
QV4_API bool __TransEJHexToTxt(ConversionCallback callback, ProgressCallback progress,
                               const char* source, const char* target);
/* Fiscal memory file (records of 203 bytes) to a TAB-separated table with a
 * header line of the 25 column names; amounts as "%10.2f" with the decimal
 * separator of the user's locale (LC_ALL, LC_NUMERIC, LANG). Returns false
 * when the source is missing, the target cannot be written, or an amount is
 * not a number; the lines written before stay in the target. */
QV4_API bool __ExtractFmDataToText(const char* source, const char* target);
/* Does nothing; returns 0. */
QV4_API int32_t __TransTaxOfFMHexToTxt(int32_t a, int32_t b);
/* Sends a program image (a whole number of 256-byte blocks; blocks 0 to 15
 * are not sent) to the register over the configured serial port. Returns -1
 * when the controller is not open, else 0: the outcome reaches the host only
 * through status (total, current, status 0 failed / 1 complete / 2 in
 * progress, message), called on this thread during the call. The controller
 * is closed for the download and opened again afterwards. */
QV4_API int32_t __DownLoadProgram(const char* fileName, DownloadStatusCallback status);

/* The host's idle callback, called between the steps of every wait; null
 * removes it. */
QV4_API void __SetIdleCallback(IdleCallback idle);

#ifdef __cplusplus
}
#endif

#endif /* QV4DEVICE_H */
