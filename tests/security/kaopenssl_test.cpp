// OpenSSL binding: version lists, library file names, and the loader against
// the TLS library the build makes (libVYtls28.so beside the driver).
#include "security/kaopenssl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "security/kacipherapi.h"
#include "support/errorscope.h"
#include "support/unloadable.h"
#include "kamessages.h"

namespace {

// Builds the path of the TLS library under the build's lib folder; tests that need a real library
// pass this path explicitly or preload it.
std::string tlsLibrary()
{
    return katest::buildDir() + "/lib/libVYtls28.so";
}

// Each test opens the message catalogue before it runs. The errors scope collects every diagnostic
// posted during the test, so the test can count them and read each one's code and text by index.
class OpenSSLTest : public ::testing::Test {
protected:
    katest::ErrorScope errors;

    void SetUp() override { ASSERT_EQ(0, katest::openCatalogue()); }
    void TearDown() override
    {
        // Clears the driver base name that a test may have set, often to a nonexistent folder, so
        // it does not shape the library names built in the next test.
        openSSLSetDriverBaseName(nullptr);
        katest::closeCatalogue();
    }
};

// Only the first entry decides the code. "1.0.2,x" gives 1.0.2 and ignores the rest. "1.2,1.1.1"
// gives -1 because an unknown first entry is not skipped. Matching is exact, so case, a leading
// space or an extra digit each fail. A null list means "latest", but an empty string does not.
TEST_F(OpenSSLTest, VersionCodesOfListEntries)
{
    struct Case {
        const char* list;
        int64_t code;
    } cases[] = {
        {"latest", KA_OPENSSL_111},
        {"1.1.1", KA_OPENSSL_111},
        {"1.0.2", KA_OPENSSL_102},
        {"1.1.1,1.0.2", KA_OPENSSL_111},
        {"1.0.2,x", KA_OPENSSL_102},
        {nullptr, KA_OPENSSL_111},
        {"1.2,1.1.1", -1},
        {"LATEST", -1},
        {"1.1.10", -1},
        {" 1.1.1", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, openSSLVersionCode(c.list)) << (c.list ? c.list : "(null)");
    }
    // Several cases fail, so the test only requires at least one diagnostic and checks the code of
    // the first.
    ASSERT_GE(errors.size(), 1u);
    EXPECT_EQ(MSG_OPENSSL_VERSION_UNKNOWN, errors.native(0));
}

// Unlike openSSLVersionCode, this function searches the whole list for the version. An
// unrecognised entry is passed over with one diagnostic, and a null list counts as listing 1.1.1.
TEST_F(OpenSSLTest, VersionListedSearchesEveryEntry)
{
    EXPECT_EQ(1, openSSLVersionListed("1.1.1,1.0.2", KA_OPENSSL_102));
    EXPECT_EQ(1, openSSLVersionListed("bogus,1.0.2", KA_OPENSSL_102));
    EXPECT_EQ(1u, errors.size());  // the unrecognised entry on the way
    EXPECT_EQ(0, openSSLVersionListed("1.1.1", KA_OPENSSL_102));
    EXPECT_EQ(1, openSSLVersionListed(nullptr, KA_OPENSSL_111));
}

TEST_F(OpenSSLTest, VersionTextAndLibraryPart)
{
    // The caller supplies the buffer, and KA_OPENSSL_VERSION_TEXT sizes it for the dotted text.
    char text[KA_OPENSSL_VERSION_TEXT];
    openSSLVersionText(KA_OPENSSL_111, text);
    EXPECT_STREQ("1.1.1", text);
    openSSLVersionText(KA_OPENSSL_102, text);
    EXPECT_STREQ("1.0.2", text);
    EXPECT_STREQ("tls", openSSLLibraryPart(KA_OPENSSL_111));
    EXPECT_STREQ("ssl", openSSLLibraryPart(KA_OPENSSL_102));
    // An undetermined version has no library part; this is the one call here that posts a
    // diagnostic.
    EXPECT_EQ(nullptr, openSSLLibraryPart(KA_OPENSSL_UNDETERMINED));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_OPENSSL_VERSION_UNKNOWN, errors.native(0));
}

