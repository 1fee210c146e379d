#pragma once
// Record base and record lists shared by every journal record class.

#include <memory>
#include <utility>
#include <vector>

#include "ejrecords/codec.h"

namespace torvaej {

// Conversion codes of the journal reader's numbering that the records use.
namespace fieldcode {
inline constexpr uint8_t kHex = 0;
inline constexpr uint8_t kIntLE = 1;
inline constexpr uint8_t kSkip = 2;
inline constexpr uint8_t kScaled = 3;
inline constexpr uint8_t kText = 4;
} // namespace fieldcode

// A bad digit where a number was expected: the record does not decode.
class EDecodeError : public EJournalError {
public:
    using EJournalError::EJournalError;
};

class TBase {
public:
    TBase() = default;
    TBase(const TBase&) = default;
    TBase& operator=(const TBase&) = default;
    virtual ~TBase() = default;

    // Reads the record's fields from start on; false when a field lies
    // outside buf or does not convert. Fields read before keep their values.
    virtual bool Decode(ByteView buf, int32_t start) = 0;

    TTorvaencode Encoding;
    int32_t PriceRP = 0;
    int32_t AmtRP = 0;
    int32_t QtyRP = 0;
    int32_t RateRP = 0;

    // Just past the last field read.
    int32_t Position() const { return position; }

protected:
    // Runs the field reads of a Decode; a journal failure means "not decoded".
    template <class Fields>
    bool DecodeFields(int32_t start, Fields&& fields) {
        position = start;
        try {
            fields();
            return true;
        } catch (const EJournalError&) {
            return false;
        }
    }

    // Field readers at the running position, through the record's codec.
    int32_t BcdByte(ByteView buf);
    // The five packed-BCD bytes year, month, day, hour, minute.
    void BcdStamp(ByteView buf, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                  int32_t& min);
    int64_t Int(ByteView buf, int n);
    double Scaled(ByteView buf, int n, int decimals);
    double IntLE(ByteView buf, int n);
    std::string Text(ByteView buf, int n);
    std::string Hex(ByteView buf, int n);
    void Skip(ByteView buf, int n);

    int32_t position = 0;
};

// A record that carries a price/amount/quantity/rate precision.
inline void SetTransactionPrecision(TBase& record) {
    record.PriceRP = 2;
    record.AmtRP = 2;
    record.QtyRP = 3;
    record.RateRP = 2;
}

class TDailyInfoHead : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t id = 0;
    int32_t reserve = 0;
    int32_t len = 0;
};

// Base of the per-kind record lists.
class TBaseCollectin {
public:
    virtual ~TBaseCollectin() = default;
    // Decodes one or more records from a record body and keeps those that decode.
    virtual void Load(ByteView bytes) = 0;
    virtual void Clear() = 0;
    virtual int Count() const = 0;

    // Start offset for the next Load; variable-length lists write back the
    // offset after the record.
    int32_t position = 0;

protected:
    TDailyInfoHead head;
};

template <class R>
class TRecords : public TBaseCollectin {
public:
    void Clear() override { records.clear(); }
    int Count() const override { return static_cast<int>(records.size()); }
    // No record when index is not below Count.
    const R* Item(int index) const {
        return index >= 0 && index < Count() ? &records[static_cast<size_t>(index)] : nullptr;
    }
    typename std::vector<R>::const_iterator begin() const { return records.begin(); }
    typename std::vector<R>::const_iterator end() const { return records.end(); }

protected:
    // Decodes record at start and keeps it when it decodes.
    bool Add(R record, ByteView bytes, int32_t start) {
        if (!record.Decode(bytes, start)) return false;
        records.push_back(std::move(record));
        return true;
    }

    std::vector<R> records;
};

} // namespace torvaej
