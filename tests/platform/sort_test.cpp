// The sort engine: records collected in its buffers or attached by the
// caller, keys of every kind, searching and groups, and the external path
// through run files, checked against sort(1). The quicksort itself is
// tested with the foundation's sort core.
#include "platform/sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kamessages.h"
#include "support/errorscope.h"
#include "support/sortitem.h"

namespace {

// Reads in loop headers; a read that fails leaves a null record, which
// ends the loop.
void expectOk(int rc)
{
    // A non-fatal check, so a bad return code is reported while the loop still goes on to test the
    // record pointer that the same call set.
    EXPECT_EQ(0, rc);
}

// Sorts the values as pointers to objects, attached as the records.
std::vector<int> sortObjects(const std::vector<int>& values, int* rc)
{
    // The lambda receives the n item pointers and attaches them as the records rather than adding
    // copies. One object key spans the whole pointer-sized record, and the helper gets back the
    // lambda's finishInput result.
    return katest::sortValuesAsObjects(values, rc, [](void** items, size_t n) {
        KaSort s(sizeof(void*));
        s.attachPointerArray(n, items);
        EXPECT_EQ(0, s.addKey(KA_SORT_KEY_OBJECT, 0, sizeof(void*)));
        return s.finishInput();
    });
}

// Each test gets a fresh directory named through KA_TMPDIR, so the run files it makes can be
// found, counted and removed; errors counts the diagnostics raised during the test.
class SortTest : public ::testing::Test {
protected:
    katest::ErrorScope errors;
    std::string dir;

    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kasorttestXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        // The last argument, 1, replaces any KA_TMPDIR inherited from the environment.
        setenv("KA_TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KA_TMPDIR");
        // The quotes keep the path a single shell word; rm -rf also removes any run files that a
        // failed test left behind.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }

    // Names in the temporary directory other than the fixture's own files.
    size_t filesInDir()
    {
        // The expected.in and expected.out files written by sortedBySortCommand are filtered out,
        // and wc -l counts the names that remain.
        std::string cmd = "ls -A '" + dir + "' | grep -v '^expected' | wc -l";
        FILE* p = popen(cmd.c_str(), "r");
        size_t n = 0;
        EXPECT_EQ(1, fscanf(p, "%zu", &n));
        pclose(p);
        return n;
    }

    // The keys sorted by sort(1) in the C locale, one per line.
    std::vector<std::string> sortedBySortCommand(const std::vector<std::string>& keys, const char* options)
    {
        std::string in = dir + "/expected.in";
        std::string out = dir + "/expected.out";
        {
            // The inner scope closes the stream, so the input is flushed before sort(1) reads it.
            std::ofstream f(in);
            for (const auto& k : keys)
                f << k << '\n';
        }
        // With LC_ALL=C, sort(1) orders lines by their bytes; options such as -r go before the
        // input path.
        std::string cmd = std::string("LC_ALL=C sort ") + options + " '" + in + "' > '" + out + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
        std::vector<std::string> result;
        std::ifstream f(out);
        for (std::string line; std::getline(f, line);)
            result.push_back(line);
        return result;
    }
};

TEST_F(SortTest, ZeroAndOneRecordSortToNothing)
{
    // Starts nonzero so that the zero checked below must have been set by the call.
    int rc = 1;
    EXPECT_TRUE(sortObjects({}, &rc).empty());
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<int>{7}, sortObjects({7}, &rc));
    EXPECT_EQ(0, rc);

    KaSort s(8);
    ASSERT_EQ(0, s.addKey(0, 0, 8));
    // Preset to a non-null value so that the null checked below is known to come from first on a
    // sort with no records.
    void* rec = reinterpret_cast<void*>(1);
    EXPECT_EQ(0, s.first(&rec));
    EXPECT_EQ(nullptr, rec);
    EXPECT_EQ(0u, errors.size());
}