// In these cases the file name is lib, the first two letters of the base name, the part, its
// digits and .so. For "/opt/d/ABcd17" with "tls" that gives "libABtls17.so", with "/opt/d/"
// returned separately as the directory. A trailing letter after the digits, as in "VYspark28r",
// does not appear in the name.
TEST_F(OpenSSLTest, LibraryNamesDeriveFromTheDriverName)
{
    struct Case {
        const char* driver;
        const char* part;
        const char* directory;
        const char* file;
    } cases[] = {
        {nullptr, "tls", "", "libVYtls28.so"},
        {nullptr, "ssl", "", "libVYssl28.so"},
        {"VYspark28r", "tls", "", "libVYtls28.so"},
        {"VYspark28R", "ssl", "", "libVYssl28.so"},
        {"/opt/d/ABcd17", "tls", "/opt/d/", "libABtls17.so"},
    };
    for (const Case& c : cases) {
        openSSLSetDriverBaseName(c.driver);
        char directory[KA_OPENSSL_PATH_MAX];
        char file[KA_OPENSSL_PATH_MAX];
        ASSERT_EQ(0, buildOpenSSLLibraryName(c.part, directory, file));
        EXPECT_STREQ(c.directory, directory);
        EXPECT_STREQ(c.file, file);
    }
    // A base name of 129 characters is expected to fail with a single too-long diagnostic.
    const std::string tooLong(129, 'a');
    openSSLSetDriverBaseName(tooLong.c_str());
    char directory[KA_OPENSSL_PATH_MAX];
    char file[KA_OPENSSL_PATH_MAX];
    EXPECT_EQ(-1, buildOpenSSLLibraryName("tls", directory, file));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_FILE_NAME_TOO_LONG, errors.native(0));
}

// With an explicit path, the version comes from the library that actually loaded. The list asks
// for 1.0.2, yet the code is 1.1.1 and nothing is posted.
TEST_F(OpenSSLTest, ExplicitPathTellsTheVersionFromWhatResolved)
{
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    ASSERT_EQ(0, KaOpenSSLCallMapperLoader::create(&loader, "1.0.2", tlsLibrary().c_str(), &kaCipherTables()));
    ASSERT_NE(nullptr, loader);
    EXPECT_EQ(KA_OPENSSL_111, loader->versionCode);  // whatever the list says
    EXPECT_EQ(0u, errors.size());
}

// The list is rejected before any load is tried: no loader is made, and the only diagnostic is the
// unknown version.
TEST_F(OpenSSLTest, UnknownFirstEntryFailsAtOnce)
{
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, "1.2,1.1.1", nullptr, &kaCipherTables()));
    EXPECT_EQ(nullptr, loader);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MSG_OPENSSL_VERSION_UNKNOWN, errors.native(0));
}

TEST_F(OpenSSLTest, NoLoadableLibraryNamesTheFirstLibraryAndWhereItWasLookedFor)
{
    openSSLSetDriverBaseName("/nonexistent/dir/QQnone42");
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, "1.1.1,1.0.2", nullptr, &kaCipherTables()));
    EXPECT_EQ(nullptr, loader);
    // Every attempt's own diagnostic is withdrawn: the library the driver
    // ships (the first of the list) is named, with the folder and the
    // search path it was looked for in, not the last fallback tried.
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(MSG_TLS_LIBRARY_NOT_FOUND, errors.native(0));
    // The name is derived from the base name "QQnone42", so the first list entry, 1.1.1, gives
    // "libQQtls42.so".
    EXPECT_NE(std::string::npos, errors.text(0).find("libQQtls42.so")) << errors.text(0);
    EXPECT_NE(std::string::npos, errors.text(0).find("/nonexistent/dir/")) << errors.text(0);
    EXPECT_NE(std::string::npos, errors.text(0).find("library search path")) << errors.text(0);
    // The 1.0.2 fallback's library name must not appear in the message.
    EXPECT_EQ(std::string::npos, errors.text(0).find("ssl")) << errors.text(0);
    // The second diagnostic is the general load failure that follows the specific one.
    EXPECT_EQ(MSG_OPENSSL_LOAD_FAILED, errors.native(1));
}

