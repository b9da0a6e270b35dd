// Code-page tables and lookups, the application-code-page scanners and the
// UTF-16/UTF-8 encoders.
#include "foundation/codepage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "foundation/fast.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"

namespace {

struct NumberName {
    int64_t number;
    const char* name;
};

struct NumberPair {
    int64_t key;
    int64_t value;
};

struct NameNumber {
    const char* name;
    int64_t number;
};

// Rows strictly ascend by number, as asserted below, so findRow can binary-search them, and each
// row's index is also its slot in resolvedNames. The row with a null name is a number without a
// name: ianaNameFromNumber and ianaConverterName give null for it, and ianaConverterAvailable
// gives true.
constexpr NumberName ianaCharsetTable[] = {
    {3, "ANSI_X3.4-1968"},
    {4, "ISO_8859-1:1987"},
    {5, "ISO_8859-2:1987"},
    {6, "ISO_8859-3:1988"},
    {7, "ISO_8859-4:1988"},
    {8, "ISO_8859-5:1988"},
    {9, "ISO_8859-6:1987"},
    {10, "ISO_8859-7:1987"},
    {11, "ISO_8859-8:1988"},
    {12, "ISO_8859-9"},
    {13, "ISO-8859-10"},
    {14, "ISO_6937-2-add"},
    {15, "JIS_X0201"},
    {16, "JIS_Encoding"},
    {17, "ibm-942_P120-2000"},
    {18, "Extended_UNIX_Code_Packed_Format_for_Japanese"},
    {19, "Extended_UNIX_Code_Fixed_Width_for_Japanese"},
    {20, "BS_4730"},
    {21, "SEN_850200_C"},
    {22, "IT"},
    {23, "ES"},
    {24, "DIN_66003"},
    {25, "NS_4551-1"},
    {26, "NF_Z_62-010"},
    {27, "ISO-10646-UTF-1"},
    {28, "ISO_646.basic:1983"},
    {29, "INVARIANT"},
    {30, "ISO_646.irv:1983"},
    {31, "NATS-SEFI"},
    {32, "NATS-SEFI-ADD"},
    {33, "NATS-DANO"},
    {34, "NATS-DANO-ADD"},
    {35, "SEN_850200_B"},
    {36, "ibm-1363_P11B-2000"},
    {37, "ISO-2022-KR"},
    {38, "EUC-KR"},
    {39, "ISO-2022-JP"},
    {40, "ISO-2022-JP-2"},
    {41, "JIS_C6220-1969-jp"},
    {42, "JIS_C6220-1969-ro"},
    {43, "PT"},
    {44, "greek7-old"},
    {45, "latin-greek"},
    {46, "NF_Z_62-010_(1973)"},
    {47, "Latin-greek-1"},
    {48, "ISO_5427"},
    {49, "JIS_C6226-1978"},
    {50, "BS_viewdata"},
    {51, "INIS"},
    {52, "INIS-8"},
    {53, "INIS-cyrillic"},
    {54, "ISO_5427:1981"},
    {55, "ISO_5428:1980"},
    {56, "GB_1988-80"},
    {57, "GB_2312-80"},
    {58, "NS_4551-2"},
    {59, "videotex-suppl"},
    {60, "PT2"},
    {61, "ES2"},
    {62, "MSZ_7795.3"},
    {63, "JIS_C6226-1983"},
    {64, "greek7"},
    {65, "ASMO_449"},
    {66, "iso-ir-90"},
    {67, "JIS_C6229-1984-a"},
    {68, "JIS_C6229-1984-b"},
    {69, "JIS_C6229-1984-b-add"},
    {70, "JIS_C6229-1984-hand"},
    {71, "JIS_C6229-1984-hand-add"},
    {72, "JIS_C6229-1984-kana"},
    {73, "ISO_2033-1983"},
    {74, "ANSI_X3.110-1983"},
    {75, "T.61-7bit"},
    {76, "T.61-8bit"},
    {77, "ECMA-cyrillic"},
    {78, "CSA_Z243.4-1985-1"},
    {79, "CSA_Z243.4-1985-2"},
    {80, "CSA_Z243.4-1985-gr"},
    {81, "ISO_8859-6-E"},
    {82, "ISO_8859-6-I"},
    {83, "T.101-G2"},
    {84, "ISO_8859-8-E"},
    {85, "ISO_8859-8-I"},
    {86, "CSN_369103"},
    {87, "JUS_I.B1.002"},
    {88, "IEC_P27-1"},
    {89, "JUS_I.B1.003-serb"},
    {90, "JUS_I.B1.003-mac"},
    {91, "greek-ccitt"},
    {92, "NC_NC00-10:81"},
    {93, "ISO_6937-2-25"},
    {94, "GOST_19768-74"},
    {95, "ISO_8859-supp"},
    {96, "ISO_10367-box"},
    {97, "latin-lap"},
    {98, "JIS_X0212-1990"},
    {99, "DS_2089"},
    {100, "us-dk"},
    {101, "dk-us"},
    {102, "KSC5636"},
    {103, "UNICODE-1-1-UTF-7"},
    {104, "ISO-2022-CN"},
    {105, "ISO-2022-CN-EXT"},
    {106, "UTF-8"},
    {109, "ISO-8859-13"},
    {110, "ISO-8859-14"},
    {111, "ISO-8859-15"},
    {112, "ISO-8859-16"},
    {113, "GBK"},
    {114, "GB18030"},
    {1000, "ISO-10646-UCS-2"},
    {1001, "ISO-10646-UCS-4"},
    {1002, "ISO-10646-UCS-Basic"},
    {1003, "ISO-10646-Unicode-Latin1"},
    {1004, "ISO-10646-J-1"},
    {1005, "ISO-Unicode-IBM-1261"},
    {1006, "ISO-Unicode-IBM-1268"},
    {1007, "ISO-Unicode-IBM-1276"},
    {1008, "ISO-Unicode-IBM-1264"},
    {1009, "ISO-Unicode-IBM-1265"},
    {1010, "UNICODE-1-1"},
    {1011, "SCSU"},
    {1012, "UTF-7"},
    {1013, "UTF-16BE"},
    {1014, "UTF-16LE"},
    {1015, "UTF-16LE"},
    {1016, "CESU-8"},
    {1017, "UTF-32"},
    {1018, "UTF-32BE"},
    {1019, "UTF-32LE"},
    {1020, "BOCU-1"},
    {2000, "ISO-8859-1-Windows-3.0-Latin-1"},
    {2001, "ISO-8859-1-Windows-3.1-Latin-1"},
    {2002, "ISO-8859-2-Windows-Latin-2"},
    {2003, "ISO-8859-9-Windows-Latin-5"},
    {2004, "hp-roman8"},
    {2005, "Adobe-Standard-Encoding"},
    {2006, "Ventura-US"},
    {2007, "Ventura-International"},
    {2008, "DEC-MCS"},
    {2009, "IBM850"},
    {2010, "IBM852"},
    {2011, "IBM437"},
    {2012, "PC8-Danish-Norwegian"},
    {2013, "IBM862"},
    {2014, "PC8-Turkish"},
    {2015, "IBM-Symbols"},
    {2016, "cp838"},
    {2017, "HP-Legal"},
    {2018, "HP-Pi-font"},
    {2019, "HP-Math8"},
    {2020, "Adobe-Symbol-Encoding"},
    {2021, "HP-DeskTop"},
    {2022, "Ventura-Math"},
    {2023, "Microsoft-Publishing"},
    {2024, "ibm-943_P15A-2003"},
    {2025, "GB2312"},
    {2026, "Big5"},
    {2027, "macintosh"},
    {2028, "IBM037"},
    {2029, "IBM038"},
    {2030, "IBM273"},
    {2031, "IBM274"},
    {2032, "IBM275"},
    {2033, "IBM277"},
    {2034, "IBM278"},
    {2035, "IBM280"},
    {2036, "IBM281"},
    {2037, "IBM284"},
    {2038, "IBM285"},
    {2039, "IBM290"},
    {2040, "IBM297"},
    {2041, "IBM420"},
    {2042, "IBM423"},
    {2043, "IBM424"},
    {2044, "IBM500"},
    {2045, "IBM851"},
    {2046, "IBM855"},
    {2047, "IBM857"},
    {2048, "IBM860"},
    {2049, "IBM861"},
    {2050, "IBM863"},
    {2051, "IBM864"},
    {2052, "IBM865"},
    {2053, "IBM868"},
    {2054, "IBM869"},
    {2055, "IBM870"},
    {2056, "IBM871"},
    {2057, "IBM880"},
    {2058, "IBM891"},
    {2059, "IBM903"},
    {2060, "IBM904"},
    {2061, "IBM905"},
    {2062, "IBM918"},
    {2063, "IBM1026"},
    {2064, "EBCDIC-AT-DE"},
    {2065, "EBCDIC-AT-DE-A"},
    {2066, "EBCDIC-CA-FR"},
    {2067, "EBCDIC-DK-NO"},
    {2068, "EBCDIC-DK-NO-A"},
    {2069, "EBCDIC-FI-SE"},
    {2070, "EBCDIC-FI-SE-A"},
    {2071, "EBCDIC-FR"},
    {2072, "EBCDIC-IT"},
    {2073, "EBCDIC-PT"},
    {2074, "EBCDIC-ES"},
    {2075, "EBCDIC-ES-A"},
    {2076, "EBCDIC-ES-S"},
    {2077, "EBCDIC-UK"},
    {2078, "EBCDIC-US"},
    {2079, "UNKNOWN-8BIT"},
    {2080, "MNEMONIC"},
    {2081, "MNEM"},
    {2082, "VISCII"},
    {2083, "VIQR"},
    {2084, "KOI8-R"},
    {2085, "HZ-GB-2312"},
    {2086, "IBM866"},
    {2087, "IBM775"},
    {2088, "KOI8-U"},
    {2089, "IBM00858"},
    {2090, "IBM00924"},
    {2091, "IBM01140"},
    {2092, "IBM01141"},
    {2093, "IBM01142"},
    {2094, "IBM01143"},
    {2095, "IBM01144"},
    {2096, "IBM01145"},
    {2097, "IBM01146"},
    {2098, "IBM01147"},
    {2099, "IBM01148"},
    {2100, "IBM01149"},
    {2101, "ibm-1375_P100-2007"},
    {2102, "IBM1047"},
    {2103, "PTCP154"},
    {2250, "windows-1250"},
    {2251, "windows-1251"},
    {2252, "windows-1252"},
    {2253, "windows-1253"},
    {2254, "windows-1254"},
    {2255, "windows-1255"},
    {2256, "windows-1256"},
    {2257, "windows-1257"},
    {2258, "windows-1258"},
    {2259, "TIS620"},
    {4971, "ibm-4971"},
    {2000000000, nullptr},
    {2000000001, "UNICONV_CID_DECKANJI"},
    {2000000002, "UNICONV_CID_EUCGB"},
    {2000000003, "UNICONV_CID_MACCYR"},
    {2000000004, "UNICONV_CID_MACEE"},
    {2000000005, "UNICONV_CID_MACGRK"},
    {2000000006, "UNICONV_CID_MACTURK"},
    {2000000007, "UNICONV_CID_GREEK8"},
    {2000000008, "UNICONV_CID_TURKISH8"},
    {2000000009, "UNICONV_CID_EUCKSC"},
    {2000000010, "UNICONV_CID_MACTHAI"},
    {2000000011, "UNICONV_CID_ROMAN9"},
    {2000000012, "UNICONV_CID_MACEURO"},
    {2000000036, "windows-949"},
    {2000000038, "windows-874-2000"},
    {2000000300, "ibm-16684"},
    {2000000737, "UNICONV_CID_CP737"},
    {2000000775, "UNICONV_CID_CP775"},
    {2000000833, "ibm-933_P110-1995"},
    {2000000834, "ibm-834"},
    {2000000835, "ibm-835"},
    {2000000837, "UNICONV_CID_CP837"},
    {2000000856, "ibm-856"},
    {2000000862, "IBM862"},
    {2000000874, "ibm-1161_P100-1999"},
    {2000000875, "ibm-875"},
    {2000000930, "ibm-930"},
    {2000000933, "ibm-933"},
    {2000000935, "ibm-935"},
    {2000000937, "ibm-937"},
    {2000000939, "ibm-939"},
    {2000000941, "ibm-941_P13A-2001"},
    {2000000943, "ibm-943_P14A-2000"},
    {2000000950, "ibm-1370_P100-1999"},
    {2000000954, "UNICONV_CID_CP954"},
    {2000001025, "ibm-1025"},
    {2000001027, "ibm-5123"},
    {2000001159, "ibm-1159"},
    {2000001250, "ibm-1250_P100-1995"},
    {2000001364, "ibm-1364"},
    {2000001386, "ibm-1386"},
    {2000001388, "ibm-1388"},
    {2000001399, "ibm-1399"},
    {2000002024, "windows-932-2000"},
    {2000004396, "ibm-16684"},
    {2000005026, "ibm-1390"},
    {2000005037, "solaris-eucJP-2_7"},
    {2000005038, "solaris-eucJP-2_8"},
    {2000005039, "td_ebcdic"},
    {2000005040, "td_ebcdic037_0e"},
    {2000005041, "td_ebcdic273_0e"},
    {2000005042, "td_ebcdic277_0e"},
    {2000005043, "td_hangulebcdic933_1ii"},
    {2000005044, "td_hangulksc5601_2r4"},
    {2000005045, "td_kanjiebcdic5026_0i"},
    {2000005046, "td_kanjiebcdic5035_0i"},
    {2000005047, "td_kanjieuc_0u"},
    {2000005048, "td_kanjisjis_0s"},
    {2000005049, "td_katakanaebcdic"},
    {2000005050, "td_latin1252_0a"},
    {2000005051, "td_latin1_0a"},
    {2000005052, "td_latin9_0a"},
    {2000005053, "td_schebcdic935_2ij"},
    {2000005054, "td_schgb2312_1t0"},
    {2000005055, "td_tchbig5_1r0"},
    {2000005056, "td_tchebcdic937_3ib"},
    {2000010001, "mysql_armscii8"},
    {2000010002, "mysql_big5"},
    {2000010003, "mysql_cp850"},
    {2000010004, "mysql_cp852"},
    {2000010005, "mysql_cp866"},
    {2000010006, "mysql_cp932"},
    {2000010007, "mysql_cp1250"},
    {2000010008, "mysql_cp1251"},
    {2000010009, "mysql_cp1256"},
    {2000010010, "mysql_cp1257"},
    {2000010011, "mysql_dec8"},
    {2000010012, "mysql_eucjpms"},
    {2000010013, "mysql_euckr"},
    {2000010014, "mysql_gb2312"},
    {2000010015, "mysql_gbk"},
    {2000010016, "mysql_geostd8"},
    {2000010017, "mysql_greek"},
    {2000010018, "mysql_hebrew"},
    {2000010019, "mysql_hp8"},
    {2000010020, "mysql_keybcs2"},
    {2000010021, "mysql_koi8r"},
    {2000010022, "mysql_koi8u"},
    {2000010023, "mysql_latin1"},
    {2000010024, "mysql_latin2"},
    {2000010025, "mysql_latin5"},
    {2000010026, "mysql_latin7"},
    {2000010027, "mysql_macce"},
    {2000010028, "mysql_macroman"},
    {2000010029, "mysql_sjis"},
    {2000010030, "mysql_swe7"},
    {2000010031, "mysql_tis620"},
    {2000010032, "mysql_ujis"},
    {2000013124, "ibm-13124_P100-1995"},
};

// Names that ianaPreferredName returns ahead of ianaCharsetTable's. Turned round, the same rows
// feed preferredAliasTable, so no two names here may be equal once ASCII case is ignored, or the
// strict-order assertion on that table fails the build.
constexpr NumberName ianaPreferredNameTable[] = {
    {3, "us-ascii"},
    {4, "iso-8859-1"},
    {5, "iso-8859-2"},
    {6, "iso-8859-3"},
    {7, "iso-8859-4"},
    {8, "iso-8859-5"},
    {10, "iso-8859-7"},
    {11, "iso-8859-8"},
    {12, "iso-8859-9"},
    {17, "Shift_JIS"},
    {18, "euc-jp"},
    {37, "iso-2022-kr"},
    {38, "euc-kr"},
    {39, "iso-2022-jp"},
    {106, "UTF-8"},
    {109, "iso-8859-13"},
    {111, "iso-8859-15"},
    {113, "GBK"},
    {1013, "UTF-16BE"},
    {1014, "UTF-16LE"},
    {1017, "UTF-32"},
    {1018, "UTF-32BE"},
    {1019, "UTF-32LE"},
    {2009, "IBM850"},
    {2010, "IBM852"},
    {2011, "IBM437"},
    {2025, "gb2312"},
    {2026, "Big5"},
    {2027, "MACINTOSH"},
    {2028, "IBM037"},
    {2030, "IBM273"},
    {2033, "IBM277"},
    {2034, "IBM278"},
    {2035, "IBM280"},
    {2037, "IBM284"},
    {2038, "IBM285"},
    {2039, "IBM290"},
    {2040, "IBM297"},
    {2041, "IBM420"},
    {2043, "IBM424"},
    {2044, "IBM500"},
    {2046, "IBM855"},
    {2047, "IBM857"},
    {2048, "IBM860"},
    {2049, "IBM861"},
    {2050, "IBM863"},
    {2051, "IBM864"},
    {2052, "IBM865"},
    {2054, "IBM869"},
    {2055, "IBM870"},
    {2056, "IBM871"},
    {2063, "IBM1026"},
    {2084, "koi8-r"},
    {2085, "hz-gb-2312"},
    {2086, "IBM866"},
    {2087, "IBM775"},
    {2089, "IBM00858"},
    {2091, "IBM01140"},
    {2092, "IBM01141"},
    {2093, "IBM01142"},
    {2094, "IBM01143"},
    {2095, "IBM01144"},
    {2096, "IBM01145"},
    {2097, "IBM01146"},
    {2098, "IBM01147"},
    {2099, "IBM01148"},
    {2100, "IBM01149"},
    {2250, "windows-1250"},
    {2251, "windows-1251"},
    {2252, "windows-1252"},
    {2253, "windows-1253"},
    {2254, "windows-1254"},
    {2255, "windows-1255"},
    {2256, "windows-1256"},
    {2257, "windows-1257"},
    {2258, "windows-1258"},
    {2000000036, "KS_C_5601"},
    {2000000038, "windows-874"},
    {2000000862, "IBM862"},
    {2000000943, "IBM-943_P14A-2000"},
    {2000005026, "IBM-5026"},
};

// Keys are the application's own code-page numbers, including -1, and values are numbers of
// ianaCharsetTable. Several keys share a value (21, 874 and 923 all give 111). Read by
// ianaFromAppCodePage and, through it, by the APPCODEPAGE/ACP keyword of a connection string.
constexpr NumberPair appCodePageTable[] = {
    {-1, 1015},   {0, 3},       {1, 4},       {2, 2009},    {3, 2011},    {4, 2004},    {5, 2027},    {6, 17},
    {7, 18},      {9, 2025},    {11, 2024},   {12, 5},      {13, 8},      {14, 9},      {15, 10},     {16, 11},
    {17, 12},     {18, 13},     {19, 6},      {20, 7},      {21, 111},    {32, 2084},   {33, 2259},   {34, 2026},
    {37, 2028},   {42, 109},    {43, 110},    {273, 2030},  {277, 2033},  {278, 2034},  {284, 2037},  {285, 2038},
    {290, 2039},  {297, 2040},  {420, 2041},  {424, 2043},  {500, 2044},  {852, 2010},  {855, 2046},  {857, 2047},
    {860, 2048},  {861, 2049},  {863, 2050},  {864, 2051},  {865, 2052},  {869, 2054},  {870, 2055},  {871, 2056},
    {874, 111},   {921, 109},   {923, 111},   {932, 17},    {936, 113},   {949, 36},    {950, 2026},  {954, 18},
    {1006, 2053}, {1026, 2063}, {1047, 2102}, {1140, 2091}, {1141, 2092}, {1142, 2093}, {1143, 2094}, {1144, 2095},
    {1145, 2096}, {1146, 2097}, {1147, 2098}, {1148, 2099}, {1149, 2100}, {1250, 2250}, {1251, 2251}, {1252, 2252},
    {1253, 2253}, {1254, 2254}, {1255, 2255}, {1256, 2256}, {1257, 2257}, {1258, 2258},
};

// Windows code-page numbers to numbers of ianaCharsetTable; for example 65001 gives 106 ("UTF-8")
// and 1200 gives 1014 ("UTF-16LE").
constexpr NumberPair windowsCodePageTable[] = {
    {37, 2028},   {437, 2011},   {500, 2044},  {708, 9},     {710, 9},     {775, 2087},   {850, 2009},
    {852, 2010},  {855, 2046},   {857, 2047},  {858, 2089},  {860, 2048},  {861, 2049},   {862, 2013},
    {863, 2050},  {864, 2051},   {865, 2052},  {866, 2086},  {869, 2054},  {870, 2055},   {874, 2000000038},
    {932, 2024},  {936, 113},    {949, 36},    {950, 2026},  {1026, 2063}, {1047, 2102},  {1140, 2091},
    {1141, 2092}, {1142, 2093},  {1143, 2094}, {1144, 2095}, {1145, 2096}, {1146, 2097},  {1147, 2098},
    {1148, 2099}, {1149, 2100},  {1200, 1014}, {1201, 1013}, {1250, 2250}, {1251, 2251},  {1252, 2252},
    {1253, 2253}, {1254, 2254},  {1255, 2255}, {1256, 2256}, {1257, 2257}, {1258, 2258},  {1361, 36},
    {20127, 3},   {20936, 2025}, {28591, 4},   {28592, 5},   {28593, 6},   {28594, 7},    {28595, 8},
    {28596, 9},   {28597, 10},   {28598, 11},  {28599, 12},  {28605, 111}, {38598, 11},   {50220, 39},
    {50221, 40},  {50225, 37},   {50227, 104}, {50229, 105}, {51932, 18},  {51936, 2025}, {51949, 38},
    {54936, 114}, {65000, 1012}, {65001, 106},
};

// The character sets of the table that an ICU build may know only by
// another name: its own version of the same mapping table (the table names
// one version, builds carry others), or the alias ICU keeps for the
// character set a private number names. Tried in order, after the table's
// own name, by ianaConverterName.
constexpr NumberName icuAliasTable[] = {
    {17, "ibm-942"},
    {17, "Shift_JIS"},
    {36, "ibm-1363_P11B-1998"},
    {36, "ibm-1363"},
    {36, "KS_C_5601-1987"},
    {1010, "ISO-10646-UCS-2"},
    {2101, "ibm-1375"},
    {2000000002, "EUC-CN"},
    {2000000003, "x-mac-cyrillic"},
    {2000000004, "x-mac-centraleurroman"},
    {2000000005, "x-mac-greek"},
    {2000000006, "x-mac-turkish"},
    {2000000009, "EUC-KR"},
    {2000000737, "ibm-737"},
    {2000000775, "ibm-775"},
    {2000000874, "ibm-1161"},
    {2000000941, "ibm-941"},
    {2000000943, "ibm-943_P15A-2003"},
    {2000000943, "ibm-943"},
    {2000000950, "ibm-1370"},
    {2000000954, "ibm-954"},
    {2000002024, "windows-932"},
    {2000005037, "EUC-JP"},
    {2000005038, "EUC-JP"},
    {2000005040, "ibm-37"},
    {2000005041, "ibm-273"},
    {2000005042, "ibm-277"},
    {2000005043, "ibm-933"},
    {2000005044, "EUC-KR"},
    {2000005045, "ibm-930"},
    {2000005046, "ibm-939"},
    {2000005047, "EUC-JP"},
    {2000005048, "Shift_JIS"},
    {2000005049, "ibm-290"},
    {2000005050, "windows-1252"},
    {2000005051, "ISO-8859-1"},
    {2000005052, "ISO-8859-15"},
    {2000005053, "ibm-935"},
    {2000005054, "EUC-CN"},
    {2000005055, "Big5"},
    {2000005056, "ibm-937"},
    {2000010002, "Big5"},
    {2000010003, "ibm-850"},
    {2000010004, "ibm-852"},
    {2000010005, "ibm-866"},
    {2000010006, "windows-932"},
    {2000010007, "windows-1250"},
    {2000010008, "windows-1251"},
    {2000010009, "windows-1256"},
    {2000010010, "windows-1257"},
    {2000010012, "EUC-JP"},
    {2000010013, "EUC-KR"},
    {2000010014, "EUC-CN"},
    {2000010015, "GBK"},
    {2000010017, "ISO-8859-7"},
    {2000010018, "ISO-8859-8"},
    {2000010021, "KOI8-R"},
    {2000010022, "KOI8-U"},
    // MySQL's latin1 is the Windows code page.
    {2000010023, "windows-1252"},
    {2000010024, "ISO-8859-2"},
    {2000010025, "ISO-8859-9"},
    {2000010026, "ISO-8859-13"},
    {2000010027, "x-mac-centraleurroman"},
    {2000010028, "macintosh"},
    {2000010029, "Shift_JIS"},
    {2000010031, "TIS-620"},
    {2000010032, "EUC-JP"},
    {2000013124, "ibm-13124"},
};

// Compile-time check that the keys strictly ascend. Strict because with a duplicate key the binary
// search could land on either row.
template <typename Row, size_t N, typename Key>
constexpr bool sortedByNumber(const Row (&rows)[N], Key key)
{
    for (size_t i = 1; i < N; ++i)
        if (!(key(rows[i - 1]) < key(rows[i])))
            return false;
    return true;
}
// An unsorted number table would let findName or findNumber miss rows that are there, so the build
// fails instead.
static_assert(sortedByNumber(ianaCharsetTable, [](const NumberName& r) { return r.number; }));
static_assert(sortedByNumber(ianaPreferredNameTable, [](const NumberName& r) { return r.number; }));
static_assert(sortedByNumber(appCodePageTable, [](const NumberPair& r) { return r.key; }));
static_assert(sortedByNumber(windowsCodePageTable, [](const NumberPair& r) { return r.key; }));
// Several names may stand for one number, in the order they are tried.
static_assert([] {
    // Only non-decreasing order is required here, since equal numbers are allowed. resolveName
    // scans this table linearly, so order matters only among the rows of one number.
    for (size_t i = 1; i < std::size(icuAliasTable); ++i)
        if (icuAliasTable[i - 1].number > icuAliasTable[i].number)
            return false;
    return true;
}());
// The row counts are pinned: adding or removing a row fails the build until the count here is
// changed too. resolvedNames takes its size from the table by itself.
static_assert(std::size(ianaCharsetTable) == 345);
static_assert(std::size(ianaPreferredNameTable) == 81);
static_assert(std::size(appCodePageTable) == 78);
static_assert(std::size(windowsCodePageTable) == 73);

// Name order of the alias tables: bytes compared as signed values with ASCII
// letters folded to lower case; a table name that merely begins with the
// searched name sorts after it.
constexpr int compareCharsetName(const char* searched, const char* table)
{
    // Both strings are walked together. The loop ends only when the searched name runs out or a
    // difference is found, so neither string is read past its terminator.
    for (;; ++searched, ++table) {
        signed char a = static_cast<signed char>(*searched);
        signed char b = static_cast<signed char>(*table);
        // The searched name has ended. The result is 0 when the table name ends too, and negative
        // when it goes on with an ASCII or other positive byte ("UTF" sorts before "UTF-8"). A
        // byte of 0x80 or above is negative as a signed char, so 0 - b is positive then, which
        // keeps the signed-byte order.
        if (a == 0)
            return 0 - b;
        // Exact bytes match without folding; the folding below is needed only when they differ.
        if (a == b)
            continue;
        // Only ASCII A-Z are folded. Bytes of 0x80 and above stay negative and compare as they
        // are, so 'a' (97) against 'B' (folded to 98) gives -1.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<signed char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<signed char>(b + 32);
        if (a != b)
            return a - b;
    }
}

// The first alias table: preferred names turned round, plus three aliases.
// "IBM862" is left to the second table so that it reads back as the
// registry's number.
constexpr size_t kPreferredAliasRows = std::size(ianaPreferredNameTable) - 1 + 3;

// Copies every preferred row but the one with number 2000000862, name first, adds three rows, and
// sorts by compareCharsetName. The number of rows written must equal kPreferredAliasRows. One too
// many overruns the array, and one too few leaves a zeroed row with a null name for the sort to
// compare; either way the constant evaluation fails and the build stops.
constexpr auto makePreferredAliases()
{
    std::array<NameNumber, kPreferredAliasRows> out{};
    size_t n = 0;
    // The one number skipped here is the "- 1" in kPreferredAliasRows.
    for (const NumberName& r : ianaPreferredNameTable)
        if (r.number != 2000000862)
            out[n++] = {r.name, r.number};
    // Both names read back as 2000000939, whose name going the other way still comes from
    // ianaCharsetTable ("ibm-939"), since the preferred table has no row for it.
    out[n++] = {"IBM-939", 2000000939};
    out[n++] = {"IBM-5035", 2000000939};
    out[n++] = {"IBM-4396", 2000004396};
    // The sort must use the same order that findByName searches with, or lookups would stray into
    // the wrong half.
    std::sort(out.begin(), out.end(),
              [](const NameNumber& a, const NameNumber& b) { return compareCharsetName(a.name, b.name) < 0; });
    return out;
}

// Numbers whose ianaCharsetTable name stays out of converterAliasTable. For three of them the name
// also belongs to another number: 1015 repeats "UTF-16LE" of 1014, 2000000862 repeats "IBM862" of
// 2013, and 2000004396 repeats "ibm-16684" of 2000000300. Any of these would break the
// strict-order assertion. The names of the other three read back as no number here unless a
// substitute row is added below.
constexpr bool excludedFromConverterAliases(int64_t number)
{
    return number == 1015 || number == 2000000862 || number == 2000000941 || number == 2000001025 ||
           number == 2000001388 || number == 2000004396;
}

// Must apply the same filter as makeConverterAliases. The + 2 + 10 are the two ibm rows and the
// ten cpibm rows that function adds, so the two functions have to change together.
constexpr size_t countConverterAliases()
{
    size_t n = 0;
    for (const NumberName& r : ianaCharsetTable)
        if (r.name != nullptr && !excludedFromConverterAliases(r.number))
            ++n;
    return n + 2 + 10;
}

constexpr size_t kConverterAliasRows = countConverterAliases();

constexpr auto makeConverterAliases()
{
    std::array<NameNumber, kConverterAliasRows> out{};
    size_t n = 0;
    for (const NumberName& r : ianaCharsetTable)
        if (r.name != nullptr && !excludedFromConverterAliases(r.number))
            out[n++] = {r.name, r.number};
    // The excluded numbers get a name of their own to read back from: "ibm-862" for 2000000862 and
    // the long ibm-1025 name for 2000001025.
    out[n++] = {"ibm-862", 2000000862};
    out[n++] = {"ibm-1025_P100-1995", 2000001025};
    constexpr const char* cpibm[] = {"cpibm1140", "cpibm1141", "cpibm1142", "cpibm1143", "cpibm1144",
                                     "cpibm1145", "cpibm1146", "cpibm1147", "cpibm1148", "cpibm1149"};
    // "cpibm1140" gives 2091 and so on up to "cpibm1149", which gives 2100: the numbers of the
    // IBM01140 to IBM01149 rows.
    for (int i = 0; i < 10; ++i)
        out[n++] = {cpibm[i], 2091 + i};
    std::sort(out.begin(), out.end(),
              [](const NameNumber& a, const NameNumber& b) { return compareCharsetName(a.name, b.name) < 0; });
    return out;
}

// The comparison uses >= 0, so a repeated name fails as well as a misplaced one.
template <size_t N>
constexpr bool namesStrictlySorted(const std::array<NameNumber, N>& rows)
{
    for (size_t i = 1; i < N; ++i)
        if (compareCharsetName(rows[i - 1].name, rows[i].name) >= 0)
            return false;
    return true;
}

// Both tables are built during compilation, so lookups need no start-up work or locking.
constexpr auto preferredAliasTable = makePreferredAliases();
constexpr auto converterAliasTable = makeConverterAliases();
// A name twice (in any case mixture) would make the lookup ambiguous.
static_assert(namesStrictlySorted(preferredAliasTable));
static_assert(namesStrictlySorted(converterAliasTable));

// Binary search of sorted rows; order(row) is negative when the key sorts
// before the row, positive after it, 0 on the row itself.
template <typename Row, typename Order>
const Row* findRow(const Row* rows, size_t n, Order order)
{
    size_t low = 0;
    size_t high = n;
    while (low < high) {
        // Written as low + (high - low) / 2 so the index sum cannot overflow.
        size_t middle = low + (high - low) / 2;
        int c = order(rows[middle]);
        if (c < 0)
            high = middle;
        else if (c > 0)
            low = middle + 1;
        else
            return &rows[middle];
    }
    // Also reached at once when n is 0.
    return nullptr;
}

// A three-way comparison rather than key - rowKey. The difference could overflow int64, and
// narrowing it to int could flip its sign.
int orderOf(int64_t key, int64_t rowKey)
{
    return key < rowKey ? -1 : key > rowKey ? 1 : 0;
}

// Null both for a number absent from the rows and for a row whose name is null.
template <size_t N>
const char* findName(const NumberName (&rows)[N], int64_t number)
{
    const NumberName* row = findRow(rows, N, [number](const NumberName& r) { return orderOf(number, r.number); });
    return row != nullptr ? row->name : nullptr;
}

// Absence gives kCodePageNotInTable, unlike findByName, which gives kCodePageNone; callers tell
// "unknown code page" apart from "no name" this way.
template <size_t N>
int64_t findNumber(const NumberPair (&rows)[N], int64_t key)
{
    const NumberPair* row = findRow(rows, N, [key](const NumberPair& r) { return orderOf(key, r.key); });
    return row != nullptr ? row->value : kCodePageNotInTable;
}

template <size_t N>
int64_t findByName(const std::array<NameNumber, N>& rows, const char* name)
{
    const NameNumber* row =
        findRow(rows.data(), N, [name](const NameNumber& r) { return compareCharsetName(name, r.name); });
    return row != nullptr ? row->number : kCodePageNone;
}

}  // namespace

