// The ini-file cache, its readers and writers, compared with what unixODBC's
// installer library reads from the same files.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/kathread.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "platform/bos.h"
#include "platform/bosfile.h"
#include "platform/kaini.h"
#include "support/platformtest.h"
#include "support/errorscope.h"
#include "support/freewatch.h"
#include "support/guarded.h"
#include "support/sourceroot.h"

namespace fs = std::filesystem;

namespace {

std::string fixtureDir()
{
    return katest::sourceRoot() + "/tests/platform/fixtures";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Moves the file's time into the past, so that a rewrite shows a new time.
void ageFile(const std::string& path)
{
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - 1000;
    utime(path.c_str(), &t);
}

std::vector<std::string> splitList(const char* buf, int32_t n)
{
    std::vector<std::string> out;
    int32_t i = 0;
    while (i < n && buf[i] != 0) {
        out.emplace_back(buf + i);
        i += static_cast<int32_t>(out.back().size()) + 1;
    }
    return out;
}

// Environment variables that decide where the files are; restored after.
const char* const kIniVars[] = {"HOME", "ODBCINI", "ODBC_INI", "ODBCINST", "ODBCINSTINI", "ODBCSYSINI"};

class IniTest : public ::testing::Test {
protected:
    // Every change a test makes to the environment goes through env, and TearDown restores it
    // after the cache has been let go.
    katest::EnvScope env;
    katest::TempDir tempDir{"kaini_test"};
    // The temporary folder's path, which SetUp copies here once the folder exists; every path a
    // test builds starts from it.
    std::string dir;

    void SetUp() override
    {
        // The rest of the setup builds every path on this folder, so the setup stops here when the
        // folder has no path.
        ASSERT_FALSE(tempDir.path().empty());
        dir = tempDir.path();
        for (const char* v : kIniVars)
            env.unset(v);
        fs::create_directory(dir + "/home");
        fs::create_directory(dir + "/sys");
        env.set("HOME", dir + "/home");
        env.set("ODBCSYSINI", dir + "/sys");
        // Drops every cached entry, so no file resolved under an earlier test's environment
        // answers this test's reads.
        taskReleaseIniCache();
    }

    void TearDown() override
    {
        // Cached entries are let go while the temporary files still exist, before the environment
        // is restored and the folder removed.
        taskReleaseIniCache();
        env.restore();
        tempDir.remove();
    }

    // Writes the text under the temporary folder and ages it, then returns the full path. Tests
    // pass that path, or a configured name that resolves to it, to the readers.
    std::string put(const std::string& name, const std::string& text)
    {
        std::string path = dir + "/" + name;
        writeFile(path, text);
        ageFile(path);
        return path;
    }

    // Copies a fixture from the source tree into the temporary folder under the same name, aged
    // like any other file put there, so a test that writes changes only the copy.
    std::string copyFixture(const std::string& name) { return put(name, readFile(fixtureDir() + "/" + name)); }

    // Reads through the releasing narrow reader into a 256-byte buffer and turns the count it
    // reports into a string; a negative count gives an empty string. The "<def>" default lets a
    // missing key be told apart from a key whose value is empty.
    static std::string get(const char* section, const char* key, const std::string& file, const char* def = "<def>")
    {
        char buf[256];
        int32_t n = KaGetPrivateProfileStringRelease(section, key, def, buf, sizeof buf, file.c_str());
        return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
};

// ---- The installer library of unixODBC, loaded only by this test --------

struct OdbcInst {
    using GetFn = int (*)(const char*, const char*, const char*, char*, int, const char*);
    using WriteFn = int (*)(const char*, const char*, const char*, const char*);
    // Null when neither library name could be loaded; get and write then stay null as well.
    void* handle = nullptr;
    GetFn get = nullptr;
    WriteFn write = nullptr;

    OdbcInst()
    {
        // The versioned library name is tried first, then the unversioned one. RTLD_NOW resolves
        // all of the library's symbols at load time, and RTLD_LOCAL keeps them out of the symbol
        // lookup of later loads.
        handle = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            handle = dlopen("libodbcinst.so", RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            // These are the two installer functions that the driver's readers and writer are
            // compared against; each dlsym result is cast to the function's C signature.
            get = reinterpret_cast<GetFn>(dlsym(handle, "SQLGetPrivateProfileString"));
            write = reinterpret_cast<WriteFn>(dlsym(handle, "SQLWritePrivateProfileString"));
        }
    }
    // Has the same shape as IniTest::get, but goes through the installer library: a zeroed
    // 256-byte buffer, a negative count read as empty, and "<def>" as the default.
    std::string value(const char* section, const char* key, const char* file, const char* def = "<def>") const
    {
        char buf[256] = {};
        int n = get(section, key, def, buf, sizeof buf, file);
        return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
};

const OdbcInst& odbcinst()
{
    // A function-local static, so the library is loaded once, on first use, and every test of the
    // process shares it.
    static OdbcInst lib;
    return lib;
}

// ---- Reading ----------------------------------------------------------------

struct ReadCase {
    const char* section;
    const char* key;
    // What the driver's readers must give for the key; "<def>" means the default came back because
    // the key was not found.
    const char* ours;
    // The installer library's reading where it deliberately differs; null
    // when both read the same.
    const char* unixodbc;
};

// Each row is read three ways: through the configured name, through the path, and through the
// installer. For Port the driver keeps the trailing blank and gives "10000 ", while the installer
// gives "10000". For Empty the driver returns the default and the installer returns an empty
// string.
const ReadCase kReadCases[] = {
    {"Sales", "Driver", "/opt/mirrowen/lib/libspark.so", nullptr},
    {"Sales", "hostname", "spark.example.com", nullptr},  // keys ignore case
    {"SALES", "DATABASE", "default", nullptr},            // sections too
    {"Sales", "Database", "default", nullptr},            // no blanks around "="
    {"Sales", "PWD", "s3cret-pass", nullptr},
    {"Sales", "Port", "10000 ", "10000"},                // trailing blank kept
    {"Sales", "Empty", "<def>", ""},                     // empty value reads as missing
    {"Sales", "Banner", "[welcome] to sales", nullptr},  // "[" in a value
    {"Sales", "After", "kept", nullptr},                 // a key after it is still found
    {"Sales", "Expr", "a=b=c", nullptr},
    {"Sales", "LeadingEq", "=x", nullptr},  // leading "=" of a value kept
    {"Sales", "Indented Key", "indented value", nullptr},
    {"Sales", "DisabledKey", "<def>", nullptr},  // "#" comment
    {"Sales", "Commented", "<def>", nullptr},    // ";" comment
    {"Sales", "LOWERCASE", "lower", nullptr},
    {"Sales", "Quoted", "\"quoted value\"", nullptr},  // quotes are text
    {"Sales", "Missing", "<def>", nullptr},
    {"sales", "Port", "10000 ", "10000"},  // first matching section wins
    {"Indented Section", "Key", "in indented section", nullptr},
    {"Tabs", "TabKey", "tab value", nullptr},
    {"Staging", "IANAAppCodePage", "106", nullptr},
    {"ODBC Data Sources", "Sales", "Mirrowen Spark", nullptr},
    {"Nowhere", "Driver", "<def>", nullptr},
};

TEST_F(IniTest, ReadsValuesAsUnixOdbcDoesExceptWhereTheDriverDiffers)
{
    std::string path = copyFixture("odbc.ini");
    env.set("ODBCINI", path);
    // The installer must be loadable; every comparison in the loop calls through this pointer.
    ASSERT_NE(odbcinst().get, nullptr) << "libodbcinst is not installed";
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // By the configured name and by the path: the same file.
        EXPECT_EQ(get(c.section, c.key, "odbc.ini"), c.ours);
        EXPECT_EQ(get(c.section, c.key, path), c.ours);
        EXPECT_EQ(odbcinst().value(c.section, c.key, path.c_str()), c.unixodbc ? c.unixodbc : c.ours);
    }
}

TEST_F(IniTest, ListsSectionsAndKeysAsUnixOdbcDoes)
{
    std::string path = copyFixture("odbc.ini");
    env.set("ODBCINI", path);
    // Both readers write zero-separated lists into these buffers. A null section lists the
    // sections, and a section with a null key lists that section's keys.
    char ours[1024], theirs[1024];
    int32_t n = KaGetPrivateProfileStringRelease(nullptr, nullptr, "", ours, sizeof ours, "odbc.ini");
    int m = odbcinst().get(nullptr, nullptr, "", theirs, sizeof theirs, path.c_str());
    // The installer library leaves "ODBC Data Sources" out of the list.
    std::vector<std::string> expected = splitList(theirs, m);
    // The driver puts "ODBC Data Sources" first, ahead of the sections the installer reports. The
    // expected list is therefore the installer's list with that name in front.
    expected.insert(expected.begin(), "ODBC Data Sources");
    EXPECT_EQ(splitList(ours, n), expected);

    // With a section but no key, both readers list that section's keys, and the two lists must
    // match entry for entry.
    n = KaGetPrivateProfileStringRelease("Sales", nullptr, "", ours, sizeof ours, "odbc.ini");
    m = odbcinst().get("Sales", nullptr, "", theirs, sizeof theirs, path.c_str());
    EXPECT_EQ(splitList(ours, n), splitList(theirs, m));
}

// Lines of a command's output.
std::vector<std::string> run(const std::string& command)
{
    // Runs the command through the shell and collects its output lines, with trailing line ends
    // and carriage returns removed; an empty vector means the command could not be started. A line
    // longer than 511 characters comes back in more than one piece, because fgets stops at the
    // buffer's end.
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

// The keys of a section as the odbcinst command shows them ("-s" data
// sources, "-d" drivers), read in a fresh process with this environment.
std::map<std::string, std::string> odbcinstQuery(const char* kind, const std::string& name)
{
    // Turns each "key=value" line of the command's output into a map entry, split at the first
    // "=". Lines without an "=", such as the "[name]" heading, are skipped, and a repeated key
    // keeps its last value.
    std::map<std::string, std::string> keys;
    // The name is put in single quotes for the shell, because the section names used here contain
    // spaces. The child process inherits this process's environment, so the variables a test sets
    // decide which files it reads.
    for (const std::string& line : run(std::string("odbcinst -q ") + kind + " -n '" + name + "'")) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

TEST_F(IniTest, OdbcinstQueryListsTheSameDataSources)
{
    std::string path = copyFixture("odbc.ini");
    env.set("ODBCINI", path);
    std::vector<std::string> theirs;
    // "odbcinst -q -s" prints each data source as "[name]". Lines of that form lose their brackets
    // and are collected in the order printed.
    for (const std::string& line : run("odbcinst -q -s"))
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            theirs.push_back(line.substr(1, line.size() - 2));
    ASSERT_FALSE(theirs.empty());
    char ours[1024];
    int32_t n = KaGetPrivateProfileStringRelease(nullptr, nullptr, "", ours, sizeof ours, ".odbc.ini");
    std::vector<std::string> dataSources;
    // The driver's own section list, read through the ".odbc.ini" name, must give the same names
    // in the same order once "ODBC Data Sources" and "ODBC" are taken out.
    for (const std::string& name : splitList(ours, n))
        if (name != "ODBC Data Sources" && name != "ODBC")
            dataSources.push_back(name);
    EXPECT_EQ(dataSources, theirs);
}

TEST_F(IniTest, DriverSectionReadsAsOdbcinstQueryShowsIt)
{
    // unixODBC finds odbcinst.ini in ODBCSYSINI; the driver through ODBCINST.
    std::string sys = dir + "/sys/odbcinst.ini";
    // Uses writeFile rather than put, because the file is placed in the sys subfolder by its full
    // path. ODBCINST then points the driver at the same file that the installer finds through
    // ODBCSYSINI.
    writeFile(sys, readFile(fixtureDir() + "/odbcinst.ini"));
    env.set("ODBCINST", sys);
    std::map<std::string, std::string> keys = odbcinstQuery("-d", "Mirrowen Spark");
    // The fixture's driver section shows five keys through the command. Each must read the same
    // through the driver's ".odbcinst.ini" name and through the installer given the path.
    ASSERT_EQ(keys.size(), 5u);
    for (const auto& [key, value] : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(get("Mirrowen Spark", key.c_str(), ".odbcinst.ini"), value);
        EXPECT_EQ(odbcinst().value("Mirrowen Spark", key.c_str(), sys.c_str()), value);
    }
    // The integer reader parses the Threading value from the same section.
    EXPECT_EQ(KaGetPrivateProfileIntRelease("Mirrowen Spark", "Threading", 0, ".odbcinst.ini"), 2);
}

TEST_F(IniTest, FilesAreFoundWhereTheDriverLooksForThem)
{
    // The home directory, for both readers.
    // The home directory is $HOME for the driver; unixODBC takes the user's
    // home from the password database and does not see this file.
    put("home/.odbc.ini", "[Home]\nwhere=home\n");
    EXPECT_EQ(get("Home", "where", ".odbc.ini"), "home");
    EXPECT_EQ(odbcinstQuery("-s", "Home").count("where"), 0u);
    // The cache is released between steps, so the next lookup resolves the configured name again
    // under the changed environment instead of reusing the previous step's entry.
    taskReleaseIniCache();
    // ODBCINI, then ODBC_INI.
    std::string other = put("other.ini", "[Home]\nwhere=other\n");
    // ODBC_INI is set while ODBCINI is still unset, so it alone decides; "ODBC.INI" in capitals
    // resolves to the same file.
    env.set("ODBC_INI", other);
    EXPECT_EQ(get("Home", "where", ".odbc.ini"), "other");
    EXPECT_EQ(get("Home", "where", "ODBC.INI"), "other");
    taskReleaseIniCache();
    std::string named = put("named.ini", "[Home]\nwhere=odbcini\n");
    // ODBCINI is added while ODBC_INI still names other.ini. The driver and the installer both
    // read named.ini, so ODBCINI is consulted first.
    env.set("ODBCINI", named);
    EXPECT_EQ(get("Home", "where", ".odbc.ini"), "odbcini");
    EXPECT_EQ(odbcinstQuery("-s", "Home")["where"], "odbcini");
    taskReleaseIniCache();

    // odbcinst.ini: the driver reads ODBCINST, else ODBCINSTINI as a path,
    // else the home directory; unixODBC reads ODBCSYSINI's directory.
    put("sys/odbcinst.ini", "[Drv]\nwhere=sys\n");
    put("home/.odbcinst.ini", "[Drv]\nwhere=home\n");
    // With neither ODBCINST nor ODBCINSTINI set, the driver reads the home file while the
    // installer reads the file in sys.
    EXPECT_EQ(get("Drv", "where", ".odbcinst.ini"), "home");
    EXPECT_EQ(odbcinstQuery("-d", "Drv")["where"], "sys");
    taskReleaseIniCache();
    std::string inst = put("inst.ini", "[Drv]\nwhere=odbcinstini\n");
    env.set("ODBCINSTINI", inst);
    EXPECT_EQ(get("Drv", "where", ".odbcinst.ini"), "odbcinstini");
    taskReleaseIniCache();
    std::string first = put("first.ini", "[Drv]\nwhere=odbcinst\n");
    // ODBCINST is set while ODBCINSTINI still names inst.ini, and ODBCINST wins.
    env.set("ODBCINST", first);
    EXPECT_EQ(get("Drv", "where", "ODBCINST.INI"), "odbcinst");
}

// unixODBC reads a relative ODBCINSTINI in ODBCSYSINI's folder (else /etc),
// whatever the current folder holds; an absolute one names its file.
TEST_F(IniTest, RelativeOdbcinstiniIsReadInTheSystemsFolderAsUnixOdbcReadsIt)
{
    std::string sys = put("sys/odbcinst.ini", "[Drv]\nwhere=sys\n");
    // A decoy in the temporary folder itself, which becomes the current folder below. A reader
    // that resolved the relative name against the current folder would return "current folder".
    put("odbcinst.ini", "[Drv]\nwhere=current folder\n");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(0, chdir(dir.c_str()));
    struct Case {
        const char* odbcinstini;
        std::string path;
        const char* where;
    } cases[] = {
        {"odbcinst.ini", sys, "sys"},
    };
    // For each value of ODBCINSTINI, four things must all land on the file in the sys folder: the
    // path bosUserConfigPath gives with false, both configured names, and the installer's command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.odbcinstini);
        env.set("ODBCINSTINI", c.odbcinstini);
        char path[4096];
        ASSERT_TRUE(bosUserConfigPath(path, sizeof path, false));
        EXPECT_EQ(std::string(path), c.path);
        EXPECT_EQ(get("Drv", "where", "ODBCINST.INI"), c.where);
        EXPECT_EQ(get("Drv", "where", ".odbcinst.ini"), c.where);
        EXPECT_EQ(odbcinstQuery("-d", "Drv")["where"], c.where);
        taskReleaseIniCache();
    }
    // Restores the working folder so that later tests resolve relative paths as before.
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(IniTest, SectionsTheUsersFileLacksComeFromTheSystemsFileAsUnixOdbcFindsThem)
{
    // The user's file, named by ODBCINI, holds Mine and Both; the system file in sys holds Shared
    // and Both. A section the user's file has is read from there, Both included, and a section it
    // lacks falls back to the system's file.
    std::string user = put("user.ini", "[Mine]\nwhere=user\n\n[Both]\nwhere=user\n");
    std::string system = put("sys/odbc.ini", "[Shared]\nDriver=Drv\nwhere=system\nPort=10000\n\n"
                                             "[Both]\nwhere=system\n");
    put("home/.odbcinst.ini", "[Other]\nwhere=user\n");
    put("sys/odbcinst.ini", "[Drv]\nwhere=system\n");
    env.set("ODBCINI", user);
    struct Case {
        const char* section;
        const char* file;
        const char* expected;
    };
    // The rows check both configured names for each kind of file. Shared and Drv come from the
    // system's files, Other comes from the user's odbcinst file, and Nowhere comes from neither.
    const Case cases[] = {
        {"Mine", ".odbc.ini", "user"},      {"Shared", ".odbc.ini", "system"}, {"Shared", "ODBC.INI", "system"},
        {"Both", ".odbc.ini", "user"},      {"Nowhere", ".odbc.ini", "<def>"}, {"Drv", ".odbcinst.ini", "system"},
        {"Other", ".odbcinst.ini", "user"}, {"Drv", "ODBCINST.INI", "system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " in " + c.file);
        EXPECT_EQ(get(c.section, "where", c.file), c.expected);
    }
    // unixODBC finds the system data source the same way.
    EXPECT_EQ(odbcinstQuery("-s", "Shared")["where"], "system");
    // The integer, UTF-16 and section readers look there too.
    EXPECT_EQ(KaGetPrivateProfileIntRelease("Shared", "Port", 0, ".odbc.ini"), 10000);
    uint16_t wide[32] = {};
    int32_t n = KaGetPrivateProfileStringW(
        reinterpret_cast<const uint16_t*>(u"Shared"), reinterpret_cast<const uint16_t*>(u"where"),
        reinterpret_cast<const uint16_t*>(u""), wide, 32, reinterpret_cast<const uint16_t*>(u".odbc.ini"));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(n > 0 ? n : 0)), u"system");
    char keys[256] = {};
    // The section reader lists Shared's keys in the order the system file holds them.
    n = KaGetPrivateProfileSection("Shared", keys, sizeof keys, ".odbc.ini");
    EXPECT_EQ(splitList(keys, n), (std::vector<std::string>{"Driver", "where", "Port"}));

    // A value written to a data source goes to the file it came from; a new
    // section to the user's file.
    EXPECT_EQ(KaWritePrivateProfileStringRelease("Shared", "Saved", "yes", ".odbc.ini"), 1);
    EXPECT_EQ(KaWritePrivateProfileStringRelease("Fresh", "Saved", "yes", ".odbc.ini"), 1);
    EXPECT_NE(readFile(system).find("Saved=yes"), std::string::npos) << readFile(system);
    // The user's file must not gain a copy of Shared.
    EXPECT_EQ(readFile(user).find("[Shared]"), std::string::npos) << readFile(user);
    EXPECT_NE(readFile(user).find("[Fresh]"), std::string::npos) << readFile(user);
    EXPECT_EQ(odbcinstQuery("-s", "Shared")["Saved"], "yes");

    // A user's file that cannot be read leaves the system's in place, and
    // why it could not be read is no diagnostic of the read.
    taskReleaseIniCache();
    // The user files now name paths that do not exist, so every read below must fall back to the
    // files in sys.
    env.set("ODBCINI", dir + "/absent.ini");
    env.set("ODBCINST", dir + "/absent-inst.ini");
    katest::ErrorScope errors;
    // Three rounds show that repeated reads through the same resolution also post nothing, not
    // only the first read.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(get("Shared", "where", ".odbc.ini"), "system");
        EXPECT_EQ(get("Drv", "where", ".odbcinst.ini"), "system");
    }
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(IniTest, FileGrowingWhileReadIsReadWithinItsBuffer)
{
    // A writer thread appends up to 2000 lines of about 55 bytes each while the main thread reads
    // 300 times. A read may find the file larger than when it took its size, and must still give
    // "v" from the first lines.
    std::string path = put("grow.ini", "[S]\nk=v\n");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // O_APPEND puts each write at the current end of the file. If open fails, the first write
        // fails and the loop stops.
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < 2000 && !stop; ++i) {
            std::string line = "x" + std::to_string(i) + "=" + std::string(50, 'y') + "\n";
            if (write(fd, line.data(), line.size()) < 0)
                break;
        }
        close(fd);
    });
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(get("S", "k", path), "v");
    // Ends the writer early once the reads are done, then waits for it.
    stop = true;
    writer.join();
}

TEST_F(IniTest, SectionListEndsWithTwoZerosAndCountsThem)
{
    std::string path = put("ab.ini", "[A]\nx=1\n[B]\ny=2\n");
    // Guarded places guard bytes around the 16-byte buffer, so guardsIntact catches any write
    // beyond it.
    katest::Guarded<char> buf(16);
    int32_t n = KaGetPrivateProfileStringRelease(nullptr, nullptr, "", buf.data(), 16, path.c_str());
    // The count includes both closing zeros: "A", a zero, "B", a zero, and the list's final zero
    // make 5.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(0, memcmp(buf.data(), "A\0B\0\0", 5));
    EXPECT_TRUE(buf.guardsIntact());
}

TEST_F(IniTest, ValueCutToSizeReturnsSize)
{
    std::string path = put("cut.ini", "[S]\nkey=12345678\nlong=abc\n");
    katest::Guarded<char> buf(5);
    // The value "12345678" does not fit in five bytes. Four characters and a zero are written, and
    // the count is 5, the buffer's size, which shows the value was cut.
    int32_t n = KaGetPrivateProfileStringRelease("S", "key", "", buf.data(), 5, path.c_str());
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(buf.data(), "1234");
    EXPECT_TRUE(buf.guardsIntact());
    // A default longer than the output is cut, never written past it.
    katest::Guarded<char> cut(5);
    // A default that does not fit is cut the same way, but the count is 4, the number of
    // characters actually copied, not the buffer's size.
    n = KaGetPrivateProfileStringRelease("S", "none", "defaultvalue", cut.data(), 5, path.c_str());
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(cut.data(), "defa");
    EXPECT_TRUE(cut.guardsIntact());
}

TEST_F(IniTest, MissingOdbcinstLeavesTheErrorListAsItWas)
{
    katest::ErrorScope errors;
    char buf[32];
    // SetUp leaves both ini folders empty and the ODBCINST variables unset, so "odbcinst.ini"
    // resolves to no file. The releasing reader returns the four-character default and posts
    // nothing.
    int32_t n = KaGetPrivateProfileStringRelease("ODBC", "Trace", "dflt", buf, sizeof buf, "odbcinst.ini");
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(errors.size(), 0u);
    // The keeping reader leaves the diagnostic of the failed resolution.
    KaGetPrivateProfileString("ODBC", "Trace", "dflt", buf, sizeof buf, "odbcinst.ini");
    EXPECT_GE(errors.size(), 1u);
}

TEST_F(IniTest, IntegerReaderKeepsLeadingDigits)
{
    // Each key shows one rule. "7x" stops at the first non-digit, and the blank before "12" is
    // skipped. "-3", "99999999999", an empty value and a missing key all give the default.
    std::string path = put("int.ini", "[S]\na=42\nb=7x\nc=-3\nd=\ne=99999999999\nf= 12\n");
    struct {
        const char* key;
        int64_t want;
    } cases[] = {{"a", 42}, {"b", 7}, {"c", -1}, {"d", -1}, {"e", -1}, {"f", 12}, {"zz", -1}};
    for (auto& c : cases)
        EXPECT_EQ(KaGetPrivateProfileIntRelease("S", c.key, -1, path.c_str()), c.want) << c.key;
}

TEST_F(IniTest, FileChangedOnDiskIsReloadedBeforeTheNextRead)
{
    // put ages the file, while writeFile below leaves the new time current and changes the size.
    // The entry that is still held therefore detects the change at its next read without being
    // released.
    std::string path = put("change.ini", "[S]\nk=one\n");
    KaIniFileCache* entry = KaIniFileOpenCached(path.c_str());
    ASSERT_NE(entry, nullptr);
    char buf[32];
    KaIniFileGetString(entry, "S", "k", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "one");
    writeFile(path, "[S]\nk=three\n");
    KaIniFileGetString(entry, "S", "k", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "three");
    KaIniFileRelease(entry);
}

TEST_F(IniTest, WideReadersReadUtf8AndLatin1Text)
{
    // "Größe" in UTF-8, "café" in ISO-8859-1.
    std::string path = put("wide.ini", "[S]\nu8=Gr\xC3\xB6\xC3\x9F"
                                       "e\nl1=caf\xE9\n");
    // Each byte of the path becomes one UTF-16 unit, which matches the path as long as it is
    // ASCII.
    std::u16string file(path.begin(), path.end());
    katest::Guarded<uint16_t> out(16);
    int32_t n = KaGetPrivateProfileStringW(katest::W(u"S"), katest::W(u"u8"), katest::W(u"d"), out.data(), 16,
                                           katest::W(file.c_str()));
    // "Größe" is five UTF-16 units, although its UTF-8 form is seven bytes.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(katest::u16(out.data()), u"Größe");
    n = KaGetPrivateProfileStringW(katest::W(u"S"), katest::W(u"l1"), katest::W(u"d"), out.data(), 16,
                                   katest::W(file.c_str()));
    EXPECT_EQ(katest::u16(out.data()), u"café");
    // Cut to the output: units-1 and a 0.
    katest::Guarded<uint16_t> cut(3);
    // Three units hold two characters and a zero, and the count is 2, the units written. The
    // narrow reader, by contrast, counted the buffer's size for a cut value.
    n = KaGetPrivateProfileStringW(katest::W(u"S"), katest::W(u"u8"), katest::W(u"d"), cut.data(), 3,
                                   katest::W(file.c_str()));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(katest::u16(cut.data()), u"Gr");
    EXPECT_TRUE(cut.guardsIntact());
}

TEST_F(IniTest, WideWriterWritesUtf8ThatReadsBack)
{
    std::string path = put("w.ini", "[S]\na=1\n");
    std::u16string file(path.begin(), path.end());
    // The key and value are Cyrillic UTF-16 text. The file must hold the key's UTF-8 bytes
    // followed by "=", and the wide reader must give the value back unchanged.
    EXPECT_EQ(KaWritePrivateProfileStringW(katest::W(u"S"), katest::W(u"Ключ"), katest::W(u"значение"),
                                           katest::W(file.c_str())),
              1);
    EXPECT_NE(readFile(path).find("\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87="), std::string::npos);
    uint16_t out[32];
    KaGetPrivateProfileStringW(katest::W(u"S"), katest::W(u"Ключ"), katest::W(u"d"), out, 32, katest::W(file.c_str()));
    EXPECT_EQ(katest::u16(out), u"значение");
}

// A path outside Latin-1 held as UTF-16: the refresh must look at that file.
TEST_F(IniTest, RefreshFollowsAWidePathOutsideLatin1)
{
    // The folder name is made only of two-byte UTF-8 sequences, so the conversion loop below
    // handles only one-byte and two-byte forms.
    std::string sub = dir + "/\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";  // "данные"
    fs::create_directory(sub);
    std::string path = sub + "/cfg.ini";
    writeFile(path, "[S]\nk=old\n");
    ageFile(path);
    // The entry is built and opened directly rather than through the cache, so that pathW can be
    // set by hand and the entry deleted at the end.
    KaIniFileCache* entry = new KaIniFileCache();
    ASSERT_EQ(KaIniOpen(entry, path.c_str(), kIniOpenRead), 0);
    // The UTF-16 form of the path (two-byte UTF-8 sequences only here).
    std::u16string wide;
    // Converts the UTF-8 path to UTF-16 by hand. An ASCII byte becomes one unit; for a two-byte
    // sequence, the lead byte gives its low five bits and the next byte its low six. For the bytes
    // C3 A9 that is (0x03 << 6) | 0x29 = 0xE9.
    for (size_t i = 0; i < path.size();) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x80) {
            wide.push_back(c);
            ++i;
        } else {
            wide.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (path[i + 1] & 0x3F)));
            i += 2;
        }
    }
    // One unit more for the terminating zero, and two bytes per unit in the copy.
    entry->pathW = ramMake<uint16_t>(wide.size() + 1);
    memcpy(entry->pathW.get(), wide.c_str(), (wide.size() + 1) * 2);
    // The new text is longer and carries a current time. The refresh therefore sees a change,
    // provided it looks at the file that pathW names.
    writeFile(path, "[S]\nk=newer value\n");
    char buf[32];
    entry->getProfileString("S", "k", "", buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "newer value");
    // The entry came from new, not from the cache, so it is deleted directly.
    delete entry;
}

