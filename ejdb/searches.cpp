/*
 * Runs the Report and Sale Receipt page searches over the index tables through Qt SQL, and joins
 * the selected documents' text files for showing. Each search builds its SQL text and a positional
 * value list side by side, so every "?" appended must be matched by a value appended in the same
 * order. Execute prepares, binds by position and throws EDbError on any refusal; Searched turns
 * that, or an EConvertError, into a failed result instead of letting it reach the page. Sale dates
 * are compared as text against whole-day bounds built by DayStart and DayAfter.
 */
#include "ejdb/searches.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "ejdb/database.h"
#include "ejrecords/codec.h"
#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

// The searches take and give UTF-8.
QString Q(const std::string& s) {
    // The length comes from the string, so a byte 0 inside it does not cut the text short.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QVariant& v) {
    return v.toString().toStdString();
}

// Whole days: from midnight of the first day to midnight after the last one, inclusive.
QString DayStart(const QDate& d) {
    return d.toString("yyyy-MM-dd") + " 00:00:00";
}
// The upper bound is midnight of the following day, and addDays carries across month and year
// ends; since the searches compare with <=, a document stamped exactly at that midnight is
// included.
QString DayAfter(const QDate& d) {
    return DayStart(d.addDays(1));
}

// Forward-only because every caller reads the rows once, in order; values bind to placeholders 0,
// 1, 2… in list order, and a failed prepare or exec is thrown as EDbError with the driver's text.
QSqlQuery Execute(const QSqlDatabase& db, const QString& statement, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(statement)) throw EDbError(q.lastError().text().toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) throw EDbError(q.lastError().text().toStdString());
    return q;
}

// Runs a search: its body answers false (with the result's message set) when
// it was not run; what the database or the number parser refuses is answered
// the same way, never thrown to the page.
template <typename R, typename Body> R Searched(Body&& body) {
    // The body writes rows straight into result, so rows pushed before a throw stay in the
    // returned result next to the failure message.
    R result;
    try {
        result.ok = body(result);
    } catch (const EDbError& e) {
        result.Fail(e.what());
    } catch (const EConvertError& e) {
        result.Fail(e.what());
    }
    return result;
}

// Three gives "?,?,?"; zero gives an empty list, which both callers avoid by checking for an empty
// set first.
QString Placeholders(size_t n) {
    QString list;
    for (size_t i = 0; i < n; ++i)
        list += i ? ",?" : "?";
    return list;
}

} // namespace

// Maps a type box item to the stored iType codes; kAllReport and any unknown item fall to default,
// and the empty answer means no type condition is added.
std::vector<int32_t> TypesOfItem(int item) {
    switch (item) {
    case kSaleCopy:
        return {1};
    case kZReportCopy:
        return {2};
    case kTaxChange:
        return {6};
    case kCurrencyChange:
        return {7};
    case kNotFiscal:
        return {4, 8};
    case kAllFiscal:
        return {1, 2};
    default:
        return {};
    }
}

TSearchTexts SearchTextsOf(const TLanguage& language) {
    // The two hints have no built-in text: a language file without them
    // must still not answer a refused search with a blank message.
    const auto hint = [&](const char* key, const char* plain) {
        const std::string text = language.Shown(key);
        // A text of only blanks counts as absent too.
        return Trim(text).empty() ? std::string(plain) : text;
    };
    // The order follows the fields of TSearchTexts: blankRange, missingNip, sold, canceledReceipt,
    // canceledPosition.
    return {hint("s295", "Enter both numbers of the range."),
            hint("s294", "Enter the customer's NIP."), language.Shown("s334"),
            language.Shown("s335"), language.Shown("s336")};
}

