#pragma once
// Print-text records: the printed lines of a document as the device printed them.

#include <string>
#include <vector>

#include "ejrecords/headers.h"

namespace torvaej {

inline constexpr int kPrintLineWidth = 40;

// The receipt title a rendered line is recognised by, and the copy title
// shown in its place: documents read again from a card are copies. The
// language file in use gives both (s274, s275); these are the built-in texts.
struct TReceiptTitles {
    std::string fiscalReceipt = "PARAGON FISKALNY";
    std::string copy = "PARAGON FISKALNY KOPIA";
};

class TReceipt : public TBase {
public:
    // Renders Strings from the body; false when the body ended before the
    // last line it announces (the lines rendered until then stay).
    bool Decode(ByteView buf, int32_t start) override;
    void SetEJHeadInfo(const TEJTDIndex& header) { EJHeadInfo.Assign(header); }

    std::vector<std::string> Strings;
    int32_t RLength = 32;
    int32_t RCount = 0;
    TEJTDIndex EJHeadInfo;
    // Set when the body was cut short: Strings holds what could be read.
    bool Truncated = false;
    // The titles to render with; the built-in ones when null.
    const TReceiptTitles* Titles = nullptr;
};

class TReceipts : public TRecords<TReceipt> {
public:
    void Load(ByteView bytes) override;
    TEJTDIndex header; // attached to the next receipt
    int32_t LineLength = kPrintLineWidth;
    int32_t TextLength = 0;
    TReceiptTitles Titles; // rendered with these; kept when the list is emptied
};

// True for the attribute byte that may precede a print line.
inline bool IsLineAttribute(uint8_t b) {
    return b == 7 || b == 8 || b == 9;
}

} // namespace torvaej