// ---- Writing ----------------------------------------------------------------

struct WriteCase {
    const char* name;
    // The whole file before the write; after is the whole file expected once the one write is
    // made. A null value deletes the key, and a null key deletes the whole section.
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// In "ODBC Data Sources" a new key goes right under the header, ahead of older entries; elsewhere
// it follows the section's last entry and comes before its empty lines. A changed line takes the
// caller's spelling and a plain "\n" ending, while other lines keep "\r\n". Deleting a section
// also removes the empty line that follows it.
const WriteCase kWriteCases[] = {
    {"new key in ODBC Data Sources goes under the header", "[ODBC Data Sources]\nX=Drv\n\n[X]\nk=v\n",
     "ODBC Data Sources", "Y", "Drv2", "[ODBC Data Sources]\nY=Drv2\nX=Drv\n\n[X]\nk=v\n"},
    {"new key goes after the last entry, before empty lines", "[S]\na=1\n\n\n[T]\nc=3\n", "S", "b", "2",
     "[S]\na=1\nb=2\n\n\n[T]\nc=3\n"},
    {"changed key keeps its place", "[S]\na=1\nb=2\n\n[T]\nc=3\n", "S", "a", "9", "[S]\na=9\nb=2\n\n[T]\nc=3\n"},
    {"changed key is written as the caller spells it", "[ODBC]\nTrace=No\nTraceFile=/tmp/t\n", "ODBC", "trace", "Yes",
     "[ODBC]\ntrace=Yes\nTraceFile=/tmp/t\n"},
    {"changed key shadowed by no later duplicate", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
    {"new section after an empty line", "[S]\na=1\n", "N", "k", "v", "[S]\na=1\n\n[N]\nk=v\n"},
    {"new section in an empty file", "", "N", "k", "v", "[N]\nk=v\n"},
    {"last line without a line end", "[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
    {"delete a key", "[S]\na=1\nb=2\n", "S", "a", nullptr, "[S]\nb=2\n"},
    {"delete a section", "[S]\na=1\n\n[T]\nc=3\n", "S", nullptr, nullptr, "[T]\nc=3\n"},
    {"delete a missing key", "[S]\na=1\n", "S", "zz", nullptr, "[S]\na=1\n"},
    {"delete a missing section", "[S]\na=1\n", "Q", nullptr, nullptr, "[S]\na=1\n"},
    {"a bracket in a value keeps later keys", "[S]\nBanner=[x]\nb=2\n", "S", "b", "3", "[S]\nBanner=[x]\nb=3\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[S]\na=1\n", "S", "a", "2", "\xEF\xBB\xBF[S]\na=2\n"},
    {"carriage returns of other lines kept", "[S]\r\na=1\r\nb=2\r\n", "S", "a", "9", "[S]\r\na=9\nb=2\r\n"},
    {"section header spelled as in the file", "[Sales]\nk=1\n", "SALES", "n", "2", "[Sales]\nk=1\nn=2\n"},
};

TEST_F(IniTest, WritesKeepTheFileLayout)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same w.ini, and put gives it the same aged time each round while
        // two texts can have the same size. The cache is released after each case so the next case
        // does not read the previous entry.
        std::string path = put("w.ini", c.before);
        EXPECT_EQ(KaWritePrivateProfileStringRelease(c.section, c.key, c.value, path.c_str()), 1);
        EXPECT_EQ(readFile(path), c.after);
        taskReleaseIniCache();
    }
}

TEST_F(IniTest, WrittenValuesReadBackThroughUnixOdbc)
{
    std::string path = copyFixture("odbc.ini");
    env.set("ODBCINI", path);
    // The keeping writer is used through the configured name. Each value must read back through
    // the installer given the file's path, and the driver's own read with "port" in lower case
    // must find Port.
    ASSERT_EQ(KaWritePrivateProfileString("Sales", "Port", "10001", "odbc.ini"), 1);
    ASSERT_EQ(KaWritePrivateProfileString("Reports", "Driver", "Mirrowen Spark", "odbc.ini"), 1);
    ASSERT_EQ(KaWritePrivateProfileString("ODBC Data Sources", "Reports", "Mirrowen Spark", "odbc.ini"), 1);
    EXPECT_EQ(get("Sales", "port", "odbc.ini"), "10001");
    EXPECT_EQ(odbcinst().value("Sales", "Port", path.c_str()), "10001");
    EXPECT_EQ(odbcinst().value("Reports", "Driver", path.c_str()), "Mirrowen Spark");
    EXPECT_EQ(odbcinst().value("ODBC Data Sources", "Reports", path.c_str()), "Mirrowen Spark");
    // Everything else of the file reads as before.
    EXPECT_EQ(odbcinst().value("Sales", "Banner", path.c_str()), "[welcome] to sales");
    EXPECT_EQ(odbcinst().value("Tabs", "TabKey", path.c_str()), "tab value");
}

TEST_F(IniTest, ValuesWrittenByUnixOdbcAreSeenAtTheNextRead)
{
    std::string path = put("u.ini", "[S]\na=1\n");
    // This read loads the file into the cache. The installer then rewrites the file outside the
    // driver, and the next read must load the new text, which it can detect because put aged the
    // original.
    EXPECT_EQ(get("S", "a", path), "1");
    ASSERT_NE(odbcinst().write, nullptr);
    odbcinst().write("S", "b", "from unixODBC", path.c_str());
    EXPECT_EQ(get("S", "b", path), "from unixODBC");
    EXPECT_EQ(get("S", "a", path), "1");
}

TEST_F(IniTest, TextThatWouldBreakTheFileIsRefused)
{
    std::string path = put("bad.ini", "[S]\na=1\n");
    // Each row puts a character into the section, key or value that would change the file's
    // structure: a line break in a value, "=" in a key, "]" in a section name, a key starting with
    // "[", or a carriage return in a section name.
    const char* bad[][3] = {
        {"S", "k", "line\nbreak"}, {"S", "k=x", "v"}, {"S]", "k", "v"}, {"S", "[k", "v"}, {"S\r", "k", "v"},
    };
    for (auto& b : bad) {
        katest::ErrorScope errors;
        // Each write is refused with 0 and exactly one diagnostic, MSG_INI_TEXT_INVALID. The
        // file's text is checked unchanged after all five.
        EXPECT_EQ(KaWritePrivateProfileStringRelease(b[0], b[1], b[2], path.c_str()), 0);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.native(0), MSG_INI_TEXT_INVALID);
    }
    EXPECT_EQ(readFile(path), "[S]\na=1\n");
}

