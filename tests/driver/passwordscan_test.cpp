// A password leaves the process with its connection: the driver loaded with
// no driver manager (whose own copies would not be the driver's), a
// connection to the test server over each transport and through each
// connect function, a statement run, then SQLDisconnect and the handles
// freed; after that the process's writable memory is read through
// /proc/self/mem and must hold the password nowhere, as UTF-8, as UTF-16 or
// as the base64 of user:password that HTTP basic authentication sends.
// Under AddressSanitizer freed blocks stay in quarantine, unchanged but for
// their first bytes, so a copy freed without a wipe is still found; each
// hit is put down to the code that allocated its block. libcurl builds each
// HTTP request in a buffer of its own: the base64 in the requests that
// carry credentials is what it keeps, and those are counted, not refused. The passwords of a
// client key store (KeyStorePassword of a PKCS#12 file, KeyPassword of an
// encrypted PEM key) are looked for the same way, as UTF-8 and UTF-16, on
// both transports under TLS. Passwords written in odbc.ini are looked for
// too, after a connect to the data source that holds them and after a
// connect without a data source, which reads the same file for its other
// settings. Each case is scanned in a process that ran no other case, so
// that a run of the whole program judges each as ctest's one-case runs do.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/tlspeers.h"

// The allocation stack of a heap block, from AddressSanitizer when it runs.
extern "C" __attribute__((weak)) size_t __asan_get_alloc_stack(void* addr, void** trace, size_t size, int* threadId);
extern "C" __attribute__((weak)) void __asan_describe_address(void* addr);

namespace {

// The secret lives in read-only data only; every writable copy is made by
// the test on purpose (and wiped) or by the code under test.
constexpr char kUser[] = "scanuser";
// 8 + 1 + 15 bytes: user:password has no base64 padding.
constexpr char kPassword[] = "Qv7Lk2Wz9Tx4Rn6";
static_assert((sizeof kUser - 1 + 1 + sizeof kPassword - 1) % 3 == 0);
// The password of the client key stores the scan makes (both kinds).
constexpr char kKeySecret[] = "Jm5Pw8Zc3Ht6Ld2Rv9Nq4Xs";
// AddressSanitizer writes over the first bytes of a block it frees (its
// free record): a copy in a block of its own, as strdup makes, is found by
// what follows them, so each secret is looked for from there on (UTF-16
// from the character that follows as many bytes).
constexpr size_t kFreedHeader = 8;
static_assert(sizeof kPassword - 1 > kFreedHeader + 4);
static_assert(sizeof kKeySecret - 1 >= kFreedHeader + 12);
// OpenSSL 3.0's PKCS#12 key derivation frees its salt-and-password block
// (the password as UTF-16, big-endian, repeated to fill 64 bytes) without
// a wipe: each derivation leaves two copies, which no caller can reach.
constexpr size_t kPkcs12DerivationCopies = 2;
// Needles are kept XOR-masked, so that the scanner holds no copy of its own.
constexpr uint8_t kMask = 0xA5;
// Mappings this large are the sanitizer's shadow, not allocations.
constexpr size_t kLargestMapping = size_t(1) << 32;
constexpr size_t kChunk = size_t(1) << 20;
constexpr size_t kStackFrames = 64;

// A buffer of the test's own that is wiped before it goes.
class Wiped {
public:
    void add(const void* p, size_t n)
    {
        const size_t old = bytes.size();
        bytes.reserve(4096);
        ASSERT_LE(old + n, bytes.capacity()) << "room reserved once, never moved";
        bytes.resize(old + n);
        std::memcpy(bytes.data() + old, p, n);
    }
    void addText(const char* s) { add(s, std::strlen(s)); }
    void addWide(const char* s)
    {
        for (; *s != 0; ++s) {
            const char16_t u = char16_t(uint8_t(*s));
            add(&u, sizeof u);
        }
    }
    ~Wiped() { explicit_bzero(bytes.data(), bytes.capacity()); }
    std::vector<uint8_t> bytes;
};

struct Needle {
    const char* name;
    std::vector<uint8_t> masked;
};

std::vector<uint8_t> maskedText(const char* s, bool wide)
{
    std::vector<uint8_t> out;
    for (; *s != 0; ++s) {
        out.push_back(uint8_t(*s) ^ kMask);
        if (wide)
            out.push_back(0 ^ kMask);
    }
    return out;
}

// base64(user ":" password), encoded three bytes at a time straight into
// the masked form.
std::vector<uint8_t> maskedBasic()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t userLength = sizeof kUser - 1;
    const size_t total = userLength + 1 + sizeof kPassword - 1;
    auto byteAt = [&](size_t i) -> uint32_t {
        if (i < userLength)
            return uint8_t(kUser[i]);
        if (i == userLength)
            return uint8_t(':');
        return uint8_t(kPassword[i - userLength - 1]);
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < total; i += 3) {
        const uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        for (int k = 3; k >= 0; --k)
            out.push_back(uint8_t(kAlphabet[(group >> (6 * k)) & 63]) ^ kMask);
    }
    return out;
}

