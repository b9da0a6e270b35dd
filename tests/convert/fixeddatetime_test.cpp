// The fixed-format reader of date, time and timestamp texts against the
// general reader, over valid, boundary and nearly valid texts: where it takes
// a text the general reader gives the same value with no diagnostic, and it
// posts and writes nothing for any text it leaves to the general reader. At
// the conversion's entry, a text in UTF-8 (which the fixed reader may take)
// converts exactly as the same text in UTF-16 (which only the general reader
// reads): same return code, bytes, length and diagnostics.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/basecvt.h"
#include "convert/basestring.h"
#include "convert/datetime.h"
#include "convert/fixeddatetime.h"
#include "convert/number.h"
#include "support/cvtfixture.h"
#include "support/diagscope.h"
#include "support/errorscope.h"

using cvttest::Guarded;
using cvttest::Stmt;
using katest::DiagScope;

namespace {

// Which kinds the fixed reader takes a text as: D date, T time, F time with
// fraction, S timestamp. `leap` is that with seconds up to 61, where it
// differs.
struct Case {
    const char* text;
    const char* fixed;
    const char* leap = nullptr;
};

const Case kCases[] = {
    // The server's shapes.
    {"2024-03-05", "DS"},
    {"2024-03-05 17:45:12", "S"},
    {"2024-03-05 17:45:12.1", "S"},
    {"2024-03-05 17:45:12.12", "S"},
    {"2024-03-05 17:45:12.123456", "S"},
    {"2024-03-05 17:45:12.12345678", "S"},
    {"2024-03-05 17:45:12.123456789", "S"},
    {"2024-03-05 00:00:00.000000000", "S"},
    {"2024-03-05 17:45:12.000000001", "S"},
    {"17:45:12", "TF"},
    {"17:45:12.5", "F"},
    {"17:45:12.987654321", "F"},
    {"00:00:00", "TF"},
    // Calendar and clock boundaries.
    {"0001-01-01", "DS"},
    {"9999-12-31 23:59:59.999999999", "S"},
    {"2024-02-29", "DS"},
    {"2000-02-29", "DS"},
    {"2023-02-28", "DS"},
    {"1900-02-28", "DS"},
    {"2024-04-30", "DS"},
    {"2024-12-31", "DS"},
    {"2024-01-28", "DS"},
    {"2024-01-29", "DS"},
    {"2024-11-30", "DS"},
    {"2023-02-28 12:00:00", "S"},
    {"0001-12-28", "DS"},
    {"9999-02-29", ""},
    {"2024-11-31", ""},
    {"2024-09-31 00:00:00", ""},
    {"2024-00-28", ""},
    {"2024-12-00", ""},
    {"2024-01-31 23:59:59", "S"},
    {"23:59:59.999999999", "F"},
    // Leap seconds, valid only with the leap-second setting.
    {"2024-06-30 23:59:60", "", "S"},
    {"2024-06-30 23:59:61.5", "", "S"},
    {"23:59:60", "", "TF"},
    {"23:59:62", ""},
    // Dates that do not exist.
    {"1900-02-29", ""},
    {"2023-02-29", ""},
    {"2100-02-29", ""},
    {"2024-02-30", ""},
    {"2024-04-31", ""},
    {"2024-06-31 10:00:00", ""},
    {"2024-13-01", ""},
    {"2024-00-10", ""},
    {"2024-01-00", ""},
    {"2024-01-32", ""},
    {"0000-01-01", ""},
    {"0000-01-01 00:00:00", ""},
    // Times that do not exist, or only with the 24th-hour setting.
    {"2024-01-01 24:00:00", ""},
    {"2024-01-01 24:00:00.0", ""},
    {"2024-01-01 24:00:01", ""},
    {"2024-01-01 23:60:00", ""},
    {"24:00:00", ""},
    {"25:00:00", ""},
    {"12:60:00", ""},
    // More than nine fraction digits: dropped, with or without a warning.
    {"2024-03-05 17:45:12.1234567890", ""},
    {"2024-03-05 17:45:12.1234567891", ""},
    {"17:45:12.0000000001", ""},
    // Shapes the general reader reads (or refuses) in its own way.
    {"-2024-01-01", ""},
    {"-2024-01-01 10:00:00", ""},
    {"+2024-01-01", ""},
    {"2024-03-05 ", ""},
    {" 2024-03-05", ""},
    {"2024-03-05 17:45:12 ", ""},
    {"\t17:45:12\n", ""},
    {"2024-3-05", ""},
    {"2024-03-5", ""},
    {"24-03-05", ""},
    {"12024-03-05", ""},
    {"2024/03/05", ""},
    {"2024.03.05", ""},
    {"2024-03-05T17:45:12", ""},
    {"2024-03-05  17:45:12", ""},
    {"2024-03-05\t17:45:12", ""},
    {"2024-03-05 17:45", ""},
    {"2024-03-05 17", ""},
    {"2024-03-05 7:45:12", ""},
    {"2024-03-05 17:45:1", ""},
    {"2024-03-05 17:45:1x", ""},
    {"2024-03-05 17-45-12", ""},
    {"2024-03-05 17:45:12.", ""},
    {"2024-03-05 17:45:12.12a", ""},
    {"2024-03-05 17:45:12,5", ""},
    {"2024-03-05 17:45:12+01:00", ""},
    {"2024-03-05 17:45:12-0800", ""},
    {"2024-03-05 17:45:12.5+01", ""},
    {"17:45:12.", ""},
    {"17:45:12+01", ""},
    {"17:45", ""},
    {"1:02:03", ""},
    {"+1:02:03", ""},
    {"17:45:12 ", ""},
    {"2O24-03-05", ""},
    {"2024-0 -05", ""},
    {"2024-03-05 1 :45:12", ""},
    {"", ""},
    {"2024", ""},
    // Every fraction length, and bytes just outside the digits ('/' and
    // ':' either side of them, bytes with the high bit) in every field.
    {"2024-03-05 17:45:12.9", "S"},
    {"2024-03-05 17:45:12.987", "S"},
    {"2024-03-05 17:45:12.9876", "S"},
    {"2024-03-05 17:45:12.98765", "S"},
    {"2024-03-05 17:45:12.9876543", "S"},
    {"2024-03-05 17:45:12.98765432", "S"},
    {"2024-03-05 17:45:12.909090909", "S"},
    {"17:45:12.1234", "F"},
    {"17:45:12.12345678", "F"},
    {"17:45:12.098765432", "F"},
    {"1582-10-10", "DS"},
    {"0999-09-09 09:09:09.9", "S"},
    {"2024-03-05 17:45:12.12345/", ""},
    {"2024-03-05 17:45:12.1234:", ""},
    {"2024-03-05 17:45:12.:2345678", ""},
    {"2024-03-05 17:45:12./23456789", ""},
    {"2024-03-05 17:45:12.12345678:", ""},
    {"2024-03-05 17:45:12.1\xb9", ""},
    {"2024-03-05 17:4\xb5:12", ""},
    {"2024-03-05 1/:45:12", ""},
    {"2024-03-05 17:45:1:", ""},
    {"2024-03-05 17:45:12.12345678\xb9", ""},
    {"/024-03-05", ""},
    {"202:-03-05", ""},
    {"2024-0:-05", ""},
    {"2024-03-/5", ""},
    {"2024-03-0:", ""},
    {"2024-03-0\xb5", ""},
    {"2024-03-05 17:45:12.0\xb0", ""},
};

const int32_t kKinds[] = {kBaseKindDate, kBaseKindTime, kBaseKindTimeFraction, kBaseKindTimestamp};

char letterOf(int32_t kind)
{
    switch (kind) {
    case kBaseKindDate: return 'D';
    case kBaseKindTime: return 'T';
    case kBaseKindTimeFraction: return 'F';
    default: return 'S';
    }
}

// The fields of a structure of the kind, as text (the time-with-fraction
// structure has padding no reader promises anything about).
std::string fieldsOf(int32_t kind, const void* p)
{
    char out[96];
    switch (kind) {
    case kBaseKindDate: {
        BaseDate d;
        std::memcpy(&d, p, sizeof d);
        std::snprintf(out, sizeof out, "%d-%u-%u", d.year, d.month, d.day);
        break;
    }
    case kBaseKindTime: {
        BaseTime t;
        std::memcpy(&t, p, sizeof t);
        std::snprintf(out, sizeof out, "%u:%u:%u", t.hour, t.minute, t.second);
        break;
    }
    case kBaseKindTimeFraction: {
        BaseTimeFraction t;
        std::memcpy(&t, p, sizeof t);
        std::snprintf(out, sizeof out, "%u:%u:%u.%u", t.hour, t.minute, t.second, t.fraction);
        break;
    }
    default: {
        BaseTimestamp ts;
        std::memcpy(&ts, p, sizeof ts);
        std::snprintf(out, sizeof out, "%d-%u-%u %u:%u:%u.%u", ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                      ts.fraction);
        break;
    }
    }
    return out;
}

// Every SQLSTATE and message posted in the scope, in order.
std::string diagnostics(DiagScope& d)
{
    std::string out;
    for (size_t i = 0; i < d.size(); ++i)
        out += katest::sqlstate(d.at(i)) + " " + d.text(i) + (d.warning(i) ? " (warning)|" : "|");
    return out;
}

// The settings that change what the general reader takes or reports.
struct Variant {
    bool leapSecond;
    bool allowTime24;
    bool allowHH24;
    bool negativeYears;
    uint32_t truncationBehavior;
    bool odbc2;
};

std::vector<Variant> variants()
{
    std::vector<Variant> out;
    for (int bits = 0; bits < 64; ++bits)
        out.push_back(Variant{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                              (bits & 16) != 0 ? 1u : 0u, (bits & 32) != 0});
    return out;
}

std::string describe(const Variant& v)
{
    return std::string("leapSecond=") + (v.leapSecond ? "1" : "0") + " allowTime24=" + (v.allowTime24 ? "1" : "0") +
           " allowHH24=" + (v.allowHH24 ? "1" : "0") + " negativeYears=" + (v.negativeYears ? "1" : "0") +
           " truncation=" + std::to_string(v.truncationBehavior) + " odbc2=" + (v.odbc2 ? "1" : "0");
}

void apply(BaseConvertSettings& s, const Variant& v)
{
    s.leapSecond = v.leapSecond;
    s.allowTime24 = v.allowTime24;
    s.allowHH24 = v.allowHH24;
    s.negativeYears = v.negativeYears;
    s.timestampTruncationBehavior = v.truncationBehavior;
    s.odbc2 = v.odbc2;
}

// Diagnostics are compared with their message texts.
class WithCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(katest::openCatalogue(), 0); }
    static void TearDownTestSuite() { katest::closeCatalogue(); }
};
class FixedDateTimeReader : public WithCatalogue {};
class FetchedDateTimeText : public WithCatalogue {};

}  // namespace

