// The connection handle the application holds (BaseStubConnection): its
// physical connections, its diagnostics, the attributes set before a
// connection existed, the encrypted connection string of the reconnect, and
// the locks of its calls. Included by the exports, the pools, the reconnect
// and the code that posts to a handle's list; the physical connection is in
// odbc/connection/baseconn.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kaarray.h"
#include "foundation/kalist.h"
#include "foundation/kalock.h"
#include "foundation/kastringw.h"
#include "foundation/ramptr.h"
#include "odbc/core/baseerr.h"
#include "security/kamembuf.h"

class BaseConnection;
class BaseEnv;
class BaseStatement;

// A connection attribute set on a handle before a physical connection
// existed, applied to every physical connection of the handle.
class BaseBufferedAttr : public KaObject {
public:
    BaseBufferedAttr(int32_t attribute, intptr_t value, int32_t length, RamPtr<uint16_t> text) noexcept;

    int32_t attribute;
    intptr_t value;  // the value, or a pointer to the owned copy
    int32_t length;
    RamPtr<uint16_t> text;  // the copy value points at, when it owns one
};

class BaseStubConnection : public KaNode {
public:
    explicit BaseStubConnection(BaseEnv* env) noexcept;
    ~BaseStubConnection() override;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Entry and exit of calls that run on the handle alone (the export's
    // baseRunApi); the entry cannot fail.
    KaStatus enterApi(uint16_t apiId) noexcept;
    [[nodiscard]] int16_t leaveApi(int16_t rc) noexcept;

    // Attach a new physical connection and make it current; 0.
    int16_t setCurrentConnection(BaseConnection* connection) noexcept;
    void addConnection(BaseConnection* connection) noexcept;
    void removeConnection(BaseConnection* connection) noexcept;
    // The handle owns the connections it links: this one leaves the list
    // and is freed.
    void discardConnection(BaseConnection* connection) noexcept;
    // SQLSetConnectAttr while there is no physical connection, inside the
    // handle's frame that the export opens.
    [[nodiscard]] int16_t setBufferedAttr(int32_t attribute, void* value, int32_t length) noexcept;
    // For tests: the buffered value of an attribute, or null.
    BaseBufferedAttr* findBufferedAttrForTest(int32_t attribute) const noexcept;
    // Applies the buffered attributes the connection allows in its state;
    // one it refuses is dropped with a warning, the others stay for later
    // connections.
    void applyBufferedAttrs(BaseConnection* connection) noexcept;
    // Replaces the buffered attribute of the same number; a failure deletes
    // the attribute and posts out of memory.
    KaStatus putBufferedAttr(BaseBufferedAttr* attr) noexcept;

    // Attribute 1069 kept encrypted under the handle key.
    KaStatus setEncryptedAttr(const uint16_t* textW, int64_t length) noexcept;
    // The connection string of the last connect, kept encrypted for the
    // reconnect under newly drawn handle letters; length in units or SQL_NTS.
    // A failure has its diagnostic.
    KaStatus storeConnectString(const uint16_t* textW) noexcept;
    KaStatus storeConnectString(const uint16_t* textW, int64_t length) noexcept;
    KaStatus storeConnectString(const KaStringW& text) noexcept;
    // Decrypts a holder kept under the handle key into outHolder.
    KaStatus decryptHandleValue(const KaMemoryBuffer& holder, KaMemoryBuffer& outHolder) noexcept;

    // After a link failure: a new physical connection, connected with the
    // stored string, with the recorded settings replayed.
    KaStatus reconnect() noexcept;
    KaStatus reconnectNew(BaseConnection** out) noexcept;

    // Switches the handle's locking off for good (the application said it
    // uses no threads). Called inside a connection call; the locks stay
    // alive, so the running call's exit step and any thread already waiting
    // release what they took, and later calls take none.
    void switchLockingOff() noexcept;
    bool lockingOff() const noexcept { return __atomic_load_n(&lockingSwitchedOff, __ATOMIC_ACQUIRE) != 0; }

    // The owner mark: set by the thread that reconnects or replays, so that
    // its nested connection calls do not wait for apiLock.
    void markOwner() noexcept;
    void clearOwner() noexcept;
    bool ownedByCaller() const noexcept;

    uint64_t magic;
    uint8_t handleKey[16];
    BaseEnv* env;
    BaseConnection* current;
    // The current connection, read by a thread that holds none of the
    // handle's locks yet: a reconnect replaces it under the call lock.
    BaseConnection* currentUnlocked() const noexcept { return __atomic_load_n(&current, __ATOMIC_ACQUIRE); }
    KaList connections;
    BaseErrorList diagnostics;
    uint64_t ansiApp;
    // The value of the encrypted attribute (kBaseAttrEncrypted), kept under
    // the handle key.
    KaMemoryBuffer encryptedAttrValue;
    KaArray bufferedAttrs;  // BaseBufferedAttr, owned
    uint64_t nextServerIndex;
    uint16_t standbyReady;
    uint16_t reconnecting;
    KaCriticalSection apiLock;
    uint32_t ownerThreadSet;
    KaCriticalSection reconnectLock;
    BaseStatement* failoverStatement;
    uint32_t failoverDisabled;
    KaMemoryBuffer connectString;

private:
    // Pre-connect and post-connect replay of the old connection's events.
    KaStatus replayBeforeConnect(BaseConnection* target, BaseConnection* old) noexcept;
    KaStatus replayAfterConnect(BaseConnection* target, BaseConnection* old) noexcept;
    void postReconnectFailure(BaseConnection* old) noexcept;

    // The thread that set the owner mark.
    uint64_t ownerThread;
    // Read by every entering thread while one thread may set it.
    int32_t lockingSwitchedOff;
};

constexpr uint64_t kBaseStubMagic = 0xdd1e1c74776e6172ULL;

// Growth step of a handle's buffered attributes.
constexpr size_t kBaseBufferedAttrGrowth = 16;
