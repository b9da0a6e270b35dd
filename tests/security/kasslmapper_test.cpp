// The SSL and crypto call mappers over the TLS library the build makes:
// loading by version, alias rows, the 1.1.1 adapters and the seeding.
#include "security/kasslmapper.h"

#include <string>

#include <gtest/gtest.h>

#include "support/errorscope.h"
#include "kamessages.h"

namespace {

// Path of the TLS library the build makes; load passes it explicitly.
std::string tlsLibrary()
{
    return katest::buildDir() + "/lib/libVYtls28.so";
}

class SSLMapperTest : public ::testing::Test {
protected:
    katest::ErrorScope errors;

    void SetUp() override { ASSERT_EQ(0, katest::openCatalogue()); }
    void TearDown() override { katest::closeCatalogue(); }

    // A null version list with an explicit path, so the version comes from the loaded library.
    // EXPECT is used instead of ASSERT because this helper returns a value.
    std::unique_ptr<KaOpenSSLCallMapperLoader> load(const KaOpenSSLTables& tables)
    {
        std::unique_ptr<KaOpenSSLCallMapperLoader> loader;
        EXPECT_EQ(0, KaOpenSSLCallMapperLoader::create(&loader, nullptr, tlsLibrary().c_str(), &tables));
        return loader;
    }
};

TEST_F(SSLMapperTest, SslMapperOfTheLoadedVersionInitialisesTheLibrary)
{
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader = load(kaSSLTables());
    ASSERT_NE(nullptr, loader);
    ASSERT_EQ(KA_OPENSSL_111, loader->versionCode);
    const std::unique_ptr<KaSSLCallMapper> ssl = KaSSLCallMapper::selectMapper(*loader);
    // The loader is released before the mapper is used, so the mapper must keep working without
    // it.
    loader.reset();
    ASSERT_NE(nullptr, ssl.get());
    EXPECT_NE(nullptr, dynamic_cast<KaSSLCallMapper11*>(ssl.get()));
    EXPECT_NE(nullptr, ssl->negotiatingMethod());
    // The 1.1.1 mapper offers a negotiating method but no SSLv2 method.
    EXPECT_EQ(nullptr, ssl->sslv2Method());
    // The renamed and the dropped 1.1.1 names come from the TLS library.
    EXPECT_NE(nullptr, ssl->slot(KA_SSL_SSL_get_peer_certificate));
    EXPECT_NE(nullptr, ssl->slot(KA_SSL_SSLv3_client_method));
    // SSL_library_init has no slot under 1.1.1.
    EXPECT_EQ(nullptr, ssl->slot(KA_SSL_SSL_library_init));
    EXPECT_EQ(0u, errors.size());
}

TEST_F(SSLMapperTest, CryptoAliasRowsFillTheOldSlots)
{
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader = load(kaCryptoTables());
    ASSERT_NE(nullptr, loader);
    ASSERT_EQ(KA_OPENSSL_111, loader->versionCode);
    const std::unique_ptr<KaCryptoCallMapper> crypto = KaCryptoCallMapper::selectMapper(*loader);
    loader.reset();
    ASSERT_NE(nullptr, crypto.get());
    // The old stack-function slots are filled through alias rows, while EVP_cleanup has no slot
    // under 1.1.1.
    EXPECT_NE(nullptr, crypto->slot(KA_CRYPTO_sk_num));
    EXPECT_NE(nullptr, crypto->slot(KA_CRYPTO_sk_value));
    EXPECT_NE(nullptr, crypto->slot(KA_CRYPTO_sk_pop_free));
    EXPECT_EQ(nullptr, crypto->slot(KA_CRYPTO_EVP_cleanup));
    crypto->seedSource = 1;  // poll the system's sources
    EXPECT_EQ(0, crypto->initializeOnce());
    EXPECT_EQ(0u, errors.size());
}

TEST_F(SSLMapperTest, UnusableRandFileIsReported)
{
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader = load(kaCryptoTables());
    ASSERT_NE(nullptr, loader);
    const std::unique_ptr<KaCryptoCallMapper> crypto = KaCryptoCallMapper::selectMapper(*loader);
    loader.reset();
    ASSERT_NE(nullptr, crypto.get());
    // A separate scope counts only the diagnostics from initialize. RANDFILE points into a
    // nonexistent folder, and it is unset right after so later tests do not see it.
    katest::ErrorScope inner;
    // RAND_file_name follows RANDFILE from the environment.
    setenv("RANDFILE", "/nonexistent/dir/seed", 1);
    crypto->seedFile = "randfile";
    // initialize returns 1 when the seed file cannot be used.
    EXPECT_EQ(1, crypto->initialize());
    unsetenv("RANDFILE");
    ASSERT_EQ(1u, inner.size());
    EXPECT_EQ(MSG_OPENSSL_SEED_FILE_UNUSABLE, inner.native(0));
}

TEST_F(SSLMapperTest, UnknownVersionHasNoMapper)
{
    // A default-constructed loader has no determined version, so each selectMapper returns null
    // and posts one diagnostic, two in all.
    KaOpenSSLCallMapperLoader loader;
    EXPECT_EQ(nullptr, KaSSLCallMapper::selectMapper(loader).get());
    EXPECT_EQ(nullptr, KaCryptoCallMapper::selectMapper(loader).get());
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(MSG_OPENSSL_VERSION_UNKNOWN, errors.native(0));
}

}  // namespace