struct Hit {
    const char* needle;
    uintptr_t address;
    std::string owner;  // the module that allocated the block, or the mapping
};

// The module of the first frame of an allocation stack that is not the
// allocator itself (the sanitizer's runtime, the C and C++ libraries).
std::string allocatingModule(void* address)
{
    if (__asan_get_alloc_stack == nullptr)
        return "";
    void* frames[kStackFrames] = {};
    int thread = 0;
    const size_t n = __asan_get_alloc_stack(address, frames, kStackFrames, &thread);
    for (size_t i = 0; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        const std::string module = info.dli_fname;
        if (module.find("libasan") != std::string::npos || module.find("libclang_rt") != std::string::npos ||
            module.find("/libc.so") != std::string::npos || module.find("libstdc++") != std::string::npos)
            continue;
        return module;
    }
    return "";
}

bool isLibcurl(const std::string& module)
{
    return module.find("/libcurl") != std::string::npos;
}

// Every hit of every needle in the process's writable mappings, except the
// scanner's own read buffer and the main thread's stack.
std::vector<Hit> scanProcess(const std::vector<Needle>& needles)
{
    std::vector<Hit> hits;
    std::vector<std::pair<uintptr_t, std::pair<uintptr_t, std::string>>> regions;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            const uintptr_t from = std::strtoull(range.c_str(), nullptr, 16);
            const uintptr_t to = std::strtoull(range.c_str() + range.find('-') + 1, nullptr, 16);
            if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || to - from > kLargestMapping ||
                path == "[stack]" || path == "[vvar]" || path == "[vsyscall]")
                continue;
            regions.push_back({from, {to, path}});
        }
    }
    const size_t overlap = 64;
    auto* buffer = static_cast<uint8_t*>(
        mmap(nullptr, kChunk + overlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (buffer == MAP_FAILED)
        return hits;
    const auto own = reinterpret_cast<uintptr_t>(buffer);
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    for (const auto& region : regions) {
        const uintptr_t from = region.first;
        const uintptr_t to = region.second.first;
        if (from <= own && own < to)
            continue;
        for (uintptr_t at = from; at < to; at += kChunk) {
            const size_t want = std::min<size_t>(kChunk + overlap, to - at);
            const ssize_t got = pread(mem, buffer, want, off_t(at));
            if (got <= 0)
                break;
            for (const Needle& needle : needles) {
                const size_t m = needle.masked.size();
                // Hits that start in the overlap belong to the next chunk.
                for (size_t i = 0; i + m <= size_t(got) && i < kChunk; ++i) {
                    size_t k = 0;
                    while (k < m && (buffer[i + k] ^ kMask) == needle.masked[k])
                        ++k;
                    if (k != m)
                        continue;
                    const uintptr_t address = at + i;
                    std::string owner = allocatingModule(reinterpret_cast<void*>(address));
                    if (owner.empty())
                        owner = region.second.second.empty() ? "anonymous mapping" : region.second.second;
                    hits.push_back({needle.name, address, owner});
                }
            }
        }
    }
    close(mem);
    explicit_bzero(buffer, kChunk + overlap);
    munmap(buffer, kChunk + overlap);
    return hits;
}

// The client key stores under kKeySecret, made once per process from the
// certificate folder's client key: its PKCS#12 file and its encrypted PEM
// file. The secret reaches openssl through a file written straight from
// read-only data, so that no copy of it is left in the test's own heap.
struct ScanKeyStores {
    bool ok = false;
    std::string p12;
    std::string pem;
    static const ScanKeyStores& get()
    {
        static ScanKeyStores stores;
        return stores;
    }

private:
    ScanKeyStores()
    {
        const katest::TlsFiles& files = katest::TlsFiles::get();
        if (!files.ok)
            return;
        const std::string secretFile = files.path("scan-secret.txt");
        const int fd = open(secretFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const bool written = write(fd, kKeySecret, sizeof kKeySecret - 1) == ssize_t(sizeof kKeySecret - 1);
        close(fd);
        p12 = files.path("scan-client.p12");
        pem = files.path("scan-client-encrypted.pem");
        ok = written &&
             katest::runIn(files.dir, "openssl pkcs12 -export -in client.pem -inkey client.key -out scan-client.p12 "
                                      "-passout file:scan-secret.txt") &&
             katest::runIn(files.dir, "openssl pkey -in client.key -aes256 -passout file:scan-secret.txt "
                                      "-out scan-client-enc.key && cat client.pem scan-client-enc.key > "
                                      "scan-client-encrypted.pem");
        unlink(secretFile.c_str());
    }
};

enum class Entry { kDriverConnect, kDriverConnectW, kConnect };
enum class KeyStore { kNone, kPkcs12, kEncryptedPem };
// Where odbc.ini holds the password (and the key store's): nowhere, in the
// data source connected to ("DSN=scan", which alone reads them), or in
// another data source of the same file while the connect names a DRIVER.
enum class IniSecrets { kNone, kDataSource, kOtherSource };

// Appends text from read-only data to an open file with no copy in the
// test's heap (a stream would buffer it there).
bool appendRaw(int fd, const char* text)
{
    const size_t n = std::strlen(text);
    return write(fd, text, n) == ssize_t(n);
}

struct ScanCase {
    const char* name;
    bool http;
    Entry entry;
    const char* more;  // further connection keywords
    // Seconds the server takes its session cookie (null: its default).
    const char* cookieValid;
    // TLS, the server's certificate not checked (the copies are the point).
    bool tls;
    // The copies libcurl may keep: one per request that carries the
    // credentials, which with the session cookie is the first alone; under
    // TLS two, as libcurl copies the request into its upload buffer for
    // OpenSSL, which wants the same buffer again when a write is retried.
    size_t libcurlCopies;
    // A client key store under kKeySecret (TLS only).
    KeyStore keyStore = KeyStore::kNone;
    IniSecrets iniSecrets = IniSecrets::kNone;
};

// Set in a process that runs one case for a process that ran others: the
// quarantine keeps the earlier cases' freed blocks, copies and all, so a
// case scanned after them would count their copies as its own.
constexpr char kAloneVariable[] = "KA_PASSWORD_SCAN_ALONE";
// Cases this process has begun.
int casesBegun = 0;

// Runs the current case in a new process of this program (exec'd, not
// forked: a fork would carry the memory over) and answers its exit status.
int runInFreshProcess()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    setenv(kAloneVariable, "1", 1);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, nullptr, nullptr, argv, environ);
    unsetenv(kAloneVariable);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PasswordScan : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override
    {
        const char* ini = std::getenv("ODBCINI");
        hadIni = ini != nullptr;
        if (hadIni)
            savedIni = ini;
    }

    template <typename F>
    F fn(const char* name)
    {
        void* p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }

    // The driver stays loaded: the process ends with its one test, and
    // what the libraries it brought in keep for the process would be
    // reported as leaks once they were unloaded under it.
    void TearDown() override
    {
        if (!iniDir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + iniDir + "'").c_str()), 0);
        }
        if (hadIni)
            setenv("ODBCINI", savedIni.c_str(), 1);
        else
            unsetenv("ODBCINI");
    }

    std::string state(SQLSMALLINT type, SQLHANDLE h)
    {
        using GetDiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                         SQLSMALLINT, SQLSMALLINT*);
        SQLCHAR sqlstate[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(fn<GetDiagRec>("SQLGetDiagRec")(type, h, 1, sqlstate, &native, text, sizeof text, &length)))
            return "";
        return std::string(reinterpret_cast<char*>(sqlstate)) + " " + reinterpret_cast<char*>(text);
    }

    void* lib = nullptr;
    std::string iniDir;
    bool hadIni = false;
    std::string savedIni;
};