TReportResult RunReportSearch(const QSqlDatabase& db, const TReportFilter& f,
                              const TSearchTexts& texts) {
    return Searched<TReportResult>([&](TReportResult& result) {
        // Starting from "where 1=1" lets every filter append " and …" the same way, whether or not
        // an earlier one was added.
        QString sql =
            "select SaleDate, iTypeName, SNo_1, SNo, iType, CarrierNo, FiscalCode, txtfile "
            "from TRADESTARTFMT where 1=1";
        QVariantList values;
        // A typed type text wins over the chosen item; both sides pass through the fold function,
        // so the comparison ignores letter case.
        if (f.typedType) {
            sql += " and " + QString(kFoldFunction) + "(iTypeName)=?";
            values << Q(*f.typedType).toCaseFolded();
        } else if (const std::vector<int32_t> types = TypesOfItem(f.typeItem); !types.empty()) {
            // By type code: documents loaded under another interface language stay visible.
            sql += " and iType in (" + Placeholders(types.size()) + ")";
            for (int32_t t : types)
                values << t;
        }
        if (f.carrierNo != 0) {
            sql += " and CarrierNo=?";
            values << f.carrierNo;
        }
        if (f.byDate) {
            sql += " and (SaleDate>=? and SaleDate<=?)";
            values << DayStart(f.from) << DayAfter(f.to);
        }
        if (f.byNumbers) {
            const std::string from(Trim(f.numberFrom)), to(Trim(f.numberTo));
            // Either end blank answers the hint before any query is run; if StrToInt throws
            // EConvertError, Searched turns it into the message.
            if (from.empty() || to.empty()) return result.Fail(texts.blankRange);
            // Both ends are inclusive: 5 and 9 give SNo 5 to 9, while a reversed range such as 9
            // to 5 gives no rows.
            sql += " and (SNo>=? and SNo<=?)";
            values << static_cast<qlonglong>(StrToInt(from))
                   << static_cast<qlonglong>(StrToInt(to));
        }
        // Ordering by FSource after SNo keeps documents with the same number from different
        // sources in a stable order.
        sql += " order by SNo, FSource";
        QSqlQuery q = Execute(db, sql, values);
        while (q.next()) {
            TDocumentRow row;
            row.saleDate = S(q.value(0));
            row.typeName = S(q.value(1));
            row.number = S(q.value(2));
            row.sno = q.value(3).toLongLong();
            row.type = q.value(4).toInt();
            row.carrierNo = q.value(5).toInt();
            row.fiscalCode = S(q.value(6));
            row.textFile = q.value(7).toByteArray().toStdString(); // a path is bytes
            result.rows.push_back(std::move(row));
        }
        return true;
    });
}

TShownText RebuildShownText(const std::vector<TDocumentRow>& selected, bool writeFile) {
    // Without writeFile, path stays empty and no file is touched.
    TShownText shown;
    if (writeFile) shown.path = ProgramPath("EJData.txt");
    // The separator: 40 asterisks written as a 40-byte text field, then CR LF.
    Bytes separator(42, 0);
    int32_t pos = 0;
    TTorvaencode().WriteField(4, FieldValue(std::string(40, '*')), 0, 40, pos, separator);
    separator[40] = 13;
    separator[41] = 10;

    std::string& buffer = shown.text;
    bool mixed = false;
    std::string firstCode, lastCode;
    // Files are appended in selection order with the separator only between two files; codes X, X,
    // Y set mixed, so no fiscal code is shown, while X, X show X.
    for (size_t i = 0; i < selected.size(); ++i) {
        const TDocumentRow& row = selected[i];
        if (i == 0)
            firstCode = row.fiscalCode;
        else if (row.fiscalCode != firstCode)
            mixed = true;
        lastCode = row.fiscalCode;
        Bytes content;
        int error = 0;
        // The first unreadable file ends the rebuild before anything is written, so EJData.txt
        // keeps its earlier content.
        if (!ReadWholeFile(row.textFile, content, &error)) {
            shown.Fail(FileError(row.textFile, error));
            return shown;
        }
        buffer.append(content.begin(), content.end());
        if (i + 1 < selected.size()) buffer.append(separator.begin(), separator.end());
    }
    // Written whole or not at all: a full disk leaves the text shown before.
    if (const int error = writeFile ? ReplaceFile(shown.path, buffer) : 0; error != 0) {
        shown.Fail(FileError(shown.path, error));
        return shown;
    }
    // An empty selection reads nothing and (with writeFile) replaces EJData.txt with empty text,
    // yet answers ok with no lines and no fiscal code.
    shown.lines = SplitLines(buffer);
    if (!mixed) shown.shownFiscalCode = lastCode;
    shown.ok = true;
    return shown;
}