TEST_F(FixedDateTimeReader, TakesExactlyTheServersShapesWithValidValues)
{
    for (const Case& c : kCases) {
        const std::string text = c.text;
        for (int32_t highest : {59, 61}) {
            const std::string expect = highest == 61 && c.leap != nullptr ? c.leap : c.fixed;
            std::string took;
            for (int32_t kind : kKinds) {
                SCOPED_TRACE("'" + text + "' as " + letterOf(kind) + ", seconds to " + std::to_string(highest));
                Guarded buf(kBaseTimestampSize);
                int64_t produced = -1;
                DiagScope d;
                // An exact-size copy, so that a read past the text is caught.
                std::vector<char> exact(text.begin(), text.end());
                const bool taken = baseReadFixedDateTime(exact.data(), static_cast<int64_t>(exact.size()), kind,
                                                         highest, buf.data(), &produced);
                EXPECT_EQ(d.size(), 0u) << diagnostics(d);
                EXPECT_TRUE(buf.guardsIntact());
                if (taken) {
                    took += letterOf(kind);
                    EXPECT_EQ(produced, baseKindSize(kind));
                } else {
                    EXPECT_TRUE(buf.untouched());
                    EXPECT_EQ(produced, -1);
                }
            }
            EXPECT_EQ(took, expect) << "'" << text << "', seconds to " << highest;
        }
    }
}