TEST_F(IniTest, RewriteKeepsModeAndWritesThroughSymlinks)
{
    std::string target = put("real.ini", "[S]\na=1\n");
    // Mode 0640 is set on the target, and the write goes through a link to it. Afterwards the link
    // is still a link, and the target keeps its mode and gains the new key.
    chmod(target.c_str(), 0640);
    std::string link = dir + "/link.ini";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(KaWritePrivateProfileStringRelease("S", "b", "2", link.c_str()), 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(target), "[S]\na=1\nb=2\n");
    // No temporary file is left beside it.
    size_t files = 0;
    // is_regular_file follows links, so the link has to be excluded with is_symlink; the one
    // regular file left must be real.ini.
    for (auto& e : fs::directory_iterator(dir))
        files += (e.is_regular_file() && !e.is_symlink()) ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(IniTest, FileWithoutRoomBesideItIsRewrittenInPlace)
{
    // A real path too long for a temporary name beside it: the file itself
    // is rewritten, under the lock, and keeps its identity.
    std::string deep = dir;
    // Adds 200-character folders until the path is longer than kIniPathMax plus 16, with each
    // component still a valid name. The write then goes through a short link into that deep path.
    while (deep.size() < kIniPathMax + 16) {
        deep += "/" + std::string(200, 'd');
        ASSERT_TRUE(fs::create_directory(deep));
    }
    std::string target = deep + "/deep.ini";
    writeFile(target, "[S]\na=1\n\n[T]\nc=3\n");
    std::string link = dir + "/short.ini";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    EXPECT_EQ(KaWritePrivateProfileStringRelease("S", "b", "2", link.c_str()), 1);
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The same inode afterwards shows that the file was written over in place rather than replaced
    // by another file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(target), "[S]\na=1\nb=2\n\n[T]\nc=3\n");
    // A shorter text leaves nothing of the old one behind.
    EXPECT_EQ(KaWritePrivateProfileStringRelease("T", nullptr, nullptr, link.c_str()), 1);
    EXPECT_EQ(readFile(target), "[S]\na=1\nb=2\n\n");
}

TEST_F(IniTest, SameSizeRewriteWithinTheSecondChangesTheSize)
{
    // Only a rewrite within the same second as the file's time shows it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = time(nullptr);
        std::string path = dir + "/same.ini";
        writeFile(path, "[S]\nk=1\n");
        int32_t rc = KaWritePrivateProfileStringRelease("S", "k", "2", path.c_str());
        time_t after = time(nullptr);
        // Released before the assertions, so that a later attempt does not find this attempt's
        // entry.
        taskReleaseIniCache();
        ASSERT_EQ(rc, 1);
        if (before != after)
            continue;
        EXPECT_EQ(readFile(path), "[S]\nk=2\n\n");
        return;
    }
    GTEST_SKIP() << "the clock moved on during every attempt";
}

