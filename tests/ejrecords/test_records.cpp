// Record header, configuration blocks, transaction records and the Z report.
#include <gtest/gtest.h>

#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"

namespace torvaej {
namespace {

using namespace ejw;

// Checks how journal record headers, configuration blocks, transaction bodies and Z report bodies
// decode, mostly building the bytes with the ejwriter helpers. Record headers store numbers most
// significant byte first and dates as BCD bytes, while Z report bodies are little-endian.
// Transaction bodies go through TSdCardData::ReadBuffer, which walks a body record by record and
// files each kind in its own collection. The walk stops at an unknown code or at a record running
// past the body, keeping what came before. Settings and Z reports add one entry per good Load and
// nothing for a cut or malformed block, while departments keep the whole slots of a cut block.
TEST(RecordHeader, DecodesKindLengthAndDate) {
    // Bytes 1-3 give the length 0x30 = 48 and bytes 9-12 give SNo 00 00 01 00 = 256. Bytes 13-14
    // give Z1Count 0x002C = 44, and byte 15 gives AType.
    Bytes h{0x84, 0x00, 0x00, 0x30, 0x24, 0x12, 0x31, 0x23, 0x59,
            0x00, 0x00, 0x01, 0x00, 0x00, 0x2C, 0x01, 0, 0, 0, 0};
    TEJTDIndex header;
    ASSERT_TRUE(header.Decode(h, 0));
    EXPECT_EQ(header.ejHead.ej_type, 4) << "bit 7 is ignored";
    EXPECT_EQ(header.ejHead.len, 48);
    EXPECT_EQ(header.year, 24);
    EXPECT_EQ(header.month, 12);
    EXPECT_EQ(header.day, 31);
    EXPECT_EQ(header.hour, 23);
    EXPECT_EQ(header.min, 59);
    EXPECT_EQ(header.SNo, 256);
    EXPECT_EQ(header.Z1Count, 44);
    EXPECT_EQ(header.AType, 1);

    // 0x2A in the month byte is not a valid BCD month, so Decode fails. Cutting the view to 12 of
    // the 20 bytes also fails.
    h[5] = 0x2A;
    EXPECT_FALSE(TEJTDIndex().Decode(h, 0));
    EXPECT_FALSE(TEJTDIndex().Decode(ByteView(h).first(12), 0)) << "a cut header";
}

// Assign copies the numbers and date fields but keeps the target's own SNoEnd (42, not 100) and
// its ejHead (len stays 0, not 99).
TEST(RecordHeader, AssignKeepsHeadAndSNoEnd) {
    TEJTDIndex source, target;
    source.SNo = 5;
    source.Z1Count = 6;
    source.AType = 2;
    source.day = 7;
    source.ejHead.len = 99;
    source.SNoEnd = 100;
    target.SNoEnd = 42;
    target.Assign(source);
    EXPECT_EQ(target.SNo, 5);
    EXPECT_EQ(target.Z1Count, 6);
    EXPECT_EQ(target.AType, 2);
    EXPECT_EQ(target.day, 7);
    EXPECT_EQ(target.SNoEnd, 42);
    EXPECT_EQ(target.ejHead.len, 0);
}

TEST(ConfigBlocks, DepartmentsAlwaysTenAndShortBlockKeepsWholeSlots) {
    TDepartments departments;
    // A single department still gives ten slots, the unset ones with an empty name and zero price.
    // Item past the last slot returns nullptr.
    departments.Load(DepartmentsBody({{"PIECZYWO", 1, 0, 350}}));
    ASSERT_EQ(departments.Count(), 10);
    EXPECT_EQ(departments.Item(0)->Name, "PIECZYWO");
    EXPECT_EQ(departments.Item(0)->TaxIdx, 1);
    EXPECT_EQ(departments.Item(0)->UnitPrice, 350) << "hundredths with no decimals set";
    EXPECT_EQ(departments.Item(9)->Name, "");
    EXPECT_EQ(departments.Item(9)->UnitPrice, 0);
    EXPECT_EQ(departments.Item(10), nullptr);

    // A block cut inside slot 3: slots 0-2 decode, the rest are dropped.
    Bytes cut = DepartmentsBody({});
    // With a 4-byte prefix and 32-byte slots, 4 + 96 + 10 = 110 bytes hold three whole slots. The
    // partial fourth slot is dropped along with the rest.
    cut.resize(4 + 32 * 3 + 10);
    departments.Load(cut);
    EXPECT_EQ(departments.Count(), 3);
}

TEST(ConfigBlocks, RecyclesAndSettings) {
    TRecycles recycles;
    recycles.Load(RecyclesBody({{"5901234123457", 1999}}));
    ASSERT_EQ(recycles.Count(), 100);
    // The 13-digit barcode reads back zero-padded to 14 digits.
    EXPECT_EQ(recycles.Item(0)->Barcode, "05901234123457");
    EXPECT_EQ(recycles.Item(0)->UPrice, 1999);

    Sysset s;
    s.headerLines[0] = "SKLEP";
    s.taxRates[1] = 800;
    Bytes body = SyssetBody(s);
    ASSERT_EQ(body.size(), 596u);
    body[551] = 0xFC;
    body[552] = 0x08;
    TSyssets settings;
    // Z1Count set before Load is stamped on each decoded entry, and loading the same body twice
    // gives two entries.
    settings.Z1Count = 17;
    settings.Load(body);
    settings.Load(body);
    ASSERT_EQ(settings.Count(), 2) << "settings accumulate";
    const TSysset& first = *settings.Item(0);
    EXPECT_EQ(first.TaxRates[0], 2300);
    EXPECT_EQ(first.TaxRates[1], 800);
    EXPECT_EQ(first.FiscalNo, "XQZ 55500012");
    EXPECT_EQ(first.HeaderLines[0], "SKLEP");
    EXPECT_EQ(first.PaymentNames[1], "KARTA");
    EXPECT_EQ(first.NIPSet, 1);
    EXPECT_EQ(first.Z1Count, 17);

    body.resize(560); // cut inside the rates: not decoded, nothing added
    settings.Load(body);
    EXPECT_EQ(settings.Count(), 2);
}

// Reads one kind-4 record holding body through the card reader.
TSdCardData ReadTransactionBody(const Bytes& body, int64_t sno = 9) {
    TSdCardData card;
    card.ReadBuffer(Record(kTransactionData, Stamp{}, sno, 3, 1, body));
    return card;
}

TEST(Transactions, WalkOfStartSaleAndEnd) {
    Sale sale;
    sale.name = "Mleko";
    sale.unitPrice = 3.5;
    sale.qty = 2;
    sale.amount = 7;
    sale.taxIdx = 1;
    sale.taxRate = 8;
    const Bytes body = Concat({TradeStartRec(Stamp{}, 9, 3, 1), SaleRec(sale), AmountRec(0x02, 7)});
    // A trade start is 18 bytes, a sale line named Mleko 37 and an amount record 8. The end record
    // therefore begins at 18 + 37 = 55.
    ASSERT_EQ(body.size(), 18u + 37u + 8u);
    const TSdCardData card = ReadTransactionBody(body);
    ASSERT_EQ(card.TradeStarts.Count(), 1);
    ASSERT_EQ(card.PLUSales.Count(), 1);
    ASSERT_EQ(card.TradeEnds.Count(), 1);
    EXPECT_EQ(card.PLUSales.position, 55) << "the end record is read at 55";
    EXPECT_DOUBLE_EQ(card.TradeEnds.Item(0)->total(), 7.0);
    const TPLUSalefmt& line = *card.PLUSales.Item(0);
    EXPECT_EQ(line.name, "Mleko");
    EXPECT_EQ(line.barcode, "05900000000017");
    EXPECT_DOUBLE_EQ(line.UnitPrice, 3.5);
    EXPECT_DOUBLE_EQ(line.qty, 2.0);
    EXPECT_DOUBLE_EQ(line.amount, 7.0);
    EXPECT_EQ(line.Unitname, "szt");
    EXPECT_EQ(line.TaxStr, "B");
    EXPECT_DOUBLE_EQ(line.TaxRate, 8.0);
    EXPECT_EQ(line.Z1Count, 9) << "a sale line is stamped with its document number";
    const Ttradestart& start = *card.TradeStarts.Item(0);
    EXPECT_EQ(start.SNo, 9);
    // Both the start record's own number and the journal record header carry SNo 9 here.
    EXPECT_EQ(start.EJHeadInfo.SNo, 9);
    EXPECT_EQ(start.year, 24);
}

TEST(Transactions, SaleLineEdgeCases) {
    Sale empty;
    empty.name = "";
    // With an empty name the sale line is 32 bytes, five fewer than with Mleko. The name's length
    // therefore sets where the next record starts.
    const TSdCardData a = ReadTransactionBody(Concat({SaleRec(empty), AmountRec(0x08, 1)}));
    ASSERT_EQ(a.PLUSales.Count(), 1);
    EXPECT_EQ(a.PLUSales.Item(0)->name, "");
    EXPECT_EQ(a.Payments.Count(), 1) << "the next record starts at 32";

    Sale cancelled;
    // Code 0x21 makes both quantity and amount read back negative. The quantity is stored in
    // thousandths, so 2 becomes 0x07D0 = 2000.
    cancelled.code = 0x21;
    cancelled.qty = 2;
    cancelled.amount = 10;
    Bytes raw = SaleRec(cancelled);
    EXPECT_EQ((Bytes(raw.begin() + 12, raw.begin() + 16)), (Bytes{0, 0, 0x07, 0xD0}));
    const TSdCardData b = ReadTransactionBody(raw);
    ASSERT_EQ(b.PLUSales.Count(), 1);
    EXPECT_DOUBLE_EQ(b.PLUSales.Item(0)->qty, -2.0);
    EXPECT_DOUBLE_EQ(b.PLUSales.Item(0)->amount, -10.0);

    struct RateCase {
        uint8_t hi, lo;
        int taxIdx;
        double rate;
        const char* letter;
    } rates[] = {{0x27, 0x10, 0, 0.0, "A"}, {0x08, 0xFC, 8, 23.0, "I"}, {0x00, 0x00, 9, 0.0, ""}};
    // Byte 27 holds the tax index and bytes 28-29 the rate, high byte first. Index 8 with 0x08FC =
    // 2300 reads as 23.0 with letter I, while index 9 gives no letter.
    for (const RateCase& r : rates) {
        Bytes line = SaleRec(Sale{});
        line[27] = static_cast<uint8_t>(r.taxIdx);
        line[28] = r.hi;
        line[29] = r.lo;
        const TSdCardData c = ReadTransactionBody(line);
        ASSERT_EQ(c.PLUSales.Count(), 1);
        EXPECT_DOUBLE_EQ(c.PLUSales.Item(0)->TaxRate, r.rate);
        EXPECT_EQ(c.PLUSales.Item(0)->TaxStr, r.letter);
    }
}

TEST(Transactions, EveryFixedRecordKind) {
    // One record of each fixed-length kind. The counts pin which code lands in which collection:
    // 0x08 and 0x0B both go to Payments, 0x27, 0x2B and 0x2C to Subtotals, and 0x2F and 0x30 to
    // NoSales. Reading the final MD5 record shows the walk reached the body's end.
    const Bytes body = Concat({
        AmountRec(0x08, 123.45), AmountRec(0x0B, 1), FcPayRec(2, 5, 21.5), UserDefRec(4, 0),
        AmountRec(0x0E, 0.55), ShortRec(0x23), AmountRec(0x24, 1), AmountRec(0x28, 2),
        RateRec(0x25, 10, 1.5), RateRec(0x2A, 5, 0.5), AmountRec(0x27, 9), AmountRec(0x2B, 9),
        AmountRec(0x2C, 9), ShortRec(0x2D), AmountRec(0x2E, 100), ShortRec(0x2F), ShortRec(0x30),
        RcptInfoRec(77, 0), Md5Rec("0123456789ABCDEF"),
    });
    const TSdCardData card = ReadTransactionBody(body);
    EXPECT_EQ(card.Payments.Count(), 2);
    EXPECT_DOUBLE_EQ(card.Payments.Item(0)->amount(), 123.45);
    EXPECT_EQ(card.Payments.Item(1)->ID, 0x0B);
    ASSERT_EQ(card.FcPayments.Count(), 1);
    EXPECT_DOUBLE_EQ(card.FcPayments.Item(0)->localAmt, 21.5);
    EXPECT_EQ(card.UserDefPayments.Count(), 1);
    EXPECT_DOUBLE_EQ(card.PayChanges.Item(0)->chgAmt(), 0.55);
    EXPECT_EQ(card.ItemCorrs.Count(), 1);
    EXPECT_EQ(card.PLUDiscs.Count(), 2);
    ASSERT_EQ(card.PLUMrates.Count(), 2);
    EXPECT_DOUBLE_EQ(card.PLUMrates.Item(0)->mPRate, 10.0);
    EXPECT_DOUBLE_EQ(card.PLUMrates.Item(0)->amount, 1.5);
    EXPECT_EQ(card.Subtotals.Count(), 3);
    EXPECT_EQ(card.AllVoids.Count(), 1);
    EXPECT_DOUBLE_EQ(card.Raopers.Item(0)->amount(), 100.0);
    EXPECT_EQ(card.NoSales.Count(), 2);
    EXPECT_EQ(card.RcptInfos.Item(0)->RcptNoRtn, 77);
    EXPECT_EQ(card.Rcptmd5s.Item(0)->MD5Sum, "0123456789ABCDEF");
}

TEST(Transactions, WalkStopsOnUnknownCodeOrRecordPastTheBody) {
    // Unknown code first: nothing from this body, the next journal record is still read.
    TSdCardData card;
    // Code 0x05 stops the first body's walk before its payment, yet the next journal record's
    // payment of 2 is still decoded.
    card.ReadBuffer(Concat({Record(kTransactionData, Stamp{}, 1, 1, 1,
                                   Concat({Bytes{0x05}, AmountRec(0x08, 1)})),
                            Record(kTransactionData, Stamp{}, 2, 1, 1, AmountRec(0x08, 2))}));
    ASSERT_EQ(card.Payments.Count(), 1);
    EXPECT_DOUBLE_EQ(card.Payments.Item(0)->amount(), 2.0);

    // An unknown code after good records keeps them.
    const TSdCardData a =
        ReadTransactionBody(Concat({AmountRec(0x08, 1), Bytes{0x40}, AmountRec(0x08, 2)}));
    EXPECT_EQ(a.Payments.Count(), 1);

    // A sale line whose name runs past the body ends the walk; earlier records stay.
    Sale sale;
    sale.name = "Chleb";
    Bytes line = SaleRec(sale);
    // Two bytes short, the name no longer fits inside the body, so the whole sale line is skipped.
    line.resize(line.size() - 2);
    const TSdCardData b = ReadTransactionBody(Concat({AmountRec(0x08, 1), line}));
    EXPECT_EQ(b.Payments.Count(), 1);
    EXPECT_EQ(b.PLUSales.Count(), 0);

    // A fixed-length record cut by the end of the body is not read.
    Bytes end = AmountRec(0x02, 1);
    // Only five of the end record's eight bytes remain, so no TradeEnd is added.
    end.resize(5);
    const TSdCardData c = ReadTransactionBody(Concat({AmountRec(0x08, 1), end}));
    EXPECT_EQ(c.Payments.Count(), 1);
    EXPECT_EQ(c.TradeEnds.Count(), 0);
}

TEST(Transactions, NipRecord) {
    TSdCardData card;
    // The NIP body carries its own document number, 40, which is kept instead of the record
    // header's 41.
    card.ReadBuffer(Record(kNipRecord, Stamp{}, 41, 1, 1, NipBody("5260001246", 40)));
    ASSERT_EQ(card.NipSales.Count(), 1);
    EXPECT_EQ(card.NipSales.Item(0)->CustomerNip, "5260001246");
    EXPECT_EQ(card.NipSales.Item(0)->sno, 40) << "the body's own number";

    // Reading into the same card starts from empty collections. The count falls from 1 to 0
    // because this 23-byte body is too short to decode.
    card.ReadBuffer(Record(kNipRecord, Stamp{}, 41, 1, 1, Bytes(23, '1')));
    EXPECT_EQ(card.NipSales.Count(), 0) << "a short NIP body is not decoded";
}

TEST(ZReport, DecodesLittleEndianBody) {
    ZReport z;
    z.stamp = Stamp{24, 3, 1, 23, 55};
    z.z1 = 300;
    z.taxAmts[0] = 525;
    z.taxAmts[8] = -100;
    z.netSale = 123456;
    z.receiptCnt = 12;
    z.allNetSale = 9999999;
    z.prnLineCnt = 80;
    z.sha1 = {0x12345678, 0, 0xFFFFFFFF, 1, 0xABCDEF01};
    z.checkSum = 0x5A;
    // The writer stores z1 least significant byte first at bytes 5-6 (300 = 0x012C) and the first
    // SHA-1 word at bytes 203-206.
    Bytes body = ZReportBody(z);
    ASSERT_EQ(body.size(), static_cast<size_t>(kZReportBodySize));
    EXPECT_EQ(body[5], 0x2C);
    EXPECT_EQ(body[6], 0x01);
    EXPECT_EQ((Bytes(body.begin() + 203, body.begin() + 207)), (Bytes{0x78, 0x56, 0x34, 0x12}));

    TEpromZ1reps reports;
    reports.Load(body);
    ASSERT_EQ(reports.Count(), 1);
    const TEpromZ1rep& r = *reports.Item(0);
    EXPECT_EQ(r.Day, 1);
    EXPECT_EQ(r.Month, 3);
    EXPECT_EQ(r.Year, 24);
    EXPECT_EQ(r.Z1Count, 300);
    EXPECT_EQ(r.TaxAmts(0), 525) << "amounts stay in hundredths";
    EXPECT_EQ(r.TaxAmts(8), -100);
    EXPECT_EQ(r.NetSale, 123456);
    EXPECT_EQ(r.ReceiptCnt, 12);
    EXPECT_EQ(r.AllNetSale, 9999999);
    EXPECT_EQ(r.PrnLineCnt, 80);
    // Each 32-bit word becomes 8 uppercase hex digits, in word order.
    EXPECT_EQ(r.SHA1, "1234567800000000FFFFFFFF00000001ABCDEF01");
    EXPECT_EQ(r.DFRSha1, std::string(40, '0'));
    EXPECT_EQ(r.CheckSum, 0x5A);

    // The largest 8-byte amount stays a (rounded) positive number.
    Bytes huge = body;
    // Bytes 79-86 hold NetSale. Seven FF bytes then 7F form the largest signed 64-bit value, about
    // 9.22e18, which must not turn negative.
    std::fill(huge.begin() + 79, huge.begin() + 86, 0xFF);
    huge[86] = 0x7F;
    TEpromZ1reps big;
    big.Load(huge);
    ASSERT_EQ(big.Count(), 1);
    EXPECT_GT(big.Item(0)->NetSale, 9.2e18);

    // 0x3A is not a valid BCD day, so the body is rejected and the count stays at 1.
    body[0] = 0x3A;
    reports.Load(body);
    EXPECT_EQ(reports.Count(), 1) << "a bad day byte is not decoded";
    // The day is restored first, so only the 223-byte length can cause the next rejection.
    body[0] = 0x01;
    body.resize(223);
    reports.Load(body);
    EXPECT_EQ(reports.Count(), 1) << "a cut report is not decoded";
}

} // namespace
} // namespace torvaej