TEST_F(FixedDateTimeReader, AgreesWithTheGeneralReaderUnderEverySetting)
{
    for (const Variant& v : variants()) {
        SCOPED_TRACE(describe(v));
        BaseConvertContext ctx;
        apply(ctx.settings, v);
        const int32_t highest = v.leapSecond ? 61 : 59;
        const uint32_t flags = baseFetchFlags(ctx.settings);
        for (const Case& c : kCases) {
            const std::string text = c.text;
            for (int32_t kind : kKinds) {
                SCOPED_TRACE("'" + text + "' as " + letterOf(kind));
                alignas(8) uint8_t fixed[kBaseTimestampSize];
                int64_t fixedProduced = -1;
                if (!baseReadFixedDateTime(text.data(), static_cast<int64_t>(text.size()), kind, highest, fixed,
                                           &fixedProduced))
                    continue;
                alignas(8) uint8_t general[kBaseTimestampSize];
                int64_t generalProduced = -1;
                DiagScope d;
                const KaStatus rc = baseConvertToChar(
                    &ctx, kBaseKindText, kCodePageUtf8, text.data(), static_cast<int64_t>(text.size()), kind, 0,
                    general, &generalProduced, sizeof general, 9, kBaseTruncWarn, highest, v.negativeYears, flags);
                EXPECT_TRUE(rc.ok());
                EXPECT_EQ(diagnostics(d), "");
                EXPECT_EQ(fixedProduced, generalProduced);
                EXPECT_EQ(fieldsOf(kind, fixed), fieldsOf(kind, general));
            }
        }
    }
}