TSaleTotalsResult RunSaleTotals(const QSqlDatabase& db, const TSaleFilter& f,
                                const TSearchTexts& texts) {
    return Searched<TSaleTotalsResult>([&](TSaleTotalsResult& result) {
        // The missing NIP is answered before any SQL is built.
        if (f.nip == TNipKind::WithSelected && Trim(f.customerNip).empty())
            return result.Fail(texts.missingNip);
        QVariantList values;
        QString condition;
        // The receipts of a line are found by source and number: numbers repeat
        // across devices.
        const QString nipReceipts =
            "select 1 from NipSale A, TRADESTARTFMT B where A.Sno=B.SNo and A.FSource=B.FSource "
            "and B.iType=1 and A.Sno=P.z1count and A.FSource=P.FSource";
        const QString dates = " and (B.SaleDate>=? and B.SaleDate<=?)";
        // Appends the clause and its two values together, which keeps them in the same order as
        // the placeholders.
        auto addDates = [&](QString& clause) {
            if (!f.useDates) return;
            clause += dates;
            values << DayStart(f.from) << DayAfter(f.to);
        };
        switch (f.nip) {
        case TNipKind::WithAny:
        case TNipKind::WithSelected: {
            QString inner = nipReceipts;
            // The dates go in before the NIP condition, so their two values are pushed before the
            // NIP value, matching the order of the "?" marks.
            addDates(inner);
            if (f.nip == TNipKind::WithSelected) {
                inner += " and A.CustomerNIP=?";
                values << Q(f.customerNip);
            }
            condition = " and exists (" + inner + ")";
            break;
        }
        case TNipKind::Any:
        case TNipKind::Without: {
            // "Without NIP" is "Any" less the receipts that carry a NIP: the
            // fiscal receipts of the date range, not every sale outside the NIP
            // receipts of that range.
            QString inner = "select 1 from TRADESTARTFMT B where B.iType=1 and B.SNo=P.z1count "
                            "and B.FSource=P.FSource";
            addDates(inner);
            condition = " and exists (" + inner + ")";
            if (f.nip == TNipKind::Without)
                condition += " and not exists (select 1 from NipSale A where A.Sno=P.z1count and "
                             "A.FSource=P.FSource)";
            break;
        }
        }
        const bool hasName = !Trim(f.namePart).empty();
        // Kind 1 leaves the rate out, listing every rate an article was sold at.
        if (f.kind == 0) {
            // Rate letters are stored in capitals; the box accepts typing in either case.
            condition += " and P.Taxname=?";
            // Typing " b " becomes "B".
            values << Q(UpperCase(Trim(f.rate)));
        }
        QString names;
        if (hasName) {
            // Letter case ignored, Polish letters included: both sides folded.
            // Only the distinct names are folded (read from the name index), not
            // every sale line, which keeps a year's card within its time.
            names = "with Names as materialized (select distinct Name from PLUSALEFMT) ";
            // "kaw" matches every name that holds it anywhere after folding; the CTE holds no
            // placeholders, so this value still follows the rate in the binding order.
            condition += " and P.Name in (select Name from Names where " + QString(kFoldFunction) +
                         "(Name) like '%' || ? || '%')";
            values << Q(f.namePart).toCaseFolded();
        }
        // Grouping by name and rate gives an article sold at two rates two rows, each with its own
        // quantity sum.
        QSqlQuery q =
            Execute(db,
                    names +
                        "select P.Name, P.Taxname, sum(P.qty) as ItemCount from PLUSALEFMT "
                        "P where 1=1" +
                        condition + " group by P.Name, P.Taxname",
                    values);
        while (q.next())
            result.rows.push_back({S(q.value(0)), S(q.value(1)), q.value(2).toDouble()});
        return true;
    });
}