TEST_F(IniTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    // Four forked children write 25 keys each to one file: odd keys go into Shared at the end and
    // even ones into "ODBC Data Sources" at the top. Each child exits with its count of failed
    // writes, so a nonzero status means a lost write.
    std::string path = put("shared.ini", "[ODBC Data Sources]\n\n[Shared]\nstart=1\n");
    constexpr int kChildren = 4;
    constexpr int kKeys = 25;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "p" + std::to_string(c) + "_" + std::to_string(k);
                // Alternate the sections so that both ends of the file move.
                const char* section = (k % 2) ? "Shared" : "ODBC Data Sources";
                if (KaWritePrivateProfileString(section, key.c_str(), "value", path.c_str()) != 1)
                    ++failures;
            }
            // _exit leaves without running the test framework's exit handlers or flushing the
            // buffers copied from the parent.
            _exit(failures);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // All 100 keys must read back through the installer, and the original start key must survive
    // every rewrite.
    for (int c = 0; c < kChildren; ++c)
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "p" + std::to_string(c) + "_" + std::to_string(k);
            const char* section = (k % 2) ? "Shared" : "ODBC Data Sources";
            EXPECT_EQ(odbcinst().value(section, key.c_str(), path.c_str()), "value") << key;
        }
    EXPECT_EQ(get("Shared", "start", path), "1");
}