// For example 106 gives "UTF-8". 2000000000 gives null, just as a number missing from the table
// does.
const char* ianaNameFromNumber(int64_t number) noexcept
{
    return findName(ianaCharsetTable, number);
}

// 4 gives "iso-8859-1" from the preferred table, while 13, which has no preferred row, falls back
// to "ISO-8859-10".
const char* ianaPreferredName(int64_t number) noexcept
{
    const char* name = findName(ianaPreferredNameTable, number);
    return name != nullptr ? name : ianaNameFromNumber(number);
}

// The preferred aliases are tried first, so a name in both tables (ignoring ASCII case) reads back
// with the preferred table's number. "utf-8" gives 106, and a null or unknown name gives
// kCodePageNone.
int64_t ianaNumberFromName(const char* name) noexcept
{
    if (name == nullptr)
        return kCodePageNone;
    int64_t number = findByName(preferredAliasTable, name);
    if (number == kCodePageNone)
        number = findByName(converterAliasTable, name);
    return number;
}

namespace {

// Whether this machine's ICU opens the converter of a name.
bool icuOpens(const char* name) noexcept
{
    // Opening a converter only to close it again is costly, which is why resolveName keeps each
    // answer. Any status that U_SUCCESS accepts, warnings included, counts as opened.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (converter != nullptr)
        ucnv_close(converter);
    return U_SUCCESS(status) && converter != nullptr;
}

// Per row of ianaCharsetTable, which name opens its converter here, found
// at the first ask: 0 not yet looked for, 1 the table's name, 2 + k the
// k-th row of icuAliasTable, -1 none. Any thread may find it; all find the
// same.
std::atomic<int16_t> resolvedNames[std::size(ianaCharsetTable)];

int16_t resolveName(size_t row) noexcept
{
    // A nonzero slot is final. The acquire load pairs with the release store below, and there is
    // no lock, so two threads asking first may both probe ICU and store the same value.
    int16_t found = resolvedNames[row].load(std::memory_order_acquire);
    if (found != 0)
        return found;
    const NumberName& r = ianaCharsetTable[row];
    // Stays -1 unless a name opens. A null table name goes straight to the alias rows without
    // asking ICU.
    found = -1;
    if (r.name != nullptr && icuOpens(r.name)) {
        found = 1;
    } else {
        // The whole alias table is scanned, and the first row of this number that opens wins. k
        // stays far below the int16 range.
        for (size_t k = 0; k < std::size(icuAliasTable); ++k) {
            if (icuAliasTable[k].number == r.number && icuOpens(icuAliasTable[k].name)) {
                // For example, for number 17, if "ibm-942_P120-2000" fails and "ibm-942" (alias
                // row 0) opens, the slot holds 2, and ianaConverterName maps it back with found -
                // 2.
                found = static_cast<int16_t>(2 + k);
                break;
            }
        }
    }
    resolvedNames[row].store(found, std::memory_order_release);
    return found;
}

// Returns the row itself, so callers get its index as row - ianaCharsetTable for resolvedNames.
const NumberName* charsetRow(int64_t number) noexcept
{
    return findRow(ianaCharsetTable, std::size(ianaCharsetTable),
                   [number](const NumberName& r) { return orderOf(number, r.number); });
}

}  // namespace