TEST_F(SortTest, AttachedPointerArraySortsInPlace)
{
    std::mt19937 rng(42);
    // 1,000 values drawn from 0-499 must repeat some values, so equal keys are sorted too.
    std::vector<int> values(1000);
    for (auto& x : values)
        x = static_cast<int>(rng() % 500);
    int rc = 1;
    std::vector<int> got = sortObjects(values, &rc);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(0, rc);
    EXPECT_EQ(values, got);
    EXPECT_EQ(0u, errors.size());
}

// Orders 8-byte records by the value table the context points to.
int16_t byTable(void* context, const void* a, const void* b)
{
    // Each record holds a uint64_t index into the table; memcpy reads it without relying on the
    // record's alignment.
    const auto* table = static_cast<const std::vector<int>*>(context);
    uint64_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    int d = (*table)[x] - (*table)[y];
    // Returns only the sign of the difference, -1, 0 or 1. For example, indexes 0 and 1 give 40 -
    // 10 = 30, so 1.
    return static_cast<int16_t>((d > 0) - (d < 0));
}

TEST_F(SortTest, CallbackKeyOrdersThroughItsContext)
{
    std::vector<int> table = {40, 10, 30, 20, 50};
    KaSort s(8);
    ASSERT_EQ(0, s.addKey(KA_SORT_KEY_CALLBACK | KA_SORT_KEY_DESCENDING, 0, 8));
    // Only key 0 exists, so slot 1 is refused with 1 and one MSG_SORT_KEY_INVALID diagnostic.
    EXPECT_EQ(1, s.setKeyCallback(1, byTable, &table));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_SORT_KEY_INVALID, errors.native(0));
    ASSERT_EQ(0, s.setKeyCallback(0, byTable, &table));
    for (uint64_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(0, s.addRecord(&i));
    std::vector<int> got;
    void* rec;
    for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec))) {
        uint64_t idx;
        memcpy(&idx, rec, sizeof idx);
        got.push_back(table[idx]);
    }
    // Descending by table value gives the indexes 4, 0, 2, 3, 1.
    EXPECT_EQ((std::vector<int>{50, 40, 30, 20, 10}), got);
}

struct Pair {
    char name[4];
    uint32_t number;  // big-endian, so that byte order is numeric order
};

// On a little-endian host this stores the value most significant byte first, and applying the same
// swap again restores it.
uint32_t be32(uint32_t v)
{
    return __builtin_bswap32(v);
}

TEST_F(SortTest, DescendingKeyReversesOnlyItsOwnOrder)
{
    KaSort s(sizeof(Pair));
    // The first key, descending, covers the name bytes; the second, ascending, covers the number.
    // So the "bb" records come out 3 before 9.
    ASSERT_EQ(0, s.addKey(KA_SORT_KEY_DESCENDING, 0, 4));
    ASSERT_EQ(0, s.addKey(0, 4, 4));
    const Pair input[] = {{"aa", be32(2)}, {"bb", be32(9)}, {"aa", be32(1)}, {"cc", be32(5)}, {"bb", be32(3)}};
    for (const Pair& p : input)
        ASSERT_EQ(0, s.addRecord(&p));
    std::vector<std::pair<std::string, uint32_t>> got;
    void* rec;
    for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec))) {
        auto* p = static_cast<Pair*>(rec);
        got.emplace_back(p->name, be32(p->number));
    }
    std::vector<std::pair<std::string, uint32_t>> want = {{"cc", 5}, {"bb", 3}, {"bb", 9}, {"aa", 1}, {"aa", 2}};
    EXPECT_EQ(want, got);
}