TEST_F(IniTest, ThreadsWritingAtOnceLoseNoKey)
{
    // Four threads of one process write 20 keys each into T, and the key list read afterwards must
    // hold all 80.
    std::string path = put("threads.ini", "[T]\n");
    constexpr int kThreads = 4;
    constexpr int kKeys = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "t" + std::to_string(t) + "_" + std::to_string(k);
                EXPECT_EQ(KaWritePrivateProfileStringRelease("T", key.c_str(), "v", path.c_str()), 1);
            }
        });
    for (auto& th : threads)
        th.join();
    char buf[4096];
    int32_t n = KaGetPrivateProfileStringRelease("T", nullptr, "", buf, sizeof buf, path.c_str());
    EXPECT_EQ(splitList(buf, n).size(), static_cast<size_t>(kThreads * kKeys));
}

// ---- The cache ----------------------------------------------------------------

TEST_F(IniTest, CachedEntriesAreSharedAndCounted)
{
    std::string path = put("c.ini", "[S]\na=1\n");
    // Two opens of the same path return one entry with a count of 2. Releasing one leaves 1, and
    // releasing the last removes the entry from the list that KaIniFileCacheListGet(0) returns.
    KaIniFileCache* a = KaIniFileOpenCached(path.c_str());
    KaIniFileCache* b = KaIniFileOpenCached(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    KaIniFileRelease(b);
    EXPECT_EQ(a->refCount, 1);
    KaIniFileCacheList* list = KaIniFileCacheListGet(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entries.count, 1u);
    KaIniFileRelease(a);
    EXPECT_EQ(list->entries.count, 0u);
}

TEST_F(IniTest, CachedTextIsWipedBeforeItsMemoryGoesBack)
{
    // FreeWatch needs the sanitizer's free hook to see the block being freed; without the hook
    // there is nothing to observe.
    if (!katest::FreeWatch::available())
        GTEST_SKIP() << "needs AddressSanitizer's free hook";
    std::string path = put("secret.ini", "[S]\nPWD=hunter2\n");
    KaIniFileCache* entry = KaIniFileOpenCached(path.c_str());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->image.get(), nullptr);
    {
        // A change on disk replaces the image at the next read.
        katest::FreeWatch watch(entry->image.get(), entry->imageLength + 1);
        writeFile(path, "[S]\nPWD=correct horse\n");
        char buf[32];
        EXPECT_EQ(KaIniFileGetString(entry, "S", "PWD", "", buf, sizeof buf), 13);
        EXPECT_TRUE(watch.seen());
        EXPECT_TRUE(watch.wiped());
    }
    {
        // The last holder's release frees it.
        katest::FreeWatch watch(entry->image.get(), entry->imageLength + 1);
        KaIniFileRelease(entry);
        EXPECT_TRUE(watch.seen());
        EXPECT_TRUE(watch.wiped());
    }
}

// A write reads the file with its passwords shown and builds the new text
// in memory, growing it past a password for a long file: none of that
// memory goes back holding a password.
TEST_F(IniTest, WritesLeaveNoPasswordInFreedMemory)
{
    if (!katest::SecretWatch::available())
        GTEST_SKIP() << "needs AddressSanitizer's free hook";
    // Four hundred padding lines make the text long enough that the writer's buffer for the new
    // text must grow past the password. The other cases edit around the password line or delete a
    // different section.
    std::string longTail;
    for (int i = 0; i < 400; ++i)
        longTail += "Comment" + std::to_string(i) + "=padding padding padding\n";
    struct Case {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"another key of the section set", "[S]\nPWD=Qv7hunter9\nPort=1\n", "S", "Port", "2"},
        {"a key added to another section", "[S]\nPWD=Qv7hunter9\n", "T", "k", "v"},
        {"a key set before a long section", "[S]\nPWD=Qv7hunter9\n[T]\n" + longTail, "S", "Port", "2"},
        {"another section deleted", "[S]\nPWD=Qv7hunter9\n[T]\nk=v\n", "T", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = put("w.ini", c.text);
        {
            // Watches freed blocks for the password during the write and the cache release that
            // follows. The free count must be nonzero, so the watch did see memory come back, and
            // no freed block may hold the word.
            katest::SecretWatch watch("Qv7hunter9");
            EXPECT_EQ(KaWritePrivateProfileStringRelease(c.section, c.key, c.value, path.c_str()), 1);
            taskReleaseIniCache();
            EXPECT_GT(watch.frees(), 0);
            EXPECT_EQ(watch.leaks(), 0);
        }
        // The write keeps the file's own text, so the password is still in the file.
        EXPECT_NE(readFile(path).find("PWD=Qv7hunter9\n"), std::string::npos);
    }
}