// A TLS library that is there but does not load is named with the loader's
// reason and where it is, not sent to be installed again.
TEST_F(OpenSSLTest, ALibraryThatIsThereButDoesNotLoadSaysWhy)
{
    // Each case supplies a kind of file that exists but cannot be loaded, together with the loader
    // reason text expected in the message.
    for (const katest::UnloadableCase& c : katest::kUnloadableCases) {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char folder[] = "/tmp/ka-tls-unloadable-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        ASSERT_TRUE(katest::makeUnloadable(folder, "libQQtls42.so", c.kind));
        // This scope is made per iteration, so its count of two covers this case alone.
        katest::ErrorScope scope;
        // Borrowed by the driver until it is set again.
        const std::string base = std::string(folder) + "/QQnone42";
        openSSLSetDriverBaseName(base.c_str());
        std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
        EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, "1.1.1,1.0.2", nullptr, &kaCipherTables()));
        EXPECT_EQ(nullptr, loader);
        ASSERT_EQ(2u, scope.size());
        EXPECT_EQ(MSG_TLS_LIBRARY_NOT_LOADABLE, scope.native(0));
        const std::string text = scope.text(0);
        EXPECT_NE(std::string::npos, text.find(std::string(folder) + "/libQQtls42.so is there but could not be loaded"))
            << text;
        EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
        EXPECT_EQ(std::string::npos, text.find("install it beside the driver")) << text;
        EXPECT_EQ(MSG_OPENSSL_LOAD_FAILED, scope.native(1));
        // The mkdtemp path is quoted for the shell; a zero status means the folder was removed.
        EXPECT_EQ(0, std::system(("rm -rf '" + std::string(folder) + "'").c_str()));
    }
}

// "1.1.1," holds a single entry. The empty tail adds no unknown-version diagnostic, leaving only
// not-found and load-failed.
TEST_F(OpenSSLTest, TrailingCommaIsNoFurtherEntry)
{
    openSSLSetDriverBaseName("QQnone42");
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, "1.1.1,", nullptr, &kaCipherTables()));
    ASSERT_EQ(2u, errors.size());
    EXPECT_NE(std::string::npos, errors.text(0).find("libQQtls42.so"));
    EXPECT_EQ(MSG_OPENSSL_LOAD_FAILED, errors.native(1));
}

// The explicit name is reported exactly as given, together with the driver's folder it was also
// looked for in.
TEST_F(OpenSSLTest, AMissingExplicitLibraryIsNamedAsGiven)
{
    openSSLSetDriverBaseName("/nonexistent/dir/QQnone42");
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, nullptr, "libQQmine.so", &kaCipherTables()));
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(MSG_TLS_LIBRARY_NOT_FOUND, errors.native(0));
    EXPECT_NE(
        std::string::npos,
        errors.text(0).find("libQQmine.so could not be loaded, neither from the driver's folder /nonexistent/dir/"))
        << errors.text(0);
}

TEST_F(OpenSSLTest, BareNameFindsTheLibraryTheDriverShipsWith)
{
    // The driver's RUNPATH finds it beside the driver; here it is already
    // in the process, which the bare name matches by its SONAME.
    void* held = dlopen(tlsLibrary().c_str(), RTLD_NOW);
    // On failure, dlerror gives the loader's reason.
    ASSERT_NE(nullptr, held) << dlerror();
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    ASSERT_EQ(0, KaOpenSSLCallMapperLoader::create(&loader, KA_OPENSSL_DEFAULT_VERSIONS, nullptr, &kaCipherTables()));
    EXPECT_EQ(KA_OPENSSL_111, loader->versionCode);
    // The loader records the bare name it resolved, not the full path that was preloaded.
    EXPECT_STREQ("libVYtls28.so", loader->libraryName.get());
    EXPECT_EQ(0u, errors.size());
}

TEST_F(OpenSSLTest, ExplicitLibraryWithoutTheFunctionsIsIncomplete)
{
    // The C library resolves none of the rows.
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
    EXPECT_EQ(-1, KaOpenSSLCallMapperLoader::create(&loader, nullptr, "libc.so.6", &kaCipherTables()));
    ASSERT_GE(errors.size(), 1u);
    // Other diagnostics may come first, so only the last one is required to report the library as
    // incomplete.
    EXPECT_EQ(MSG_OPENSSL_LIBRARY_INCOMPLETE, errors.native(errors.size() - 1));
}

}  // namespace