TEST_F(SortTest, CollatedKeyComparesTheCountedText)
{
    struct Rec {
        char text[8];
    };
    KaSort s(sizeof(Rec));
    ASSERT_EQ(0, s.addKey(KA_SORT_KEY_COLLATE, 0, 8));
    const char* words[] = {"pear", "apple", "fig", "apples", "banana"};
    for (const char* w : words) {
        // The braces zero the whole record, so a word shorter than the field is followed by 0
        // bytes; this puts "apple" before "apples".
        Rec r = {};
        // A counted field: a word as long as the field keeps no 0.
        memcpy(r.text, w, std::min(strlen(w), sizeof r.text));
        ASSERT_EQ(0, s.addRecord(&r));
    }
    std::vector<std::string> got;
    void* rec;
    for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec)))
        got.emplace_back(static_cast<Rec*>(rec)->text, strnlen(static_cast<Rec*>(rec)->text, 8));
    EXPECT_EQ((std::vector<std::string>{"apple", "apples", "banana", "fig", "pear"}), got);
}

TEST_F(SortTest, SixtyFifthKeyIsRefused)
{
    KaSort s(8);
    // The keys may repeat the same byte range; only their number is limited.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(0, s.addKey(0, 0, 8));
    // The 65th key returns 1, leaves keyCount at 64 and raises exactly one diagnostic.
    EXPECT_EQ(1, s.addKey(0, 0, 8));
    EXPECT_EQ(64u, s.keyCount);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_SORT_KEY_INVALID, errors.native(0));
}

TEST_F(SortTest, KeyOutsideTheRecordIsRefused)
{
    KaSort s(8);
    // Bytes 4-11 run past the 8-byte record.
    EXPECT_EQ(1, s.addKey(0, 4, 8));
    // This object key lies inside the record but is only 4 bytes long, and it is refused too;
    // neither refusal adds a key.
    EXPECT_EQ(1, s.addKey(KA_SORT_KEY_OBJECT, 0, 4));
    EXPECT_EQ(0u, s.keyCount);
    EXPECT_EQ(2u, errors.size());
}

// Records: a one-byte group and a one-byte member.
KaSort* smallSort(const std::vector<std::pair<char, char>>& recs, int keys)
{
    // The caller owns the returned sort and deletes it. Key k compares the single byte at offset
    // k, so two keys order by group byte and then by member byte.
    auto* s = new KaSort(2);
    for (int k = 0; k < keys; ++k)
        EXPECT_EQ(0, s->addKey(0, static_cast<uint64_t>(k), 1));
    for (auto [g, m] : recs) {
        char r[2] = {g, m};
        EXPECT_EQ(0, s->addRecord(r));
    }
    return s;
}

TEST_F(SortTest, FindGivesTheFirstOfEqualKeysOrTheInsertionPoint)
{
    KaSort* s = smallSort({{'b', 0}, {'d', 0}, {'b', 0}, {'a', 0}, {'b', 0}, {'e', 0}}, 1);
    char key[2] = {'b', 0};
    void* rec;
    // The search key is a whole record-sized buffer, whose key bytes are compared as a record's
    // would be.
    ASSERT_EQ(0, s->find(key, &rec));
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ('b', static_cast<char*>(rec)[0]);
    EXPECT_EQ(2u, s->readCursor);  // the first 'b' is record 1; the second is next
    ASSERT_EQ(0, s->next(&rec));
    EXPECT_EQ('b', static_cast<char*>(rec)[0]);

    key[0] = 'c';
    ASSERT_EQ(0, s->find(key, &rec));
    EXPECT_EQ(nullptr, rec);
    EXPECT_EQ(4u, s->readCursor);  // 'd' is the first greater record
    ASSERT_EQ(0, s->next(&rec));
    EXPECT_EQ('d', static_cast<char*>(rec)[0]);
    delete s;
}