// Null for an unknown number or the null-name row. When no name opens, the slot is -1 and the
// table's own name is still returned; only ianaConverterAvailable tells that case apart.
const char* ianaConverterName(int64_t number) noexcept
{
    const NumberName* row = charsetRow(number);
    if (row == nullptr || row->name == nullptr)
        return nullptr;
    const int16_t found = resolveName(static_cast<size_t>(row - ianaCharsetTable));
    return found >= 2 ? icuAliasTable[found - 2].name : row->name;
}

// Numbers outside the table and the null-name row give true without asking ICU; any other number
// gives true only when some name opened.
bool ianaConverterAvailable(int64_t number) noexcept
{
    const NumberName* row = charsetRow(number);
    if (row == nullptr || row->name == nullptr)
        return true;
    return resolveName(static_cast<size_t>(row - ianaCharsetTable)) > 0;
}

// -1 gives 1015 and 1252 gives 2252; a key with no row gives kCodePageNotInTable.
int64_t ianaFromAppCodePage(int64_t legacy) noexcept
{
    return findNumber(appCodePageTable, legacy);
}

// 65001 gives 106; a code page with no row gives kCodePageNotInTable.
int64_t ianaFromWindowsCodePage(int64_t number) noexcept
{
    return findNumber(windowsCodePageTable, number);
}

