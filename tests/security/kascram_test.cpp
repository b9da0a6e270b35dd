// SCRAM proofs against the published SCRAM-SHA-256 example exchange, through
// the crypto library the build makes.
#include "security/kascram.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/errorscope.h"
#include "support/freewatch.h"
#include "support/hexbytes.h"
#include "support/platformtest.h"

namespace {

using Bytes = std::vector<uint8_t>;

using katest::hex;
using katest::toHex;

// Path of the TLS library the build makes; each client here is given it explicitly.
std::string tlsLibrary()
{
    return katest::buildDir() + "/lib/libVYtls28.so";
}

// The example exchange: user "user", password "pencil", 4096 iterations.
const char kClientFirstBare[] = "n=user,r=rOprNGfwEbeRWgbNEkqO";
const char kServerFirst[] = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The client-final message without its proof. Together with the two messages above, it forms the
// text the proof and the signature are computed over.
const char kClientFinal[] = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
const char kSaltHex[] = "5b6d99689d12358eeca04b141236fa81";
// The expected outputs below are hex of 32-byte values, compared through toHex.
const char kSaltedPassword[] = "c4ae41d73508970da76de86f68c35f6c7cfa96a4bba7bca2fffd4071de9af32a";
const char kClientProof[] = "747cdb65aa56224e2352137e52d7bdcad6a0f738df30782caa69a2cfb0277554";
const char kServerSignature[] = "eabae24d1062db75a9451ff0b6ea7e98c8546549ff741e672d3251b2397de46e";

// Each test opens the catalogue and collects diagnostics in errors. fill brings a client to the
// point where a proof can be computed.
class ScramTest : public ::testing::Test {
protected:
    katest::ErrorScope errors;

    void SetUp() override { ASSERT_EQ(0, katest::openCatalogue()); }
    void TearDown() override { katest::closeCatalogue(); }