namespace {

// A column type, its size and scale, and the C type asked for.
struct Pair {
    int16_t sqlType;
    int64_t size;
    int16_t scale;
    int16_t cType;
};

const Pair kPairs[] = {
    {SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIMESTAMP, 29, 9, SQL_C_TYPE_TIMESTAMP},
    {SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_TYPE_TIMESTAMP},
    {SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP},
    {SQL_TYPE_TIME, 18, 9, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIME, 8, 0, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, 29, 9, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIMESTAMP, 29, 9, SQL_C_TYPE_TIME},
    {SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_TIMESTAMP},
    {SQL_VARCHAR, 64, 0, SQL_C_TYPE_DATE},
    {SQL_VARCHAR, 64, 0, SQL_C_TYPE_TIME},
    {SQL_VARCHAR, 64, 0, SQL_C_TYPE_TIMESTAMP},
    {SQL_TYPE_DATE, 10, 0, SQL_C_BINARY},
    {SQL_TYPE_TIMESTAMP, 29, 9, SQL_C_BINARY},
};

struct Outcome {
    KaStatus rc;
    std::string bytes;
    int64_t length;
    std::string diagnostics;
};

Outcome convert(Stmt& s, const Pair& p, const std::string& src, int64_t codePage)
{
    Guarded buf(kBaseTimestampSize);
    int64_t length = -99;
    BaseOutString out(buf.data(), kBaseTimestampSize, &length, nullptr);
    DiagScope d;
    s.resetLongData();
    const KaStatus rc = s.sqlToC(p.sqlType, p.size, p.scale, false, p.cType, &out, src.data(),
                                 static_cast<int64_t>(src.size()), kBaseKindText, codePage);
    EXPECT_TRUE(buf.guardsIntact());
    return {rc, buf.str(buf.size()), length, diagnostics(d)};
}

}  // namespace

TEST_F(FetchedDateTimeText, ConvertsInUtf8AsInUtf16)
{
    for (const Variant& v : variants()) {
        SCOPED_TRACE(describe(v));
        Stmt s;
        apply(s.ctx.settings, v);
        for (const Pair& p : kPairs) {
            for (const Case& c : kCases) {
                const std::string text = c.text;
                SCOPED_TRACE("'" + text + "' from SQL type " + std::to_string(p.sqlType) + "(" +
                             std::to_string(p.size) + "," + std::to_string(p.scale) + ") to C type " +
                             std::to_string(p.cType));
                std::u16string wide(text.begin(), text.end());
                const Outcome narrow = convert(s, p, text, kCodePageUtf8);
                const Outcome general = convert(s, p, cvttest::u16le(wide), kCodePageUtf16LE);
                EXPECT_EQ(narrow.rc.failed(), general.rc.failed());
                EXPECT_EQ(narrow.diagnostics, general.diagnostics);
                if (narrow.rc.ok() && general.rc.ok()) {
                    EXPECT_EQ(narrow.length, general.length);
                    EXPECT_EQ(narrow.bytes, general.bytes);
                }
            }
        }
    }
}