TEST_F(SortTest, NextWithLevelCountsSharedLeadingKeys)
{
    // The sorted order is a1, a2, b1. a2 shares the leading key 'a' with the record before it,
    // which gives level 1; b1 shares none and gets 0.
    KaSort* s = smallSort({{'b', '1'}, {'a', '2'}, {'a', '1'}}, 2);
    std::vector<uint64_t> levels;
    void* rec;
    // Preset to 99 so that the first 0 must come from the call; after the last record the level
    // reads 0.
    uint64_t level = 99;
    for (expectOk(s->nextWithLevel(&rec, &level)); rec; expectOk(s->nextWithLevel(&rec, &level)))
        levels.push_back(level);
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 0}), levels);
    EXPECT_EQ(0u, level);
    delete s;
}

// Sorts by the group byte, then re-sorts each group by the member byte.
std::vector<std::string> groupSorted(KaSort* s)
{
    std::vector<std::string> out;
    // Input is finished before the second key is added, so the records are sorted by the group
    // byte alone. The descending member key becomes key index 1, which is what sortGroup is given.
    EXPECT_EQ(0, s->finishInput());
    EXPECT_EQ(0, s->addKey(KA_SORT_KEY_DESCENDING, 1, 1));
    void* rec;
    EXPECT_EQ(0, s->first(&rec));
    while (rec) {
        char group = static_cast<char*>(rec)[0];
        // Marked while rec is still the group's first record; the do loop then reads on until a
        // record of another group, or null, ends it.
        s->markGroupStart();
        do {
            EXPECT_EQ(0, s->next(&rec));
        } while (rec && static_cast<char*>(rec)[0] == group);
        s->markGroupEnd();
        EXPECT_EQ(0, s->sortGroup(1, 0));
        void* member;
        EXPECT_EQ(0, s->groupFirst(&member));
        while (member) {
            // Each entry is the group byte followed by the member byte.
            out.push_back(std::string(static_cast<char*>(member), 2));
            EXPECT_EQ(0, s->groupNext(&member));
        }
        if (rec == nullptr)
            break;
        // Back to the record after the group: the first of the next group.
        EXPECT_EQ(0, s->next(&rec));
    }
    return out;
}

TEST_F(SortTest, GroupsAreReSortedByTheLaterKeys)
{
    KaSort* s = smallSort({{'b', '1'}, {'a', '1'}, {'b', '3'}, {'a', '2'}, {'c', '5'}, {'b', '2'}}, 1);
    // The groups come out a, b, c, and within each group the members go from high to low, for
    // example b3, b2, b1.
    EXPECT_EQ((std::vector<std::string>{"a2", "a1", "b3", "b2", "b1", "c5"}), groupSorted(s));
    EXPECT_EQ(0u, errors.size());
    delete s;
}

TEST_F(SortTest, ResortOrdersByTheKeysNowInPlace)
{
    KaSort* s = smallSort({{'b', '1'}, {'a', '3'}, {'c', '2'}}, 1);
    void* rec;
    ASSERT_EQ(0, s->first(&rec));
    EXPECT_EQ('a', static_cast<char*>(rec)[0]);
    // Now by the member byte first.
    s->keys[0].offset = 1;
    ASSERT_EQ(0, s->resort());
    std::string order;
    for (expectOk(s->first(&rec)); rec; expectOk(s->next(&rec)))
        order += static_cast<char*>(rec)[1];
    EXPECT_EQ("123", order);
    delete s;
}

// --- Through run files ----------------------------------------------------

struct Big {
    char key[16];
    uint64_t serial;
};

std::string randomKey(std::mt19937& rng)
{
    std::string k(16, 'a');
    for (char& c : k)
        c = static_cast<char>('a' + rng() % 26);
    return k;
}