// The cache outlives every connect: what it keeps of a file holds no
// password, while each reader still gives the file's value and a write
// keeps the other passwords in the file.
TEST_F(IniTest, CachedImagesHoldNoSecretValue)
{
    struct Case {
        const char* name;
        const char* text;
        const char* section;
        const char* key;
        const char* value;  // what every reader gives for key
    };
    // Blanks after "=" are dropped and trailing blanks kept, as the short-name row shows with its
    // two trailing blanks.
    const Case cases[] = {
        {"password", "[DS]\nHostName=h1\nPassword=Zq8sWord1\nPort=1\n", "DS", "Password", "Zq8sWord1"},
        {"short name, odd case", "[DS]\npwd = Zq8sWord2  \nHostName=h2\n", "DS", "PWD", "Zq8sWord2  "},
        {"key store password", "[A]\nKeyStorePassword=Zq8s=Word3\n[B]\nKeyPassword=Zq8s]Word4\n", "B", "KeyPassword",
         "Zq8s]Word4"},
        // The characters that shape the text stay in the image: a "[" in a
        // secret, and the keys after it, are read as the file has them.
        {"bracket in a secret", "[DS]\nSecret=Zq8s[Word5\nAfter=x\n", "DS", "Secret", "Zq8s[Word5"},
        {"key after a bracket", "[DS]\nSecret=Zq8s[Word5\nAfter=x\n", "DS", "After", "x"},
        {"not a secret", "[DS]\nPassword=Zq8sWord6\nHostName=plain\n", "DS", "HostName", "plain"},
        {"empty secret", "[DS]\nPassword=\nHostName=h\n", "DS", "Password", "<def>"},
        // A password put out of use is still one.
        {"comment", "[DS]\n; Password=Zq8sWord7\n#PWD=Zq8sWord9\nPassword=Zq8sWord8\n", "DS", "Password", "Zq8sWord8"},
    };
    auto wide16 = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file name is used for every case, so the cache is emptied first.
        taskReleaseIniCache();
        const std::string path = put("secrets.ini", c.text);
        char buf[64];
        EXPECT_EQ(std::string(
                      buf, size_t(KaGetPrivateProfileString(c.section, c.key, "<def>", buf, sizeof buf, path.c_str()))),
                  c.value);
        std::vector<uint16_t> wide(64);
        const int32_t units =
            KaGetPrivateProfileStringW(katest::W(wide16(c.section).c_str()), katest::W(wide16(c.key).c_str()),
                                       katest::W(u"<def>"), wide.data(), 64, katest::W(wide16(path).c_str()));
        EXPECT_EQ(katest::u16(wide.data()), wide16(c.value));
        // All values are ASCII, so the unit count equals the narrow length.
        EXPECT_EQ(units, int32_t(strlen(c.value)));
        {
            // A held-section reader inside a read scope must also give the file's value, even
            // though the image holds none.
            KaIniReadScope scope;
            KaIniSectionsW held;
            std::fill(wide.begin(), wide.end(), 0);
            held.get(katest::W(wide16(c.section).c_str()), katest::W(wide16(c.key).c_str()), katest::W(u"<def>"),
                     wide.data(), 64, katest::W(wide16(path).c_str()));
            EXPECT_EQ(katest::u16(wide.data()), wide16(c.value));
        }
        // A write is made on the file's own text: its passwords stay.
        ASSERT_EQ(KaWritePrivateProfileString("Other", "Key", "1", path.c_str()), 1);
        const std::string written = readFile(path);
        EXPECT_EQ(written.substr(0, strlen(c.text)), c.text);
        EXPECT_EQ(std::string(
                      buf, size_t(KaGetPrivateProfileString(c.section, c.key, "<def>", buf, sizeof buf, path.c_str()))),
                  c.value);
        KaIniFileCacheList* list = KaIniFileCacheListGet(0);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->entries.count, 1u);
        const auto* entry = static_cast<const KaIniFileCache*>(list->entries.items[0]);
        ASSERT_NE(entry->image.get(), nullptr);
        const std::string image(entry->image.get(), size_t(entry->imageLength));
        // The image is as long as the file yet contains none of the secret texts, so each secret
        // is replaced by other characters of the same count and every offset stays where it was.
        EXPECT_EQ(image.size(), written.size()) << "the image keeps the file's shape";
        for (const char* word : {"Zq8sWord", "Zq8s[Word", "Zq8s=Word", "Zq8s]Word"})
            EXPECT_EQ(image.find(word), std::string::npos) << word << " in " << image;
    }
}

TEST_F(IniTest, KeepingReadersHoldOneReferenceBetweenThem)
{
    std::string path = put("k.ini", "[S]\na=1\n");
    char buf[8];
    // Three reads by the keeping reader leave a single entry whose only reference belongs to the
    // list, marked by keptByList.
    for (int i = 0; i < 3; ++i)
        KaGetPrivateProfileString("S", "a", "", buf, sizeof buf, path.c_str());
    KaIniFileCacheList* list = KaIniFileCacheListGet(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.count, 1u);
    auto* entry = static_cast<KaIniFileCache*>(list->entries.items[0]);
    EXPECT_EQ(entry->refCount, 1);
    EXPECT_EQ(entry->keptByList, 1);
}

TEST_F(IniTest, DeletingTheListLeavesHeldEntriesUsable)
{
    std::string path = put("h.ini", "[S]\na=held\n");
    // A holder opens the entry, then the keeping reader adds the list's reference. Releasing the
    // cache deletes the list but leaves the holder's reference, so reads through the holder still
    // work.
    KaIniFileCache* held = KaIniFileOpenCached(path.c_str());
    ASSERT_NE(held, nullptr);
    char buf[16];
    KaGetPrivateProfileString("S", "a", "", buf, sizeof buf, path.c_str());
    taskReleaseIniCache();
    EXPECT_EQ(KaIniFileCacheListGet(0), nullptr);
    KaIniFileGetString(held, "S", "a", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "held");
    // The last holder frees it (the leak checker would report it otherwise).
    KaIniFileRelease(held);
}