TEST_P(PasswordScan, NoCopyOfThePasswordOutlivesTheConnection)
{
    if (casesBegun++ > 0 && std::getenv(kAloneVariable) == nullptr) {
        EXPECT_EQ(runInFreshProcess(), 0) << "the case failed in a process of its own (its output is above)";
        return;
    }
    const ScanCase& c = GetParam();
    ASSERT_FALSE(katest::driverLibrary().empty()) << "KA_DRIVER_LIB names the driver library";
    std::vector<std::string> options;
    if (c.http)
        options = {"--transport", "http"};
    if (c.cookieValid != nullptr)
        options.insert(options.end(), {"--cookie-valid", c.cookieValid});
    std::string encryption;
    if (c.tls) {
        const katest::TlsFiles& files = katest::TlsFiles::get();
        ASSERT_TRUE(files.ok);
        options.insert(options.end(), {"--tls-cert", files.path("server.pem"), "--tls-key", files.path("server.key")});
        const std::string driver = katest::driverLibrary();
        const std::string tlsLibrary = driver.substr(0, driver.rfind('/') + 1) + "libVYtls28.so";
        encryption = "EncryptionMethod=1;ValidateServerCertificate=0;SSLLibName=" + tlsLibrary +
                     ";CryptoLibName=" + tlsLibrary + ";";
    }
    katest::Hs2Process server(options);
    ASSERT_NE(server.port(), 0);
    // Long keywords: a data source's section in odbc.ini takes only those.
    const std::string transport = c.http ? "TransportMode=1;HTTPPath=cliservice;" : "";
    const std::string place =
        "HostName=127.0.0.1;PortNumber=" + server.portText() + ";LoginTimeout=20;" + transport + encryption + c.more;
    const bool dataSourceSecrets = c.iniSecrets == IniSecrets::kDataSource;
    if (c.entry == Entry::kConnect || c.iniSecrets != IniSecrets::kNone) {
        char templ[] = "/tmp/ka-scan-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        iniDir = templ;
        std::string section = place;
        for (char& ch : section)
            ch = ch == ';' ? '\n' : ch;
        const std::string iniFile = iniDir + "/odbc.ini";
        {
            std::ofstream ini(iniFile);
            ini << "[ODBC]\nIANAAppCodePage=106\n";
            if (c.iniSecrets == IniSecrets::kOtherSource)
                ini << "[stored]\nDriver=VYspark28\nHostName=127.0.0.1\n";
            else
                ini << "[scan]\nDriver=VYspark28\n" << section << "\n";
            if (c.keyStore != KeyStore::kNone && c.iniSecrets != IniSecrets::kNone) {
                const ScanKeyStores& stores = ScanKeyStores::get();
                ASSERT_TRUE(stores.ok);
                ini << "KeyStore=" << (c.keyStore == KeyStore::kPkcs12 ? stores.p12 : stores.pem) << "\n";
            }
        }
        if (c.iniSecrets != IniSecrets::kNone) {
            // The section ends with the login and the key store's password.
            const int fd = open(iniFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            bool written = appendRaw(fd, "LogonID=") && appendRaw(fd, kUser) && appendRaw(fd, "\nPassword=") &&
                           appendRaw(fd, kPassword) && appendRaw(fd, "\n");
            if (c.keyStore != KeyStore::kNone)
                written = written &&
                          appendRaw(fd, c.keyStore == KeyStore::kPkcs12 ? "KeyStorePassword=" : "KeyPassword=") &&
                          appendRaw(fd, kKeySecret) && appendRaw(fd, "\n");
            close(fd);
            ASSERT_TRUE(written);
        }
        setenv("ODBCINI", iniFile.c_str(), 1);
    }

    lib = dlopen(katest::driverLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using AllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    using FreeHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    using SetEnvAttr = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using Disconnect = SQLRETURN (*)(SQLHDBC);
    using DriverConnect =
        SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
    using DriverConnectW =
        SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
    using Connect = SQLRETURN (*)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT);
    using ExecDirect = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    using Fetch = SQLRETURN (*)(SQLHSTMT);
    using FreeStmt = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
    auto alloc = fn<AllocHandle>("SQLAllocHandle");
    auto release = fn<FreeHandle>("SQLFreeHandle");
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(fn<SetEnvAttr>("SQLSetEnvAttr")(env, SQL_ATTR_ODBC_VERSION,
                                              reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0),
              SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    SQLRETURN rc = SQL_ERROR;
    {
        // The application's own copies: the string it connects with and the
        // completed string it gets back, wiped once the call returns.
        Wiped in;
        Wiped out;
        out.bytes.resize(4096);
        SQLSMALLINT outLength = 0;
        switch (c.entry) {
        case Entry::kDriverConnect:
            if (dataSourceSecrets) {
                // Everything, the login included, comes from the data source.
                in.addText("DSN=scan;");
                in.add("", 1);
                rc = fn<DriverConnect>("SQLDriverConnect")(dbc, nullptr, in.bytes.data(), SQL_NTS, out.bytes.data(),
                                                           SQLSMALLINT(out.bytes.size()), &outLength,
                                                           SQL_DRIVER_NOPROMPT);
                break;
            }
            in.addText(("DRIVER={VYspark28};" + place).c_str());
            if (c.keyStore != KeyStore::kNone) {
                const ScanKeyStores& stores = ScanKeyStores::get();
                ASSERT_TRUE(stores.ok);
                const bool p12 = c.keyStore == KeyStore::kPkcs12;
                in.addText(("KeyStore=" + (p12 ? stores.p12 : stores.pem) + ";").c_str());
                in.addText(p12 ? "KeyStorePassword=" : "KeyPassword=");
                in.addText(kKeySecret);
                in.addText(";");
            }
            in.addText("UID=");
            in.addText(kUser);
            in.addText(";PWD=");
            in.addText(kPassword);
            in.addText(";");
            in.add("", 1);
            rc = fn<DriverConnect>("SQLDriverConnect")(dbc, nullptr, in.bytes.data(), SQL_NTS, out.bytes.data(),
                                                       SQLSMALLINT(out.bytes.size()), &outLength, SQL_DRIVER_NOPROMPT);
            break;
        case Entry::kDriverConnectW:
            in.addWide(("DRIVER={VYspark28};" + place + "UID=").c_str());
            in.addWide(kUser);
            in.addWide(";PWD=");
            in.addWide(kPassword);
            in.addWide(";");
            in.add(u"", 2);
            rc = fn<DriverConnectW>("SQLDriverConnectW")(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(in.bytes.data()),
                                                         SQL_NTS, reinterpret_cast<SQLWCHAR*>(out.bytes.data()),
                                                         SQLSMALLINT(out.bytes.size() / 2), &outLength,
                                                         SQL_DRIVER_NOPROMPT);
            break;
        case Entry::kConnect:
            in.addText(kPassword);
            in.add("", 1);
            rc = fn<Connect>("SQLConnect")(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("scan")), SQL_NTS,
                                           reinterpret_cast<SQLCHAR*>(const_cast<char*>(kUser)), SQL_NTS,
                                           in.bytes.data(), SQL_NTS);
            break;
        }
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state(SQL_HANDLE_DBC, dbc);
    // A few requests more after the login (each one an HTTP request).
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(
            fn<ExecDirect>("SQLExecDirect")(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS),
            SQL_SUCCESS)
            << state(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(fn<Fetch>("SQLFetch")(stmt), SQL_SUCCESS);
        EXPECT_EQ(fn<FreeStmt>("SQLFreeStmt")(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(release(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(fn<Disconnect>("SQLDisconnect")(dbc), SQL_SUCCESS);
    EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    if (__asan_get_alloc_stack == nullptr)
        GTEST_SKIP() << "only a sanitized build keeps freed blocks and tells who allocated them";
    std::vector<Needle> needles = {{"password (UTF-8)", maskedText(kPassword + kFreedHeader, false)},
                                   {"password (UTF-16)", maskedText(kPassword + kFreedHeader / 2, true)},
                                   {"base64 of user:password", maskedBasic()}};
    if (c.keyStore != KeyStore::kNone) {
        needles.push_back({"key store password (UTF-8)", maskedText(kKeySecret + kFreedHeader, false)});
        needles.push_back({"key store password (UTF-16)", maskedText(kKeySecret + kFreedHeader / 2, true)});
    }
    const std::vector<Hit> hits = scanProcess(needles);
    size_t libcurlCopies = 0;
    size_t derivationCopies = 0;
    for (const Hit& hit : hits) {
        const bool keptByLibcurl = isLibcurl(hit.owner) && std::strcmp(hit.needle, "base64 of user:password") == 0;
        if (keptByLibcurl) {
            ++libcurlCopies;
            continue;
        }
        if (c.keyStore == KeyStore::kPkcs12 && hit.owner.find("/libcrypto") != std::string::npos &&
            std::strcmp(hit.needle, "key store password (UTF-16)") == 0) {
            ++derivationCopies;
            continue;
        }
        ADD_FAILURE() << hit.needle << " at 0x" << std::hex << hit.address << " in a block of " << hit.owner;
        if (__asan_describe_address != nullptr)
            __asan_describe_address(reinterpret_cast<void*>(hit.address));
    }
    std::printf("libcurl's request buffers hold %zu base64 copies\n", libcurlCopies);
    EXPECT_LE(libcurlCopies, c.libcurlCopies) << "requests carried the credentials that needed none";
    std::printf("OpenSSL's PKCS#12 key derivation left %zu copies\n", derivationCopies);
    EXPECT_LE(derivationCopies, kPkcs12DerivationCopies) << "the key store was read more than once";
}

// Without the session cookie, or with one the server no longer takes (a
// login again on each request), every request carries the credentials.
constexpr size_t kEveryRequest = SIZE_MAX;
const ScanCase kCases[] = {
    {"BinaryDriverConnect", false, Entry::kDriverConnect, "", nullptr, false, 0},
    {"BinaryDriverConnectW", false, Entry::kDriverConnectW, "", nullptr, false, 0},
    {"BinaryConnect", false, Entry::kConnect, "", nullptr, false, 0},
    {"BinaryTls", false, Entry::kDriverConnect, "", nullptr, true, 0},
    {"HttpDriverConnect", true, Entry::kDriverConnect, "", nullptr, false, 1},
    {"HttpDriverConnectW", true, Entry::kDriverConnectW, "", nullptr, false, 1},
    {"HttpConnect", true, Entry::kConnect, "", nullptr, false, 1},
    {"HttpsDriverConnect", true, Entry::kDriverConnect, "", nullptr, true, 2},
    {"HttpWithoutCookies", true, Entry::kDriverConnect, "EnableCookieAuthentication=0;", nullptr, false, kEveryRequest},
    {"HttpCookieRefused", true, Entry::kDriverConnectW, "", "0", false, kEveryRequest},
    // The client's key store: its password goes to OpenSSL, never to libcurl.
    {"BinaryTlsKeyStorePassword", false, Entry::kDriverConnect, "", nullptr, true, 0, KeyStore::kPkcs12},
    {"BinaryTlsKeyPassword", false, Entry::kDriverConnect, "", nullptr, true, 0, KeyStore::kEncryptedPem},
    {"HttpsKeyStorePassword", true, Entry::kDriverConnect, "", nullptr, true, 2, KeyStore::kPkcs12},
    {"HttpsKeyPassword", true, Entry::kDriverConnect, "", nullptr, true, 2, KeyStore::kEncryptedPem},
    // Passwords kept in odbc.ini, read for the data source that holds them
    // or only passed over by a connect that names its driver.
    {"BinaryIniDataSource", false, Entry::kDriverConnect, "", nullptr, false, 0, KeyStore::kNone,
     IniSecrets::kDataSource},
    {"BinaryIniOtherSource", false, Entry::kDriverConnect, "", nullptr, false, 0, KeyStore::kNone,
     IniSecrets::kOtherSource},
    {"BinaryTlsIniDataSource", false, Entry::kDriverConnect, "", nullptr, true, 0, KeyStore::kPkcs12,
     IniSecrets::kDataSource},
    {"HttpIniDataSource", true, Entry::kDriverConnect, "", nullptr, false, 1, KeyStore::kNone, IniSecrets::kDataSource},
    {"HttpIniOtherSource", true, Entry::kDriverConnectW, "", nullptr, false, 1, KeyStore::kNone,
     IniSecrets::kOtherSource},
    {"HttpsIniDataSource", true, Entry::kDriverConnect, "", nullptr, true, 2, KeyStore::kEncryptedPem,
     IniSecrets::kDataSource},
    {"HttpsIniOtherSource", true, Entry::kDriverConnect, "", nullptr, true, 2, KeyStore::kPkcs12,
     IniSecrets::kOtherSource},
};

INSTANTIATE_TEST_SUITE_P(EachTransportAndConnect, PasswordScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

}  // namespace