TEST_F(SortTest, FullBuffersSpillARunAndReadingMergesTwoRuns)
{
    // 16-byte records: 64 buffers hold 262,144; one more spills a run.
    KaSort s(16);
    ASSERT_EQ(0, s.addKey(0, 0, 8));
    std::mt19937_64 rng(7);
    std::vector<uint64_t> keys;
    for (int i = 0; i < 262145; ++i) {
        uint64_t v = rng();
        keys.push_back(v);
        // The key is byte-swapped so that comparing its bytes gives numeric order on a
        // little-endian host; the serial keeps records with the same key distinct.
        uint64_t rec[2] = {__builtin_bswap64(v), static_cast<uint64_t>(i)};
        ASSERT_EQ(0, s.addRecord(rec));
        if (i == 262143) {
            // After 262,144 records nothing has spilled yet; the next addRecord writes the full
            // buffers out as the first run.
            EXPECT_EQ(0, s.flags & KA_SORT_SPILLED);
        }
    }
    EXPECT_NE(0, s.flags & KA_SORT_SPILLED);
    EXPECT_EQ(1u, s.runCount);
    ASSERT_EQ(0, s.finishInput());
    // finishInput writes the one record left in memory as a second run.
    EXPECT_EQ(2u, s.runCount);
    std::sort(keys.begin(), keys.end());
    void* rec;
    size_t i = 0;
    for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec))) {
        uint64_t v;
        memcpy(&v, rec, 8);
        ASSERT_LT(i, keys.size());
        ASSERT_EQ(keys[i], __builtin_bswap64(v)) << "record " << i;
        ++i;
    }
    EXPECT_EQ(keys.size(), i);
    EXPECT_EQ(0u, errors.size());
}

TEST_F(SortTest, ExternalSortMatchesSortCommandAndCleansUp)
{
    std::mt19937 rng(11);
    std::vector<std::string> keys;
    std::string runFile;
    {
        KaSort s(sizeof(Big));
        ASSERT_EQ(0, s.addKey(KA_SORT_KEY_COLLATE, 0, 16));
        // About five times what the 64 buffers hold.
        for (uint64_t i = 0; i < 800000; ++i) {
            std::string k = randomKey(rng);
            keys.push_back(k);
            Big b;
            // Big is 24 bytes: the 16-character key followed by the serial that identifies each
            // record.
            memcpy(b.key, k.data(), 16);
            b.serial = i;
            ASSERT_EQ(0, s.addRecord(&b));
        }
        ASSERT_EQ(0, s.finishInput());
        EXPECT_GE(s.runCount, 5u);
        runFile = s.path;
        // rfind with position 0 matches only at the start, so this checks that the run file is
        // named under the fixture's directory with the "ka" prefix.
        ASSERT_EQ(0u, runFile.rfind(dir + "/ka", 0)) << runFile;
        struct stat st;
        ASSERT_EQ(0, stat(runFile.c_str(), &st));
        // The run file must be readable and writable by its owner only.
        EXPECT_EQ(0600u, st.st_mode & 0777);

        std::vector<std::string> want = sortedBySortCommand(keys, "");
        std::vector<bool> seen(keys.size());
        void* rec;
        size_t i = 0;
        for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec))) {
            auto* b = static_cast<Big*>(rec);
            ASSERT_LT(i, want.size());
            ASSERT_EQ(want[i], std::string(b->key, 16)) << "record " << i;
            // Each serial may be seen only once. Together with the final count, this shows that
            // every record comes back exactly once.
            ASSERT_FALSE(seen[b->serial]);
            seen[b->serial] = true;
            ++i;
        }
        EXPECT_EQ(want.size(), i);
    }
    struct stat st;
    // Leaving the scope destroyed the sort, and the run file had to go with it.
    EXPECT_NE(0, stat(runFile.c_str(), &st));
    EXPECT_EQ(0u, filesInDir());
    EXPECT_EQ(0u, errors.size());
}