TEST_F(IniTest, KaIniWithoutAFilePostsThatNoFileIsOpen)
{
    katest::ErrorScope errors;
    KaIni ini;
    char buf[8];
    // KaIni with no open file returns 1, writes the default and posts MSG_INI_FILE_NOT_OPEN once.
    EXPECT_EQ(ini.getProfileString("S", "k", "d", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "d");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.native(0), MSG_INI_FILE_NOT_OPEN);

    std::string path = put("kaini.ini", "[S]\nk=v\nn=12\n");
    ASSERT_EQ(ini.open(path.c_str()), 0);
    EXPECT_EQ(ini.getProfileString("S", "k", "d", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "v");
    EXPECT_EQ(ini.getProfileInt("S", "n", 0), 12);
    // The new key goes after the last entry and deleting k removes its line, which gives
    // "[S]\nn=12\nm=3\n".
    ini.writeProfileString("S", "m", "3");
    ini.deleteProfileKey("S", "k");
    EXPECT_EQ(readFile(path), "[S]\nn=12\nm=3\n");
    EXPECT_EQ(ini.close(), 0);
}

// ---- Record-lock list -------------------------------------------------------------

TEST_F(IniTest, RangeLocksCountPerThreadAndExcludeOthers)
{
    // The 64 bytes leave room for the ranges 10-14, 12-21 and 20-24.
    std::string path = put("locks.dat", std::string(64, 'x'));
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GT(fd, 0);
    katest::ErrorScope errors;
    EXPECT_EQ(bosLockRange(fd, 10, 5, kLockRangeWrite), 0);
    // The same range locked twice by one thread is counted, so it takes two frees before the range
    // is released.
    EXPECT_EQ(bosLockRange(fd, 10, 5, kLockRangeWrite), 0);  // counted again
    // Another thread of the process: an overlapping range is refused.
    int32_t other = -1;
    uint16_t otherNative = 0;
    std::thread([&] {
        katest::ErrorScope threadErrors;
        // Bytes 12 to 21 overlap the main thread's 10-14, so this call is refused with 1 and
        // MSG_RESOURCE_TEMPORARILY_UNAVAILABLE; 20-24 overlaps nothing held.
        other = bosLockRange(fd, 12, 10, kLockRangeRead);
        otherNative = threadErrors.size() ? threadErrors.native(0) : 0;
        // A range beside it is free.
        EXPECT_EQ(bosLockRange(fd, 20, 5, kLockRangeWrite), 0);
        EXPECT_EQ(bosLockRange(fd, 20, 5, kLockRangeFree), 0);
    }).join();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(otherNative, MSG_RESOURCE_TEMPORARILY_UNAVAILABLE);
    // Another process sees the record lock until the last use is freed.
    auto childCanLock = [&] {
        // A child process tries a POSIX write lock on bytes 10-14 without waiting. Record locks
        // belong to processes, so the child succeeds only once the parent has freed its last
        // count.
        pid_t pid = fork();
        if (pid == 0) {
            int cfd = open(path.c_str(), O_RDWR);
            struct flock fl;
            memset(&fl, 0, sizeof fl);
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 10;
            fl.l_len = 5;
            _exit(fcntl(cfd, F_SETLK, &fl) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(childCanLock());
    EXPECT_EQ(bosLockRange(fd, 10, 5, kLockRangeFree), 0);
    EXPECT_FALSE(childCanLock());
    EXPECT_EQ(bosLockRange(fd, 10, 5, kLockRangeFree), 0);
    EXPECT_TRUE(childCanLock());
    EXPECT_EQ(errors.size(), 0u);
    close(fd);
}

// ---- Trace output ---------------------------------------------------------------

TEST_F(IniTest, TraceOutputNeverShowsPasswords)
{
    std::string path = put("t.ini", "[S]\nPWD=hunter2\nProxyPassword=swordfish\nHost=h\n");
    // Trace flags for reads, writes and opens are turned on and stdout is captured while one
    // secret is read, another is written and a plain key is read. None of the three secret texts
    // may appear, while the plain value must be shown as "Value=h".
    uint64_t flags = bosDebugFlags;
    bosDebugFlags = BOS_TRACE_INI_READ | BOS_TRACE_INI_WRITE | BOS_TRACE_INI_OPEN;
    testing::internal::CaptureStdout();
    char buf[32];
    KaGetPrivateProfileStringRelease("S", "PWD", "", buf, sizeof buf, path.c_str());
    int32_t written = KaWritePrivateProfileStringRelease("S", "ProxyPassword", "newsecret", path.c_str());
    KaGetPrivateProfileStringRelease("S", "Host", "", buf, sizeof buf, path.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    bosDebugFlags = flags;
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_EQ(out.find("swordfish"), std::string::npos);
    EXPECT_EQ(out.find("newsecret"), std::string::npos);
    EXPECT_NE(out.find("GetProfileString"), std::string::npos);
    EXPECT_NE(out.find("Value=h"), std::string::npos);
}

// ---- The read scope ---------------------------------------------------------------

namespace {
size_t countOf(const std::string& text, const std::string& word)
{
    size_t n = 0;
    // Counts overlapping occurrences as well, since each search resumes one byte after the
    // previous find.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}
}  // namespace

// A connect looks hundreds of keys up, by the releasing readers: inside a
// scope the file is loaded once, and a change on disk waits for the next
// scope.
TEST_F(IniTest, ReadScopeLoadsEachFileOnceAndSeesChangesAfterIt)
{
    // Each iteration reads a section from the user's file and one that only the system's file
    // holds, so both files are loaded within the scope.
    std::string user = put("home/.odbc.ini", "[Sales]\nDriver=d\nHost=one\n");
    std::string system = put("sys/odbc.ini", "[Other]\nDriver=d\nPort=7\n");
    uint64_t flags = bosDebugFlags;
    bosDebugFlags = BOS_TRACE_INI_OPEN;
    testing::internal::CaptureStdout();
    std::vector<std::string> seen;
    {
        KaIniReadScope scope;
        for (int i = 0; i < 50; ++i) {
            seen.push_back(get("Sales", "Host", ".odbc.ini"));
            // A section only the system's file holds: both files are read.
            seen.push_back(std::to_string(KaGetPrivateProfileIntRelease("Other", "Port", 0, ".odbc.ini")));
            if (i == 0) {
                // Rewritten after the first reads with a longer value and aged again; inside the
                // scope, reads keep giving "one".
                writeFile(user, "[Sales]\nDriver=d\nHost=two, longer\n");
                ageFile(user);
            }
        }
    }
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    bosDebugFlags = flags;
    // The open trace prints "FileSize" once per load: two loads for the whole scope, one per file,
    // across 100 reads.
    EXPECT_EQ(countOf(out, "FileSize"), 2u) << out;
    for (size_t i = 0; i < seen.size(); i += 2) {
        EXPECT_EQ(seen[i], "one");
        EXPECT_EQ(seen[i + 1], "7");
    }
    // Once the scope has ended, the next read sees the longer value.
    EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), "two, longer");
}

TEST_F(IniTest, ReadScopeSeesItsOwnWritesAndEndsWithTheOutermost)
{
    put("home/.odbc.ini", "[Sales]\nDriver=d\nHost=one\n");
    {
        KaIniReadScope outer;
        EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), "one");
        {
            KaIniReadScope inner;
            // A write inside nested scopes reads back at once, in the inner scope and in the outer
            // one.
            EXPECT_EQ(KaWritePrivateProfileStringRelease("Sales", "Host", "written", ".odbc.ini"), 1);
            EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), "written");
        }
        // The inner scope's end gave nothing back: the entry is still the
        // scope's, and still current.
        EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), "written");
    }
    // The cache keeps the file for the next scope, which loads it again
    // only when it changed on disk.
    KaIniFileCacheList* list = KaIniFileCacheListGet(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entries.count, 1u);
    uint64_t flags = bosDebugFlags;
    bosDebugFlags = BOS_TRACE_INI_OPEN;
    testing::internal::CaptureStdout();
    std::string before, after;
    {
        KaIniReadScope scope;
        // The file has not changed since the write, so this scope loads nothing. The next scope
        // follows a rewrite with a current time and a new size, so it loads once, which accounts
        // for the single "FileSize".
        before = get("Sales", "Host", ".odbc.ini");
    }
    writeFile(dir + "/home/.odbc.ini", "[Sales]\nDriver=d\nHost=changed\n");
    {
        KaIniReadScope scope;
        after = get("Sales", "Host", ".odbc.ini");
    }
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    bosDebugFlags = flags;
    EXPECT_EQ(before, "written");
    EXPECT_EQ(after, "changed");
    EXPECT_EQ(countOf(out, "FileSize"), 1u) << out;
}

// The scopes that make a connect's handles and the connect's own share what
// they learnt of the files; the next connect looks again, so it reads the
// file the environment names now and what the file holds now. A variable
// changed between the handles' scopes and the connect's counts at once.
TEST_F(IniTest, ConnectScopesShareTheFilesAndTheNextConnectLooksAgain)
{
    struct Case {
        const char* name;
        bool variable;
        std::function<void()> change;
        const char* seen;
    };
    // Cases marked variable change the environment. Only those cases also run with the change made
    // between the handles' scopes and the connect's own scope.
    const std::vector<Case> cases = {
        {"the user's file appears", false, [&] { put("home/.odbc.ini", "[Sales]\nHost=home\n"); }, "home"},
        {"the system's file changes", false,
         [&] { writeFile(dir + "/sys/odbc.ini", "[Sales]\nHost=changed, longer\n"); }, "changed, longer"},
        {"ODBCSYSINI moves", true,
         [&] {
             put("sys2/odbc.ini", "[Sales]\nHost=moved\n");
             env.set("ODBCSYSINI", dir + "/sys2");
         },
         "moved"},
        {"ODBCINI names a file", true,
         [&] {
             put("named.ini", "[Sales]\nHost=named\n");
             env.set("ODBCINI", dir + "/named.ini");
         },
         "named"},
        {"HOME moves", true,
         [&] {
             put("home2/.odbc.ini", "[Sales]\nHost=home2\n");
             env.set("HOME", dir + "/home2");
         },
         "home2"},
    };
    // When betweenConnects is true, the change comes after the first connect's three scopes, and
    // the second connect sees it in all three. When it is false, the change comes after the
    // handles' scopes, and the first connect's own scope already sees it.
    for (bool betweenConnects : {true, false}) {
        for (const Case& c : cases) {
            if (!betweenConnects && !c.variable)
                continue;
            SCOPED_TRACE(std::string(c.name) + (betweenConnects ? ", between connects" : ", after the handles"));
            // Each case starts over: the variables are unset, home, home2 and sys2 are emptied,
            // the system file holds "system", and the cache is released.
            for (const char* v : kIniVars)
                env.unset(v);
            for (const char* folder : {"/home", "/home2", "/sys2"}) {
                fs::remove_all(dir + folder);
                fs::create_directory(dir + folder);
            }
            env.set("HOME", dir + "/home");
            env.set("ODBCSYSINI", dir + "/sys");
            put("sys/odbc.ini", "[Sales]\nHost=system\n");
            taskReleaseIniCache();
            for (int connect = 0; connect < 2; ++connect) {
                {
                    // Scopes built with true stand for the handles' scopes, and the plain scope
                    // below stands for the connect's own.
                    KaIniReadScope environment(true);
                    EXPECT_EQ(get("Sales", "Host", "ODBC.INI"), connect == 0 ? "system" : c.seen);
                }
                {
                    KaIniReadScope connection(true);
                    EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), connect == 0 ? "system" : c.seen);
                }
                if (connect == 0 && !betweenConnects)
                    c.change();
                {
                    KaIniReadScope connectItself;
                    EXPECT_EQ(get("Sales", "Host", ".odbc.ini"), connect == 0 && betweenConnects ? "system" : c.seen);
                }
                if (connect == 0 && betweenConnects)
                    c.change();
            }
        }
    }
}