    // Sets the password, then the three messages, then the salt with 4096 iterations. A failed
    // ASSERT here returns from fill only, so the calling test goes on to later checks.
    void fill(KaScramClient& c)
    {
        // A nonzero initStatus means construction did not succeed, and nothing after it would be
        // meaningful.
        ASSERT_EQ(0, c.initStatus);
        ASSERT_EQ(0, c.setPassword("pencil"));
        ASSERT_EQ(0, c.setMessages(kClientFirstBare, kServerFirst, kClientFinal));
        Bytes salt = hex(kSaltHex);
        ASSERT_EQ(0, c.setSalt(salt.data(), salt.size(), 4096));
    }
};

TEST_F(ScramTest, Sha256ExampleGivesThePublishedProofAndAcceptsTheSignature)
{
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    fill(c);
    EXPECT_STREQ("user", c.state->userName.get());
    uint8_t proof[KA_SCRAM_KEY] = {};
    // A return of 0 is success. The proof and the salted password kept in the state are both
    // checked against the expected values.
    ASSERT_EQ(0, c.clientProof(c.state.get(), KA_SCRAM_SHA256, proof));
    EXPECT_EQ(kClientProof, toHex(proof, sizeof proof));
    EXPECT_EQ(kSaltedPassword, toHex(c.state->saltedPassword, KA_SCRAM_KEY));

    Bytes signature = hex(kServerSignature);
    ASSERT_EQ(0, c.setServerSignature(signature.data()));
    // verifyServerSignature returns 1 on a match and 0 otherwise.
    EXPECT_EQ(1, c.verifyServerSignature(c.state.get(), KA_SCRAM_SHA256));
    // Any byte changed, first, middle or last, is refused.
    for (size_t at : {size_t(0), size_t(15), size_t(31)}) {
        // The loop flips the low bit of byte 0, 15 or 31 of the 32 in turn; each altered signature
        // must give 0.
        Bytes wrong = signature;
        wrong[at] ^= 0x01;
        ASSERT_EQ(0, c.setServerSignature(wrong.data()));
        EXPECT_EQ(0, c.verifyServerSignature(c.state.get(), KA_SCRAM_SHA256)) << at;
    }
}

// No proof has been computed, so the correct signature still yields 0.
TEST_F(ScramTest, SignatureBeforeAnyProofIsRefused)
{
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    fill(c);
    Bytes signature = hex(kServerSignature);
    ASSERT_EQ(0, c.setServerSignature(signature.data()));
    EXPECT_EQ(0, c.verifyServerSignature(c.state.get(), KA_SCRAM_SHA256));
}

// The buffer is 8 bytes longer than a key and filled with 0xCC. Every selector other than SHA-256,
// including 4 and 0, must return 1 and leave every byte, even past the key length, untouched.
TEST_F(ScramTest, DigestsThatDoNotFitTheKeysAreRefused)
{
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    fill(c);
    for (int32_t selector : {KA_SCRAM_MD5, KA_SCRAM_SHA1, KA_SCRAM_SHA512, int32_t(4), int32_t(0)}) {
        uint8_t proof[KA_SCRAM_KEY + 8];
        std::fill(std::begin(proof), std::end(proof), uint8_t(0xCC));
        EXPECT_EQ(1, c.clientProof(c.state.get(), selector, proof)) << selector;
        for (uint8_t b : proof)
            ASSERT_EQ(0xCC, b);
        EXPECT_EQ(0, c.verifyServerSignature(c.state.get(), selector));
    }
}

// clientProof signals refusal with 1, the opposite of verifyServerSignature, where 1 means a
// match. Here it refuses with no password, then with no messages, then with a null state.
TEST_F(ScramTest, IncompleteStateIsRefused)
{
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    uint8_t proof[KA_SCRAM_KEY];
    EXPECT_EQ(1, c.clientProof(c.state.get(), KA_SCRAM_SHA256, proof));  // no password
    ASSERT_EQ(0, c.setPassword("pencil"));
    EXPECT_EQ(1, c.clientProof(c.state.get(), KA_SCRAM_SHA256, proof));  // no messages
    EXPECT_EQ(1, c.clientProof(nullptr, KA_SCRAM_SHA256, proof));
}

TEST_F(ScramTest, IterationCountsOfZeroAndOneGiveTheFirstBlock)
{
    // Hi with one iteration is HMAC(password, salt || 00000001).
    KaScramClient one("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    KaScramClient zero("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    fill(one);
    fill(zero);
    Bytes salt = hex(kSaltHex);
    ASSERT_EQ(0, one.setSalt(salt.data(), salt.size(), 1));
    ASSERT_EQ(0, zero.setSalt(salt.data(), salt.size(), 0));
    uint8_t a[KA_SCRAM_KEY], b[KA_SCRAM_KEY];
    ASSERT_EQ(0, one.clientProof(one.state.get(), KA_SCRAM_SHA256, a));
    ASSERT_EQ(0, zero.clientProof(zero.state.get(), KA_SCRAM_SHA256, b));
    EXPECT_EQ(toHex(one.state->saltedPassword, KA_SCRAM_KEY), toHex(zero.state->saltedPassword, KA_SCRAM_KEY));
    EXPECT_NE(kSaltedPassword, toHex(one.state->saltedPassword, KA_SCRAM_KEY));
}

// SCRAM hashes its client key with a context the mapper allocates: a
// context given back part-way through holds the key's bytes in its block
// buffer, so it must be wiped before its memory goes back.
TEST_F(ScramTest, HashContextsAreWipedBeforeTheyGoBack)
{
    // The check reads freed memory, which only AddressSanitizer keeps visible.
    if (!katest::SecretWatch::available())
        GTEST_SKIP() << "freed blocks can be seen only under AddressSanitizer";
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    KaCipherCallMapper* m = c.mapper();
    ASSERT_NE(nullptr, m);
    // Member-function pointers let one loop drive the SHA-256 and SHA-512 contexts through the
    // same make, init, update and give sequence.
    struct Digest {
        const char* name;
        void* (KaCipherCallMapper::*make)() noexcept;
        int (KaCipherCallMapper::*init)(void*) noexcept;
        int (KaCipherCallMapper::*update)(void*, const void*, size_t) noexcept;
        void (KaCipherCallMapper::*give)(void*) noexcept;
    };
    const Digest digests[] = {
        {"SHA-256", &KaCipherCallMapper::newSha256Context, &KaCipherCallMapper::SHA256_Init,
         &KaCipherCallMapper::SHA256_Update, &KaCipherCallMapper::freeSha256Context},
        {"SHA-512", &KaCipherCallMapper::newSha512Context, &KaCipherCallMapper::SHA512_Init,
         &KaCipherCallMapper::SHA512_Update, &KaCipherCallMapper::freeSha512Context},
    };
    // The literal has 32 characters; sizeof minus 1 feeds exactly those 32 bytes, without the
    // terminator.
    static const char kClientKey[] = "a client key of thirty-two bytes";
    for (const Digest& d : digests) {
        void* context = (m->*d.make)();
        ASSERT_NE(nullptr, context) << d.name;
        ASSERT_EQ(1, (m->*d.init)(context)) << d.name;
        ASSERT_EQ(1, (m->*d.update)(context, kClientKey, sizeof kClientKey - 1)) << d.name;
        // The watch is made after the key's bytes are in the context and before the context is
        // given back, so it sees the free.
        katest::SecretWatch watch(kClientKey);
        (m->*d.give)(context);
        // At least one watched free must occur, and no freed block may still hold the key's bytes.
        EXPECT_GT(watch.frees(), 0) << d.name;
        EXPECT_EQ(0, watch.leaks()) << d.name;
    }
}

TEST_F(ScramTest, NoncesAreRandom)
{
    KaScramClient c("user", KA_OPENSSL_DEFAULT_VERSIONS, tlsLibrary().c_str());
    uint8_t a[KA_SCRAM_NONCE] = {}, b[KA_SCRAM_NONCE] = {};
    // makeNonce returns 1 on success. Two equal nonces from a random source are what this check
    // rejects.
    EXPECT_EQ(1, c.makeNonce(a));
    EXPECT_EQ(1, c.makeNonce(b));
    EXPECT_NE(toHex(a, sizeof a), toHex(b, sizeof b));
}

}  // namespace