TSaleLinesResult RunSaleLines(const QSqlDatabase& db, const TSaleFilter& f, bool includeCanceled,
                              const std::vector<std::string>& names, const TSearchTexts& texts) {
    return Searched<TSaleLinesResult>([&](TSaleLinesResult& result) {
        if (f.nip == TNipKind::WithSelected && Trim(f.customerNip).empty())
            return result.Fail(texts.missingNip);
        // No names means no query at all: ok with no rows.
        if (names.empty()) return true;
        QVariantList values;
        // These three bind the three "?" of the status case, which comes first in the SQL text, so
        // they must lead the list, in the order 33, iType 1, iType 4.
        values << Q(texts.canceledPosition) << Q(texts.sold) << Q(texts.canceledReceipt);
        // The case tests ID 33 first, so a line with ID 33 shows the cancelled position text even
        // on a receipt of type 1; since the where clause admits only iType 1 and 4, every row gets
        // one of the three texts.
        QString sql = "select A.SaleDate, A.SNo, A.CarrierNo, B.Taxname, B.description, B.Name, "
                      "A.FSource, A.iType, B.ID, case when B.ID=33 then ? when A.iType=1 then ? "
                      "when A.iType=4 then ? end as Status from PLUSALEFMT B, TRADESTARTFMT A";
        sql += includeCanceled ? " where A.iType in (1,4)" : " where A.iType=1";
        const QString nips =
            "select 1 from NipSale N where N.Sno=B.z1count and N.FSource=B.FSource";
        switch (f.nip) {
        case TNipKind::Any:
            break;
        case TNipKind::Without:
            sql += " and not exists (" + nips + ")";
            break;
        case TNipKind::WithAny:
            sql += " and exists (" + nips + ")";
            break;
        case TNipKind::WithSelected:
            sql += " and exists (" + nips + " and N.CustomerNIP=?)";
            // The NIP value follows the status texts and comes before the names, as its "?" does
            // in the SQL.
            values << Q(f.customerNip);
            break;
        }
        sql += " and B.Name in (" + Placeholders(names.size()) + ")";
        for (const std::string& name : names)
            values << Q(name);
        // The join condition goes last because the type and NIP conditions already opened the
        // where clause; lines of the same SNo from two sources stay apart by FSource.
        sql += " and A.SNo=B.z1count and A.FSource=B.FSource order by B.Name, A.SNo";
        QSqlQuery q = Execute(db, sql, values);
        while (q.next()) {
            TSaleLine line;
            line.saleDate = S(q.value(0));
            line.sno = q.value(1).toLongLong();
            line.carrierNo = q.value(2).toInt();
            line.taxName = S(q.value(3));
            line.description = S(q.value(4));
            line.name = S(q.value(5));
            line.source = S(q.value(6));
            line.type = q.value(7).toInt();
            line.lineCode = q.value(8).toInt();
            line.status = S(q.value(9));
            result.rows.push_back(std::move(line));
        }
        return true;
    });
}

std::vector<std::string> TablePrintText(const std::vector<std::string>& titles,
                                        const std::vector<std::vector<std::string>>& rows,
                                        const std::vector<int>& widths) {
    std::vector<std::string> lines;
    // No rows give no heading either.
    if (rows.empty()) return lines;
    lines.push_back(RightAlignedFields(titles, widths));
    for (const std::vector<std::string>& row : rows)
        lines.push_back(RightAlignedFields(row, widths));
    return lines;
}

} // namespace torvaej