// --- Application code page in a connection string ---------------------------

namespace {

// A cursor over UTF-16 text of end units. The text need not be NUL-terminated, and every read is
// first checked against end.
struct Scan {
    const uint16_t* text;
    size_t end;
    size_t i;
};

// A lead surrogate pairs with the next unit only when that unit lies before end and is a trail. An
// unpaired surrogate comes back as itself with one unit, so the scan always moves forward.
int32_t codePointAt(const Scan& s, size_t i, size_t* units)
{
    uint16_t u = s.text[i];
    if (U16_IS_LEAD(u) && i + 1 < s.end && U16_IS_TRAIL(s.text[i + 1])) {
        *units = 2;
        return U16_GET_SUPPLEMENTARY(u, s.text[i + 1]);
    }
    *units = 1;
    return u;
}

// 1 when the end was reached.
int skipWhite(Scan& s)
{
    while (s.i < s.end) {
        size_t units;
        // Unicode white space, not just ASCII. Callers rely on a return of 0 to mean that
        // s.text[s.i] may be read.
        if (!u_isWhitespace(codePointAt(s, s.i, &units)))
            return 0;
        s.i += units;
    }
    return 1;
}

// Compares the keyword's characters at the cursor without moving it, folding only the keyword's
// upper-case ASCII letters, so keywords must be written in upper case. Only a prefix is checked:
// "ACPX" matches "ACP", and it is parseValue's demand for '=' that turns such text away.
int matchKeyword(const Scan& s, const char* keyword)
{
    size_t i = s.i;
    for (const char* k = keyword; *k != 0; ++k, ++i) {
        if (i >= s.end)
            return 0;
        uint16_t u = s.text[i];
        uint16_t upper = static_cast<uint16_t>(*k);
        uint16_t lower = static_cast<uint16_t>(upper >= 'A' && upper <= 'Z' ? upper + 32 : upper);
        if (u != upper && u != lower)
            return 0;
    }
    return 1;
}

// ASCII digits only; other Unicode digits end the number.
bool isDigitUnit(uint16_t u)
{
    return u >= '0' && u <= '9';
}

// The value behind a keyword; 0 when there is none. A number too large for
// 64 bits is no value.
int parseValue(Scan& s, int64_t* value)
{
    // skipWhite returning 0 is what makes the read of s.text[s.i] fall within the text.
    if (skipWhite(s) || s.text[s.i] != '=')
        return 0;
    ++s.i;
    if (skipWhite(s))
        return 0;
    bool braced = false;
    // A value may sit inside braces, with white space allowed after the '{'.
    if (s.text[s.i] == '{') {
        braced = true;
        ++s.i;
        if (skipWhite(s))
            return 0;
    }
    bool negative = false;
    // Only '-' is taken as a sign; a '+' leaves no digits to read.
    if (s.text[s.i] == '-') {
        negative = true;
        ++s.i;
    }
    // A negative value may reach 2^63, so the most negative int64 parses; a positive one stops at
    // INT64_MAX.
    const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    uint64_t magnitude = 0;
    bool overflow = false;
    while (s.i < s.end && isDigitUnit(s.text[s.i])) {
        uint64_t digit = s.text[s.i] - '0';
        // This is magnitude * 10 + digit <= limit, rearranged so it cannot wrap. For a positive
        // value with magnitude 922337203685477580, digit 7 passes ((limit - 7) / 10 is
        // 922337203685477580) and gives INT64_MAX, while digit 8 fails. Digits after an overflow
        // are still consumed, so the cursor ends up past the whole number.
        if (magnitude > (limit - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
        ++s.i;
    }
    // After the digits, a ';', a lead surrogate or, inside braces, a '}' ends the value. Inside
    // braces anything else must be white space leading to a '}', or the value is rejected.
    if (s.i < s.end) {
        uint16_t u = s.text[s.i];
        bool ends = u == ';' || U16_IS_LEAD(u) || (braced && u == '}');
        if (!ends && braced) {
            if (skipWhite(s) || s.text[s.i] != '}')
                return 0;
        }
    }
    if (overflow)
        return 0;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return 1;
}

// Moves to just after the next ';', or to the end. Braces are not honoured here, so a ';' inside a
// braced value ends the attribute there.
void skipAttribute(Scan& s)
{
    while (s.i < s.end && s.text[s.i] != ';')
        ++s.i;
    if (s.i < s.end)
        ++s.i;
}

// 1 when the scan is to end (the end reached while skipping white space).
int captureDsn(Scan& s, RamPtr<uint16_t>* dsnOut)
{
    if (skipWhite(s))
        return 1;
    // Without an '=' nothing is stored, and the caller skips the attribute.
    if (s.text[s.i] != '=')
        return 0;
    ++s.i;
    if (skipWhite(s))
        return 1;
    size_t start = s.i;
    // The value runs up to ';' exactly as written, trailing white space and any braces included.
    while (s.i < s.end && s.text[s.i] != ';')
        ++s.i;
    size_t units = s.i - start;
    // An empty value stores nothing, so a later DSN attribute can still be captured.
    if (units == 0)
        return 0;
    RamPtr<uint16_t> copy = ramMake<uint16_t>(units + 1);
    // When the allocation fails there is no DSN, but the scan goes on and a later DSN may be
    // tried.
    if (copy == nullptr)
        return 0;
    for (size_t k = 0; k < units; ++k)
        copy.get()[k] = s.text[start + k];
    copy.get()[units] = 0;
    *dsnOut = std::move(copy);
    return 0;
}

}  // namespace

// Walks the text one ';'-separated attribute at a time, looking for the code-page keywords and,
// when asked, the first non-empty DSN value.
int64_t scanAppCodePageW(const uint16_t* text, size_t length, RamPtr<uint16_t>* dsnOut) noexcept
{
    int64_t result = kCodePageNotInTable;
    if (text == nullptr)
        return result;
    Scan s{text, length, 0};
    while (s.i < s.end) {
        // A surrogate pair where an attribute should start is stepped over (a lone lead unit at
        // the very end too). Matching then resumes straight after it rather than at the next ';'.
        if (U16_IS_LEAD(s.text[s.i])) {
            s.i += (s.i + 1 < s.end) ? 2 : 1;
            continue;
        }
        if (skipWhite(s))
            break;
        int64_t value = 0;
        // The value of IANAAPPCODEPAGE or IACP is taken as a character-set number as it stands and
        // returned at once, so it wins over any ACP before or after it, and no DSN after it is
        // captured. If the value does not parse, any result from an earlier ACP is dropped.
        if (matchKeyword(s, "IANAAPPCODEPAGE") || matchKeyword(s, "IACP")) {
            // 15 and 4 are the keyword lengths; matchKeyword is asked again to learn which of the
            // two matched.
            s.i += matchKeyword(s, "IANAAPPCODEPAGE") ? 15 : 4;
            if (parseValue(s, &value))
                return value;
            result = kCodePageNotInTable;
        } else if (matchKeyword(s, "APPCODEPAGE") || matchKeyword(s, "ACP")) {
            s.i += matchKeyword(s, "APPCODEPAGE") ? 11 : 3;
            // "ACP=1252" gives 2252 through appCodePageTable. A later ACP replaces an earlier one,
            // and a value that fails to parse or map gives kCodePageNotInTable.
            result = parseValue(s, &value) ? ianaFromAppCodePage(value) : kCodePageNotInTable;
        } else if (dsnOut != nullptr && *dsnOut == nullptr && matchKeyword(s, "DSN")) {
            s.i += 3;
            // captureDsn asks for a stop only when the text ran out while it skipped white space.
            if (captureDsn(s, dsnOut))
                break;
        }
        // Runs after every attribute, matched or not, and steps over the ';' that a captured DSN
        // stopped at.
        skipAttribute(s);
    }
    return result;
}

int64_t scanAppCodePage(const char* text, size_t length, RamPtr<char>* dsnOut) noexcept
{
    // The cap keeps 2 * length + 1 units below INT32_MAX.
    if (text == nullptr || length > static_cast<size_t>(INT32_MAX / 2 - 1))
        return kCodePageNotInTable;
    UErrorCode status = U_ZERO_ERROR;
    // A null name opens ICU's default converter, so the text is read in the platform's default
    // code page.
    UConverter* converter = ucnv_open(nullptr, &status);
    if (U_FAILURE(status))
        return kCodePageNotInTable;
    // Room for two UTF-16 units per input byte, plus one. If the converted text still does not
    // fit, ICU reports an overflow, U_SUCCESS fails, and the result is kCodePageNotInTable.
    size_t units = 2 * length + 1;
    // The text is a whole connection string, its password among it: the
    // copy is wiped before it goes back.
    RamWipedPtr<uint16_t> wide(static_cast<uint16_t*>(ramAlloc(units * sizeof(uint16_t))), units * sizeof(uint16_t));
    if (wide.get() == nullptr) {
        ucnv_close(converter);
        return kCodePageNotInTable;
    }
    UChar* target = reinterpret_cast<UChar*>(wide.get());
    const char* source = text;
    // Flushing (true) treats the input as complete, so a byte sequence cut off at the end is dealt
    // with now.
    ucnv_toUnicode(converter, &target, reinterpret_cast<UChar*>(wide.get()) + units, &source, text + length, nullptr,
                   true, &status);
    int64_t result = kCodePageNotInTable;
    if (U_SUCCESS(status)) {
        RamPtr<uint16_t> dsn;
        // The length comes from how far ICU moved target. The copy is not NUL-terminated, and
        // scanAppCodePageW works from the length alone.
        size_t wideLen = static_cast<size_t>(target - reinterpret_cast<UChar*>(wide.get()));
        // The DSN is captured into a local UTF-16 pointer, and only when the caller asked for one.
        result = scanAppCodePageW(wide.get(), wideLen, dsnOut != nullptr ? &dsn : nullptr);
        if (dsn != nullptr) {
            size_t dsnLen = u_strlen(reinterpret_cast<UChar*>(dsn.get()));
            // Four bytes per UTF-16 unit plus the terminator, for u_austrcpy's conversion back
            // into the default code page.
            RamPtr<char> narrow = ramMake<char>(dsnLen * 4 + 1);
            if (narrow != nullptr) {
                // *dsnOut is replaced only when both allocations succeeded; otherwise it keeps
                // what it held.
                u_austrcpy(narrow.get(), reinterpret_cast<UChar*>(dsn.get()));
                *dsnOut = std::move(narrow);
            }
        }
    }
    // Reached on every path once the converter opened, so it is always closed.
    ucnv_close(converter);
    return result;
}

// --- UTF-16 <-> UTF-8 ---------------------------------------------------------

namespace {

// ICU's termination rule: a NUL when there is room, the not-terminated
// warning when the text fills the buffer exactly, overflow beyond it.
template <typename Unit>
void terminateOutput(Unit* dest, int32_t capacity, int32_t length, UErrorCode* status)
{
    // A failed status is left as it is, and nothing is written.
    if (U_FAILURE(*status))
        return;
    // The NUL goes in only when there is room for it, so with capacity 0 and a null buffer nothing
    // is written: length 0 gives the warning, and any longer length gives overflow.
    if (length < capacity)
        dest[length] = 0;
    if (length == capacity)
        *status = U_STRING_NOT_TERMINATED_WARNING;
    else if (length > capacity)
        *status = U_BUFFER_OVERFLOW_ERROR;
}

}  // namespace

// Converts UTF-16 to UTF-8 in ICU's style. Whole characters are written while they fit, counting
// goes on to the end, the start of the buffer is returned, and *dest and *src move past what was
// written and consumed. For example "é" (U+00E9) with capacity 1 writes nothing, reports length 2
// and U_BUFFER_OVERFLOW_ERROR, and leaves *src where it was.
char* ucnvUtf16ToUtf8(char** dest, int32_t capacity, int32_t* lengthOut, const uint16_t** src, int32_t srcLength,
                      UErrorCode* status) noexcept
{
    // A status that has already failed makes the call do nothing, as ICU functions do.
    if (status == nullptr || U_FAILURE(*status))
        return nullptr;
    // srcLength -1 means the source is NUL-terminated. Capacity 0 allows a null buffer, for
    // measuring only.
    if (src == nullptr || *src == nullptr || srcLength < -1 || capacity < 0 ||
        (capacity > 0 && (dest == nullptr || *dest == nullptr))) {
        *status = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    const uint16_t* s = *src;
    char* out = capacity > 0 ? *dest : nullptr;
    int64_t written = 0;
    int64_t total = 0;
    int64_t taken = 0;  // units behind the last character written
    // Once one character does not fit, no later character is written, even a shorter one, so the
    // output is always a prefix of the input.
    bool writing = true;
    int64_t i = 0;
    for (;;) {
        if (srcLength == -1 ? s[i] == 0 : i >= srcLength)
            break;
        uint32_t c = s[i];
        int64_t units = 1;
        if (U16_IS_LEAD(c)) {
            bool haveTrail = srcLength == -1 ? s[i + 1] != 0 : i + 1 < srcLength;
            // An unpaired lead or a lone trail fails with U_INVALID_CHAR_FOUND. *dest, *src and
            // lengthOut are then left untouched, though some bytes may already be in the buffer.
            if (!haveTrail || !U16_IS_TRAIL(s[i + 1])) {
                *status = U_INVALID_CHAR_FOUND;
                return nullptr;
            }
            c = U16_GET_SUPPLEMENTARY(c, s[i + 1]);
            units = 2;
        } else if (U16_IS_TRAIL(c)) {
            *status = U_INVALID_CHAR_FOUND;
            return nullptr;
        }
        // The UTF-8 length follows from the code point's range: U+20AC takes 3 bytes and U+1F600
        // takes 4.
        int64_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (writing && written + bytes <= capacity) {
            char buf[4];
            int32_t k = 0;
            // Encoding into a local buffer first means nothing is stored past capacity; only the
            // bytes already known to fit are copied out.
            U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), k, c);
            for (int32_t b = 0; b < k; ++b)
                out[written + b] = buf[b];
            written += bytes;
            // *src will advance only over characters actually written, so the caller can resume
            // from there.
            taken = i + units;
        } else {
            writing = false;
        }
        total += bytes;
        i += units;
        // The total must fit in int32 for lengthOut and terminateOutput.
        if (total > INT32_MAX) {
            *status = U_INDEX_OUTOFBOUNDS_ERROR;
            return nullptr;
        }
    }
    // With capacity 0 the returned pointer is *dest as passed, possibly null.
    char* start = capacity > 0 ? *dest : (dest != nullptr ? *dest : nullptr);
    if (dest != nullptr && *dest != nullptr)
        *dest += written;
    *src = s + taken;
    if (lengthOut != nullptr)
        *lengthOut = static_cast<int32_t>(total);
    // Termination is judged on the full length, not on what was written. When the text did not
    // fit, the buffer holds a prefix with no NUL, and the status is overflow.
    terminateOutput(start, capacity, static_cast<int32_t>(total), status);
    return start;
}

// The reverse conversion, UTF-8 to UTF-16, by the same rules. In addition, a character cut off at
// the end of the input gives U_TRUNCATED_CHAR_FOUND, and a surrogate pair may be half written.
uint16_t* ucnvUtf8ToUtf16(uint16_t** dest, int32_t capacity, int32_t* lengthOut, const char** src, int32_t srcLength,
                          UErrorCode* status) noexcept
{
    if (status == nullptr || U_FAILURE(*status))
        return nullptr;
    if (src == nullptr || *src == nullptr || srcLength < -1 || capacity < 0 ||
        (capacity > 0 && (dest == nullptr || *dest == nullptr))) {
        *status = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    // Bytes are read as unsigned so that values of 0x80 and above compare correctly.
    const auto* s = reinterpret_cast<const uint8_t*>(*src);
    uint16_t* out = capacity > 0 ? *dest : nullptr;
    int32_t written = 0;
    int64_t total = 0;
    int32_t taken = 0;
    bool writing = true;
    int32_t i = 0;
    for (;;) {
        if (srcLength == -1 ? s[i] == 0 : i >= srcLength)
            break;
        int32_t start = i;
        UChar32 c;
        // ASCII takes one byte without the general decoder.
        if (s[i] < 0x80) {
            c = s[i++];
        } else {
            U8_NEXT(s, i, srcLength, c);
        }
        // A negative c marks an ill-formed sequence. It is truncation when the sequence runs into
        // the end of the input, and invalid input otherwise.
        if (c < 0) {
            bool atEnd = srcLength == -1 ? s[i] == 0 : i >= srcLength;
            if (!atEnd) {
                *status = U_INVALID_CHAR_FOUND;
                return nullptr;
            }
            // A character cut short by the end of the input.
            if (writing)
                taken = start;
            if (dest != nullptr && *dest != nullptr)
                *dest += written;
            *src = reinterpret_cast<const char*>(s + taken);
            if (lengthOut != nullptr)
                *lengthOut = static_cast<int32_t>(total);
            *status = U_TRUNCATED_CHAR_FOUND;
            return capacity > 0 ? out : nullptr;
        }
        // 1 for the Basic Multilingual Plane, 2 for a surrogate pair.
        int32_t units = U16_LENGTH(c);
        if (writing) {
            if (written + units <= capacity) {
                if (units == 1) {
                    out[written] = static_cast<uint16_t>(c);
                } else {
                    out[written] = U16_LEAD(c);
                    out[written + 1] = U16_TRAIL(c);
                }
                written += units;
                taken = i;
            } else {
                if (units == 2 && written + 1 == capacity) {
                    // Room for the high surrogate only: it is written, the
                    // low one is counted.
                    out[written++] = U16_LEAD(c);
                    // Writing stops after this half pair. *dest moves past it, the total counts
                    // both units, and the status ends as overflow.
                    taken = i;
                }
                writing = false;
            }
        }
        total += units;
        // The total must fit in int32 for lengthOut and terminateOutput.
        if (total > INT32_MAX) {
            *status = U_INDEX_OUTOFBOUNDS_ERROR;
            return nullptr;
        }
    }
    // With capacity 0 this returns null, whatever *dest holds.
    uint16_t* startOut = capacity > 0 ? *dest : nullptr;
    if (dest != nullptr && *dest != nullptr)
        *dest += written;
    *src = reinterpret_cast<const char*>(s + taken);
    if (lengthOut != nullptr)
        *lengthOut = static_cast<int32_t>(total);
    // As in the other direction, the full length decides between NUL, the not-terminated warning
    // and overflow.
    terminateOutput(startOut, capacity, static_cast<int32_t>(total), status);
    return startOut;
}
