#include "ejrecords/receipt.h"

#include "ejrecords/texthelpers.h"

namespace torvaej {

bool TReceipt::Decode(ByteView buf, int32_t start) {
    Strings.clear();
    Truncated = false;
    if (RLength <= 0) return false;
    static const TReceiptTitles kBuiltIn;
    const TReceiptTitles& titles = Titles != nullptr ? *Titles : kBuiltIn;
    const std::string& title = titles.fiscalReceipt;
    const std::string copyLine = AlignText(titles.copy, 0, kPrintLineWidth);
    // The last, partial chunk of the body is never rendered.
    const int32_t chunks = RCount <= 0 ? 0 : (RCount + RLength - 1) / RLength;
    const int32_t lines = chunks - 1;
    if (lines > 0) Strings.reserve(static_cast<size_t>(lines));
    return DecodeFields(start, [&] {
        for (int32_t i = 0; i < lines; ++i) {
            if (position >= 0 && static_cast<size_t>(position) < buf.size() &&
                IsLineAttribute(buf[position]))
                ++position;
            try {
                std::string line = Text(buf, RLength);
                if (!title.empty() && line.find(title) != std::string::npos) line = copyLine;
                Strings.push_back(std::move(line));
            } catch (const EJournalError&) {
                Truncated = true;
                throw;
            }
        }
    });
}

void TReceipts::Load(ByteView bytes) {
    TReceipt receipt;
    receipt.SetEJHeadInfo(header);
    receipt.RLength = LineLength;
    receipt.RCount = TextLength;
    receipt.Titles = &Titles;
    // A body cut short still gives the lines read before the cut: keeping them
    // is better than losing the whole document.
    const bool decoded = receipt.Decode(bytes, 0);
    receipt.Titles = nullptr; // the list's titles served the rendering only
    if (decoded || !receipt.Strings.empty()) records.push_back(std::move(receipt));
}

} // namespace torvaej
