/*
 * Holds the device's 62 commands in the order that the exported item list reports them, and finds
 * a row by its command number. Lookups go by Id only, so rows that share a Code stay distinct:
 * "50" is shared by Ids 26 and 62, "28" by Ids 30 and 59, and "29" by Ids 40 and 60. Id 54 has no
 * row, so the Ids run 1 to 53 and then 55 to 63.
 */
#include "devicelib/optable.h"

#include <algorithm>

namespace torvaej {

// Row order is the index reported by the exported item list.
const std::array<ROpCode, kOpCodeCount> kOpCodes = {{
    {1, 48, "01", "Head message set", 1, 1},
    {2, -1, "03", "VAT rate set", 1, 1},
    {3, -1, "04", "Time set (within +- hour)", 1, 1},
    {4, -1, "10", "X report print", 1, 1},
    {5, -1, "20", "Z report print", 1, 1},
    {6, -1, "21", "Fiscal memory report print by Z no.", 1, 1},
    {7, -1, "22", "Fiscal memory report by date", 1, 1},
    {8, 13, "30", "Sale line", 1, 1},
    {9, 13, "31", "Sale cancel", 1, 1},
    {10, -1, "32", "-%", 1, 1},
    {11, -1, "33", "Payment", 1, 1},
    {12, 48, "34", "Set foot message", 1, 1},
    {13, -1, "35", "Cash entry to drawer", 1, 1},
    {14, -1, "36", "Paid out from drawer", 1, 1},
    {15, -1, "38", "+%", 1, 1},
    {16, 0, "39", "Print subtotal", 1, 1},
    {17, 7, "40", "Status check -hardware", 1, 1},
    {18, 8, "41", "Status check-software", 1, 1},
    {19, -1, "42", "Date set(no earlier than last date)", 1, 1},
    {20, -1, "43", "Recovery", 1, 1},
    {21, -1, "44", "SRAM Dump", 1, 1},
    {22, -1, "45", "EPROM Dump", 1, 1},
    {23, 7, "46", "Entry Fiscal mode", 1, 1},
    {24, -1, "47", "Printer Status", 1, 1},
    {25, -1, "48", "ROM Dump", 1, 1},
    {26, 3, "50", "Set ID code & number", 1, 1},
    {27, -1, "52", "Set Tax ID", 1, 1},
    {28, 32, "81", "System Flag", 1, 1},
    {29, 0, "82", "Open Drawer", 1, 1},
    {30, -1, "28", "Buyer TIN", 1, 1},
    {31, 0, "87", "ClerkReport", 1, 1},
    {32, 0, "88", "Drawer Report", 1, 1},
    {33, 16, "91", "Upload Tax rates", 1, 1},
    {34, 32, "93", "Upload head message", 1, 1},
    {35, -1, "95", "Service Login", 1, 1},
    {36, -1, "98", "Set Clerk Password\t", 1, 1},
    {37, -1, "99", "Clerk Login", 1, 1},
    {38, 4, "05", "Open EJ Module", 1, 1},
    {39, 4, "06", "Close EJ Module", 1, 1},
    {40, 4, "29", "Sale mode", 1, 1},
    {41, 4, "85", "Write Gprs set", 1, 1},
    {42, 4, "86", "Write Gprs command file", 1, 1},
    {43, 4, "83", "Read Gprs set", 1, 1},
    {44, 4, "84", "Read Gprs command file", 1, 1},
    {45, 4, "37", "Discount", 1, 1},
    {46, 4, "11", "EJ Z-Info", 1, 1},
    {47, 4, "12", "EJ Summary Info by date", 1, 1},
    {48, 4, "13", "EJ Summary Info by No.", 1, 1},
    {49, 4, "14", "EJ Module Info", 1, 1},
    {50, 4, "15", "EJ Receipt by date", 1, 1},
    {51, 4, "16", "EJ Receipt by No.", 1, 1},
    {52, 4, "27", "EC", 1, 1},
    {53, 4, "07", "Erase EJ Module", 1, 1},
    {55, 0, "23", "Receipt Copy", 1, 1},
    {56, 10, "24", "Increase[+]", 1, 1},
    {57, 0, "25", "Sale Return", 1, 1},
    {58, 0, "26", "All Void Receipt", 1, 1},
    {59, 0, "28", "Invoice No.", 1, 1},
    {60, 0, "29", "ECR mode", 1, 1},
    {61, 0, "49", "GPRS online", 1, 1},
    {62, 0, "50", "Set ID code & number", 1, 1},
    {63, 1, "02", "send check", 1, 1},
}};

// Scans all rows in order and stops at the first whose Id matches; the table is small and fixed,
// so no index is kept. The pointer returned points into the static table and stays valid for the
// life of the program.
const ROpCode* FindOpCode(int32_t id) {
    const auto it = std::find_if(kOpCodes.begin(), kOpCodes.end(), [id](const ROpCode& row) { return row.Id == id; });
    // The end iterator is never dereferenced: an absent Id such as 0, 54 or 64 gives null, and
    // callers must check for it before using the row.
    return it == kOpCodes.end() ? nullptr : &*it;
}

} // namespace torvaej