TEST_F(SortTest, DescendingExternalSortMatchesReverseSortCommand)
{
    std::mt19937 rng(5);
    std::vector<std::string> keys;
    // 4000-byte records: 16 per buffer, 1,024 per run.
    struct Wide {
        char key[16];
        char fill[3984];
    };
    KaSort s(sizeof(Wide));
    ASSERT_EQ(0, s.addKey(KA_SORT_KEY_DESCENDING, 0, 16));
    Wide w;
    memset(&w, 'x', sizeof w);
    for (int i = 0; i < 5000; ++i) {
        std::string k = randomKey(rng);
        keys.push_back(k);
        memcpy(w.key, k.data(), 16);
        ASSERT_EQ(0, s.addRecord(&w));
    }
    std::vector<std::string> want = sortedBySortCommand(keys, "-r");
    void* rec;
    size_t i = 0;
    for (expectOk(s.first(&rec)); rec; expectOk(s.next(&rec))) {
        ASSERT_LT(i, want.size());
        ASSERT_EQ(want[i], std::string(static_cast<Wide*>(rec)->key, 16)) << "record " << i;
        // The last fill byte checks that the whole 4,000-byte record survived the trip through the
        // run files.
        ASSERT_EQ('x', static_cast<Wide*>(rec)->fill[3983]);
        ++i;
    }
    EXPECT_EQ(want.size(), i);
    // 5,000 records at 1,024 a run make four full runs and one of 904.
    EXPECT_GE(s.runCount, 5u);
    // Reading again restarts the merge.
    ASSERT_EQ(0, s.first(&rec));
    EXPECT_EQ(want[0], std::string(static_cast<Wide*>(rec)->key, 16));
    EXPECT_EQ(0u, errors.size());
}

// Spilled sorts of 2-byte records padded to 4,000 bytes, for find, groups
// and re-sorting across runs.
struct Padded {
    char group;
    char member;
    char fill[3998];
};

KaSort* spilledSort(std::vector<Padded>& recs, int keys)
{
    auto* s = new KaSort(sizeof(Padded));
    for (int k = 0; k < keys; ++k)
        EXPECT_EQ(0, s->addKey(0, static_cast<uint64_t>(k), 1));
    for (Padded& p : recs)
        EXPECT_EQ(0, s->addRecord(&p));
    EXPECT_EQ(0, s->finishInput());
    EXPECT_NE(0, s->flags & KA_SORT_SPILLED);
    return s;
}

std::vector<Padded> paddedRecords(size_t n, std::mt19937& rng, int groups)
{
    std::vector<Padded> v(n);
    for (Padded& p : v) {
        // Zeroing fixes every fill byte, so whole records written to run files are fully defined.
        memset(&p, 0, sizeof p);
        p.group = static_cast<char>('A' + rng() % groups);
        p.member = static_cast<char>('a' + rng() % 26);
    }
    return v;
}

TEST_F(SortTest, SpilledFindPositionsEveryRun)
{
    std::mt19937 rng(3);
    // 4,000 records of 4,000 bytes make at least three runs, spread over 20 groups from A to T.
    std::vector<Padded> recs = paddedRecords(4000, rng, 20);
    // Take one group out, so that a search misses.
    for (Padded& p : recs)
        if (p.group == 'H')
            p.group = 'G';
    KaSort* s = spilledSort(recs, 1);
    ASSERT_GE(s->runCount, 3u);
    std::vector<char> groups;
    for (const Padded& p : recs)
        groups.push_back(p.group);
    std::sort(groups.begin(), groups.end());

    // Only the group byte is a key; the rest of the zeroed record is not compared.
    Padded key = {};
    key.group = 'E';
    void* rec;
    ASSERT_EQ(0, s->find(&key, &rec));
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ('E', static_cast<Padded*>(rec)->group);
    size_t firstE = std::lower_bound(groups.begin(), groups.end(), 'E') - groups.begin();
    // The cursor counts records across all merged runs and sits one past the record that was
    // found.
    EXPECT_EQ(firstE + 1, s->readCursor);
    size_t i = firstE + 1;
    for (expectOk(s->next(&rec)); rec; expectOk(s->next(&rec)))
        ASSERT_EQ(groups[i++], static_cast<Padded*>(rec)->group);
    EXPECT_EQ(groups.size(), i);

    key.group = 'H';
    ASSERT_EQ(0, s->find(&key, &rec));
    EXPECT_EQ(nullptr, rec);
    size_t firstI = std::lower_bound(groups.begin(), groups.end(), 'I') - groups.begin();
    // For a missing key the cursor stands at the insertion point, the first record of the next
    // group up.
    EXPECT_EQ(firstI, s->readCursor);
    ASSERT_EQ(0, s->next(&rec));
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ('I', static_cast<Padded*>(rec)->group);
    EXPECT_EQ(0u, errors.size());
    delete s;
}

