#pragma once
// The typed records inside a transaction-data body, and the buyer's tax number record.

#include <string>

#include "ejrecords/headers.h"

namespace torvaej {

class Ttradestart : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    int32_t year = 0, month = 0, day = 0, hour = 0, min = 0;
    int64_t SNo = 0;
    int32_t Z1Count = 0;
    int32_t AType = 0;
    int64_t ecrId = 0;
    int32_t clerk = 0;
    TEJTDIndex EJHeadInfo;
};

// Records made of the type code, one 6-byte amount and a spare byte.
class TIdAmountfmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;

protected:
    double value_ = 0;
};

class Ttradeendfmt : public TIdAmountfmt {
public:
    double total() const { return value_; }
};
class TPaymentfmt : public TIdAmountfmt {
public:
    double amount() const { return value_; }
};
class TPaychangefmt : public TIdAmountfmt {
public:
    double chgAmt() const { return value_; }
};
class TPLUDiscfmt : public TIdAmountfmt {
public:
    double amount() const { return value_; }
};
class TSubtotalfmt : public TIdAmountfmt {
public:
    double amount() const { return value_; }
};
class TRaoperfmt : public TIdAmountfmt {
public:
    double amount() const { return value_; }
};

// Records made of the type code and a spare byte.
class TIdOnlyfmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    int32_t reserved = 0;
};
class TItemcorrfmt : public TIdOnlyfmt {};
class TAllVoidfmt : public TIdOnlyfmt {};
class TNoSalefmt : public TIdOnlyfmt {};

class TFcpayfmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    int32_t No = 0;
    double fcAmt = 0;
    double localAmt = 0;
};

class TUserdeffmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    double payAmt = 0;
    int32_t nameLen = 0;
    std::string Name;
};

class TPLUSalefmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    std::string barcode;
    double UnitPrice = 0;
    double qty = 0;
    double amount = 0;
    std::string Unitname;
    int32_t dep = 0;
    int32_t TaxIdx = 0;
    std::string TaxStr; // letter A-I, empty for an index above 8
    double TaxRate = 0; // percent; a stored 100.00 means none and reads 0
    int32_t reserved = 0;
    int32_t nameLen = 0;
    std::string name;
    int64_t Z1Count = 0; // the document number (SNo) of the record's header
    int32_t Offset = 0;  // just past the record
};

class TPLUMratefmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    double mPRate = 0;
    double amount = 0;
    int32_t reserved = 0;
};

class TRcptinfofmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    int64_t RcptNoRtn = 0;
    int32_t ClientInfoLen = 0;
};

class TRcptmd5fmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ID = 0;
    int32_t reserved = 0;
    std::string MD5Sum;
};

class TNipSalefmt : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    std::string CustomerNip;
    int64_t sno = 0;
};

// Lists that load exactly one record at their start offset, with transaction precision.
template <class R>
class TTransactionList : public TRecords<R> {
public:
    void Load(ByteView bytes) override {
        R record;
        SetTransactionPrecision(record);
        this->Add(std::move(record), bytes, this->position);
    }
};

class Ttradestarts : public TRecords<Ttradestart> {
public:
    void Load(ByteView bytes) override;
    TEJTDIndex header; // attached to each record
};

using Ttradeendfmts = TTransactionList<Ttradeendfmt>;
using TPaymentfmts = TTransactionList<TPaymentfmt>;
using TFcpayfmts = TTransactionList<TFcpayfmt>;
using TUserdeffmts = TTransactionList<TUserdeffmt>;
using TPaychangefmts = TTransactionList<TPaychangefmt>;
using TItemcorrfmts = TTransactionList<TItemcorrfmt>;
using TPLUDiscfmts = TTransactionList<TPLUDiscfmt>;
using TPLUMratefmts = TTransactionList<TPLUMratefmt>;
using TSubtotalfmts = TTransactionList<TSubtotalfmt>;
using TAllVoidfmts = TTransactionList<TAllVoidfmt>;
using TRaoperfmts = TTransactionList<TRaoperfmt>;
using TNoSalefmts = TTransactionList<TNoSalefmt>;
using TRcptinfofmts = TTransactionList<TRcptinfofmt>;
using TRcptmd5fmts = TTransactionList<TRcptmd5fmt>;

class TPLUSalefmts : public TRecords<TPLUSalefmt> {
public:
    // Decodes one line at position; on success position moves past its name.
    // Returns whether the line decoded (its length is unknown otherwise).
    bool LoadLine(ByteView bytes);
    void Load(ByteView bytes) override { LoadLine(bytes); }
    int64_t SNo = 0;      // stamped on each line
    bool Negate = false;  // cancelled lines (0x21, 0x22)
    int32_t NameLen = 0;  // of the last line
};

class TNipSalefmts : public TRecords<TNipSalefmt> {
public:
    void Load(ByteView bytes) override;
    int64_t SNo = 0; // of the current header; the body carries its own number
};

} // namespace torvaej
