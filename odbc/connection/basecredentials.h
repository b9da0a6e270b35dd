// The credentials of a physical connection: the user id and the password,
// kept encrypted under letters drawn for the connection, and the rules that
// wipe them. Also the key letters and the scoped key the handle's own
// encrypted values use. Embedded in BaseConnection (odbc/connection/baseconn.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include <sql.h>

#include "foundation/kastatus.h"
#include "foundation/kastr.h"
#include "security/kamembuf.h"

class KaValueParserW;

// Random letters a connection or handle key is derived from.
constexpr size_t kBaseKeyLetters = 16;

// The UTF-16 units of a text the application gave with a length, or with
// SQL_NTS to have it measured (a null text measures as empty).
inline int64_t baseTextUnits(const uint16_t* text, int64_t length) noexcept
{
    return length != SQL_NTS ? length : static_cast<int64_t>(strLenOrZeroW(text));
}

// The DES key of 16 letters: each pair gives the low nibbles of one byte,
// whose top bit is flipped when the seven below hold an even number of ones.
void baseDeriveKey(const uint8_t letters[kBaseKeyLetters], uint8_t key[KA_MEMBUF_KEY_SIZE]) noexcept;
// New letters from the kernel's generator; a failure has its diagnostic.
KaStatus baseDrawKeyLetters(uint8_t letters[kBaseKeyLetters]) noexcept;

// The 8-byte credential key derived from a connection's letters, wiped when
// it goes out of scope.
class BaseScopedKey {
public:
    explicit BaseScopedKey(const uint8_t* letters) noexcept { baseDeriveKey(letters, key); }
    ~BaseScopedKey();
    BaseScopedKey(const BaseScopedKey&) = delete;
    BaseScopedKey& operator=(const BaseScopedKey&) = delete;
    const uint8_t* get() const noexcept { return key; }

private:
    uint8_t key[KA_MEMBUF_KEY_SIZE];
};

class BaseCredentials {
public:
    BaseCredentials() noexcept = default;
    // The holders wipe their texts; the letters are wiped here.
    ~BaseCredentials();
    BaseCredentials(const BaseCredentials&) = delete;
    BaseCredentials& operator=(const BaseCredentials&) = delete;

    // Kept encrypted under the connection key; length in units or SQL_NTS.
    // A failure has its diagnostic.
    KaStatus setUserId(const uint16_t* textW, int64_t length) noexcept;
    KaStatus setPassword(const uint16_t* textW, int64_t length) noexcept;
    // For tests: the same for null-terminated text.
    KaStatus setUserIdCStrForTest(const uint16_t* textW) noexcept;
    KaStatus setPasswordCStrForTest(const uint16_t* textW) noexcept;
    // Decrypts into the caller's holder (plain state).
    KaStatus getUserId(KaMemoryBuffer& outHolder) noexcept;
    KaStatus getPassword(KaMemoryBuffer& outHolder) noexcept;
    // New connection letters, drawn at each connect; the credentials stored
    // under the old ones are re-encrypted; a failure has its diagnostic.
    KaStatus drawConnectionKey() noexcept;
    // Wipes both texts (at a disconnect, or before they are read again); the
    // letters stay.
    void clear() noexcept;

    // One of the two credentials, for the option reading that fills either.
    enum Which { UserId, Password };
    // A NUL-terminated text found for the credential, kept encrypted (a
    // failure when memory ran out); forget: none was found.
    KaStatus store(Which which, const uint16_t* textW) noexcept;
    void forget(Which which) noexcept { holder(which).clear(); }
    // The credential as the parser holds it (still encrypted) under either
    // keyword; *found says whether it held one.
    KaStatus readFromParser(Which which, KaValueParserW& parser, const uint16_t* shortKey, const uint16_t* longKey,
                            int* found) noexcept;
    // Where the connect read it: from a profile, the data source or the
    // driver's section rather than the connection string. Only the user
    // id's source is kept; nothing asks the password's.
    void noteSource(Which which, bool fromFile) noexcept
    {
        if (which == UserId)
            userIdFromFile = fromFile;
    }
    // Copies of both encrypted texts, and the texts put back from them
    // (across a reconnect to the next server).
    KaStatus saveTo(KaMemoryBuffer& user, KaMemoryBuffer& pass) const noexcept;
    KaStatus restoreFrom(const KaMemoryBuffer& user, const KaMemoryBuffer& pass) noexcept;

    // The encrypted texts, the letters their key is derived from, and where
    // the connect read them.
    const KaMemoryBuffer& encrypted(Which which) const noexcept { return which == UserId ? userId : password; }
    const KaMemoryBuffer& encryptedUserId() const noexcept { return userId; }
    const KaMemoryBuffer& encryptedPassword() const noexcept { return password; }
    bool has(Which which) const noexcept { return encrypted(which).length != 0; }
    const uint8_t* keyLetters() const noexcept { return connectionKey; }
    // For tests: the user id came from a file.
    bool userIdReadFromFileForTest() const noexcept { return userIdFromFile; }

private:
    KaMemoryBuffer& holder(Which which) noexcept { return which == UserId ? userId : password; }

    KaMemoryBuffer userId;
    KaMemoryBuffer password;
    uint8_t connectionKey[kBaseKeyLetters] = {};
    bool userIdFromFile = false;

    // Re-encrypts one holder from the old key to the new one.
    static KaStatus rekey(KaMemoryBuffer& holder, const uint8_t* oldKey, const uint8_t* newKey) noexcept;
};