// Reads every group and sorts it by the member byte descending.
std::vector<std::string> readGroupsSorted(KaSort* s)
{
    std::vector<std::string> got;
    void* rec;
    // The descending member key becomes key 1; spilledSort has already finished the input.
    EXPECT_EQ(0, s->addKey(KA_SORT_KEY_DESCENDING, 1, 1));
    EXPECT_EQ(0, s->first(&rec));
    while (rec) {
        char group = static_cast<Padded*>(rec)->group;
        s->markGroupStart();
        do {
            EXPECT_EQ(0, s->next(&rec));
        } while (rec && static_cast<Padded*>(rec)->group == group);
        s->markGroupEnd();
        EXPECT_EQ(0, s->sortGroup(1, 0));
        void* member;
        for (expectOk(s->groupFirst(&member)); member; expectOk(s->groupNext(&member)))
            got.push_back(std::string{static_cast<Padded*>(member)->group, static_cast<Padded*>(member)->member});
        if (rec == nullptr)
            break;
        EXPECT_EQ(0, s->next(&rec));
    }
    return got;
}

TEST_F(SortTest, SpilledGroupsAreReSortedByTheLaterKeys)
{
    // Three groups spanning several runs each; then one group filling every
    // run, which is larger than the slots left beside the merge block.
    for (int groups : {3, 1}) {
        // Reseeded on each pass, so each pass's records are reproducible.
        std::mt19937 rng(9);
        std::vector<Padded> recs = paddedRecords(3000, rng, groups);
        KaSort* s = spilledSort(recs, 1);
        ASSERT_GE(s->runCount, 2u);
        std::vector<std::string> want;
        for (const Padded& p : recs)
            want.push_back(std::string{p.group, p.member});
        std::sort(want.begin(), want.end(),
                  [](const std::string& a, const std::string& b) { return a[0] != b[0] ? a[0] < b[0] : a[1] > b[1]; });
        EXPECT_EQ(want, readGroupsSorted(s)) << groups << " groups";
        EXPECT_EQ(0u, errors.size());
        delete s;
    }
}

TEST_F(SortTest, SpilledResortRewritesEveryRun)
{
    std::mt19937 rng(21);
    std::vector<Padded> recs = paddedRecords(3000, rng, 26);
    KaSort* s = spilledSort(recs, 1);
    s->keys[0].offset = 1;  // now by member
    ASSERT_EQ(0, s->resort());
    std::vector<char> want;
    for (const Padded& p : recs)
        want.push_back(p.member);
    // Only member bytes are compared, because records with equal members may come out in any group
    // order.
    std::sort(want.begin(), want.end());
    std::vector<char> got;
    void* rec;
    for (expectOk(s->first(&rec)); rec; expectOk(s->next(&rec)))
        got.push_back(static_cast<Padded*>(rec)->member);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0u, errors.size());
    delete s;
}

TEST_F(SortTest, AddingAfterReadingStartedIsRefused)
{
    KaSort* s = smallSort({{'a', 0}}, 1);
    void* rec;
    ASSERT_EQ(0, s->first(&rec));
    char r[2] = {'b', 0};
    // Once reading has begun, a new record returns 1 with MSG_SORT_LIMIT_EXCEEDED.
    EXPECT_EQ(1, s->addRecord(r));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_SORT_LIMIT_EXCEEDED, errors.native(0));
    delete s;
}

}  // namespace