// ---- Small pieces ---------------------------------------------------------------

// What a held section gives for a key, and what the key-by-key reader
// gives for it, as UTF-16 text (n: the count returned).
struct WideRead {
    int32_t n;
    std::u16string text;
    // The defaulted comparison checks the count and the text together, so a case fails when either
    // differs.
    bool operator==(const WideRead&) const = default;
};

// Prints for failure messages, showing each non-ASCII unit as "?".
std::ostream& operator<<(std::ostream& os, const WideRead& r)
{
    std::string narrow;
    for (char16_t c : r.text)
        narrow += c < 0x80 ? char(c) : '?';
    return os << r.n << " \"" << narrow << "\"";
}

TEST_F(IniTest, HeldSectionsReadWhatTheKeyByKeyReaderReads)
{
    // The value is 3000 bytes long: a case with 4096 units takes it whole, and a case with 100
    // units cuts it.
    std::string longValue(3000, 'x');
    longValue[2045] = '\xC3';  // a UTF-8 character across the reader's cut
    longValue[2046] = '\xA9';
    put("home/.odbc.ini", std::string("[Mine]\nHost = alpha  \nhost=second\nEMPTY=\n; Port=1\n#Port=2\n"
                                      "Quoted=\"a;b\"\nMixedCase=up\n\n[Caf\xE9]\nKey=latin\n\n"
                                      "[Gr\xC3\xB6\xC3\x9F"
                                      "e]\nKey=utf8 \xC3\xA9t\xC3\xA9\n\n[Both]\nwhere=user\n\n[Long]\nValue=") +
                              longValue + "\n");
    put("sys/odbc.ini", "[Shared]\nwhere=system\nHost=sys\n\n[Both]\nwhere=system\n");
    put("home/.odbcinst.ini", "\xEF\xBB\xBF[Marked]\nKey=Gr\xC3\xB6\xC3\x9F"
                              "e\nDriver=/x.so\n");
    put("sys/odbcinst.ini", "[Drv]\nDriver=/sys.so\n");
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* file;
        int32_t units;
    };
    // Covers duplicate keys, blanks around "=", an empty value, commented keys, quotes, a missing
    // key, a cut to 3 units, Latin-1 and UTF-8 section names, fallback to the system files, a byte
    // order mark, an absent file and an empty key.
    const Case cases[] = {
        {u"Mine", u"Host", u".odbc.ini", 64},  // the first of two, the blanks before it dropped
        {u"Mine", u"HOST", u".odbc.ini", 64},         {u"mine", u"mixedcase", u".odbc.ini", 64},
        {u"Mine", u"EMPTY", u".odbc.ini", 64},        {u"Mine", u"Port", u".odbc.ini", 64},
        {u"Mine", u"Quoted", u".odbc.ini", 64},       {u"Mine", u"Absent", u".odbc.ini", 64},
        {u"Mine", u"Host", u".odbc.ini", 3},          {u"Café", u"Key", u".odbc.ini", 64},
        {u"Größe", u"Key", u".odbc.ini", 64},         {u"Shared", u"where", u".odbc.ini", 64},
        {u"Shared", u"Host", u"ODBC.INI", 64},        {u"Both", u"where", u".odbc.ini", 64},
        {u"Nowhere", u"where", u".odbc.ini", 64},     {u"Long", u"Value", u".odbc.ini", 4096},
        {u"Long", u"Value", u".odbc.ini", 100},       {u"Marked", u"Key", u".odbcinst.ini", 64},
        {u"Marked", u"driver", u".odbcinst.ini", 64}, {u"Drv", u"Driver", u".odbcinst.ini", 64},
        {u"Drv", u"Driver", u"absent.ini", 64},       {u"Mine", u"", u".odbc.ini", 64},
    };
    KaIniReadScope scope;
    // One holder a case: each holds only a connect's few sections.
    std::vector<std::unique_ptr<KaIniSectionsW>> holders;
    for (size_t i = 0; i < std::size(cases); ++i)
        holders.push_back(std::make_unique<KaIniSectionsW>());
    // Twice: the second round reads the sections the first one read.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            KaIniSectionsW& held = *holders[i];
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", key " +
                         std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
            // Filled with 0xFFFF so that any units a reader leaves untouched show up in the
            // comparison.
            std::vector<uint16_t> a(size_t(c.units), 0xFFFF);
            std::vector<uint16_t> b(size_t(c.units), 0xFFFF);
            katest::ErrorScope errors;
            int32_t na = held.get(katest::W(c.section), katest::W(c.key), katest::W(u"<def>"), a.data(), c.units,
                                  katest::W(c.file));
            int32_t nb = KaGetPrivateProfileStringW(katest::W(c.section), katest::W(c.key), katest::W(u"<def>"),
                                                    b.data(), c.units, katest::W(c.file));
            EXPECT_EQ((WideRead{na, katest::u16(a.data())}), (WideRead{nb, katest::u16(b.data())}));
            // No case may post a diagnostic, not even the absent file.
            EXPECT_EQ(errors.size(), 0u);
        }
    }
    // A held section is the file as it stood when first read.
    std::vector<uint16_t> out(64);
    // The user's file is rewritten, yet the first holder still gives the value it read before,
    // without the blanks before it and with its two trailing blanks.
    put("home/.odbc.ini", "[Mine]\nHost=changed\n");
    holders[0]->get(katest::W(u"Mine"), katest::W(u"Host"), katest::W(u""), out.data(), 64, katest::W(u".odbc.ini"));
    EXPECT_EQ(katest::u16(out.data()), u"alpha  ");
}

TEST(IniPieces, StrCopyTruncCutsToSizeMinusOne)
{
    katest::Guarded<char> buf(6);
    // The count is the number of characters copied: 3 for a text that fits, and 5 when "abcdefgh"
    // is cut to fit 6 bytes together with its zero.
    EXPECT_EQ(strCopyTrunc(buf.data(), "abc", 6), 3);
    EXPECT_STREQ(buf.data(), "abc");
    EXPECT_EQ(strCopyTrunc(buf.data(), "abcdefgh", 6), 5);
    EXPECT_STREQ(buf.data(), "abcde");
    EXPECT_TRUE(buf.guardsIntact());
}

TEST(IniPieces, LineReaderHonoursQuotesAndComments)
{
    // One text serves four calls, with pos carried from each call to the next.
    const char* text = "a=\"x\ny\"\r\n;comment text\nlast\x1Arest";
    int64_t pos = 0, len = 0;
    char out[32];
    // The newline inside the quotes stays in the line; the "\r\n" after it ends the line and is
    // not counted, so len is 7.
    bosIniReadLine(text, &pos, out, sizeof out, &len);
    EXPECT_STREQ(out, "a=\"x\ny\"");
    EXPECT_EQ(len, 7);
    // A comment line comes back as its ";" alone.
    bosIniReadLine(text, &pos, out, sizeof out, &len);
    EXPECT_STREQ(out, ";");
    bosIniReadLine(text, &pos, out, sizeof out, &len);
    EXPECT_STREQ(out, "last");
    // Reading stops at the 0x1A byte: the call after "last" reports -1, and "rest" is never
    // returned.
    bosIniReadLine(text, &pos, out, sizeof out, &len);
    EXPECT_EQ(len, -1);
    pos = 0;
    katest::Guarded<char> small(4);
    // A line longer than the 4-byte output is reported with -2 and cut to three characters and a
    // zero.
    bosIniReadLine("abcdefgh\n", &pos, small.data(), 4, &len);
    EXPECT_EQ(len, -2);
    EXPECT_STREQ(small.data(), "abc");
    EXPECT_TRUE(small.guardsIntact());
}

TEST(IniPieces, SecretKeysAreRecognised)
{
    // PWD, a name ending in Password and a name ending in Pwd are recognised; HostName is not.
    EXPECT_TRUE(KaIniIsSecretKey("PWD"));
    EXPECT_TRUE(KaIniIsSecretKey("ProxyPassword"));
    EXPECT_TRUE(KaIniIsSecretKey("SSLKeyStorePwd"));
    EXPECT_FALSE(KaIniIsSecretKey("HostName"));
}

}  // namespace
