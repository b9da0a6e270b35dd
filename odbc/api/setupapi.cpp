// Data-source setup through the setup library, the data-source writer, and
// the connect dialog through the dialog library.
#include "odbc/api/setupapi.h"

#include <dlfcn.h>
#include <sql.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/errpost.h"
#include "foundation/kaerror.h"
#include "foundation/kalock.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"
#include "kadrivername.h"
#include "kamessages.h"
#include "odbc/connection/baseenv.h"
#include "platform/bos.h"
#include "platform/boscatalog.h"
#include "platform/boslib.h"
#include "platform/callmapper.h"

namespace {

// --- The installer library, bound at run time --------------------------------
// Looked up rather than linked: a driver manager without it must still load
// the driver.

enum : uint32_t {
    // Each value is the slot of one symbol in kInstallerTable and the index installerEntry looks
    // up; INST_COUNT stays last so it equals the number of symbols.
    INST_POST_ERROR,
    INST_WRITE_FILE_DSN,
    INST_REMOVE_DSN,
    INST_WRITE_PROFILE,
    INST_GET_PROFILE,
    INST_COUNT
};
// The second field of each entry must match the enum value of the same name, because
// installerEntry fetches entry points by that index.
const CallMapperSymbol kInstallerSymbols[] = {
    {"SQLPostInstallerError", INST_POST_ERROR, 0},       {"SQLWriteFileDSN", INST_WRITE_FILE_DSN, 0},
    {"SQLRemoveDSNFromIni", INST_REMOVE_DSN, 0},         {"SQLWritePrivateProfileString", INST_WRITE_PROFILE, 0},
    {"SQLGetPrivateProfileString", INST_GET_PROFILE, 0},
};
const CallMapperTable kInstallerTable = {kInstallerSymbols, INST_COUNT, 0};
constexpr char kInstallerLibrary[] = "libodbcinst.so.2";

constexpr char kOdbcIni[] = "odbc.ini";
constexpr char kOdbcInstIni[] = "odbcinst.ini";
constexpr char kFileDsnSection[] = "ODBC";
constexpr char kDataSourcesSection[] = "ODBC Data Sources";
constexpr char kBackendEntry[] = "invokeBackend";
constexpr char kDialogLibrary[] = "libVYmbackw.so";
constexpr char kDialogEntry[] = "hive_connect_dialog_back";
// Followed by the catalogue's name and the folder it was looked for under.
constexpr char kCatalogueMissing[] =
    "Failed to load driver's message file: no message catalogue %s.mo was found under %s/locale.";
// Posted through postInstallerError, whose range check applies to this code as to any other.
constexpr DWORD kCatalogueMissingCode = 100;

// The pooling settings of the driver's section handed to the setup library,
// in this order.
const char* const kPoolingKeys[] = {
    "Pooling",
    "ConnectionReset",
    "MaxPoolSize",
    "MinPoolSize",
    "MaxNumConnPools",
    "LoadBalanceTimeout",
    "MaintenaceThreadTimePeriod",
};

// Guards the process-wide handles below; each library is loaded and
// resolved once and kept.
KaCriticalSection setupLock(0, kKaLockPlain);
// Created by installerBinding on its first success and never deleted.
UtlLibCallMapper* installer = nullptr;
void* setupLibrary = nullptr;
// Cached once the setup library's entry is found; read under setupLock, called outside it.
SetupBackendFn setupBackend = nullptr;
void* dialogLibrary = nullptr;
// Stays null while the dialog library or its entry cannot be had, so every later call tries the
// lookup again.
ConnectDialogFn dialogEntry = nullptr;
// The use count handed to OpenStrings and CloseStrings; each setup call opens and closes it once.
int32_t setupCatalogueUsers = 0;

// Returns the shared binding, making it on first use under setupLock; null when the library cannot
// be attached.
UtlLibCallMapper* installerBinding() noexcept
{
    KaLockGuard guard(setupLock);
    if (installer == nullptr) {
        // When attach fails, the unique_ptr deletes the binder and installer stays null, so a
        // later call retries from scratch.
        std::unique_ptr<UtlLibCallMapper> binder(new UtlLibCallMapper(kInstallerLibrary, &kInstallerTable));
        if (binder == nullptr || binder->attach() != 0)
            return nullptr;
        // Kept for the life of the process, as the library it binds.
        installer = binder.release();
    }
    return installer;
}

template <typename Fn>
Fn installerEntry(uint32_t index) noexcept
{
    UtlLibCallMapper* binder = installerBinding();
    // A null from here means the installer is not bound; every caller checks each entry point for
    // null before calling it.
    return binder != nullptr ? reinterpret_cast<Fn>(binder->entryPoint(index)) : nullptr;
}

// Does nothing when the installer is not bound, so in that case diagnostics are dropped silently.
void postInstallerError(DWORD code, const char* text) noexcept
{
    auto post = installerEntry<decltype(&SQLPostInstallerError)>(INST_POST_ERROR);
    if (post == nullptr)
        return;
    // The installer keeps only its own error codes.
    if (code < ODBC_ERROR_GENERAL_ERR || code > ODBC_ERROR_OUTPUT_STRING_TRUNCATED)
        code = ODBC_ERROR_REQUEST_FAILED;
    post(code, text);
}

// The default "" makes a missing key read as an empty string, which callers take to mean "not
// set".
int32_t readInstallerProfile(const char* section, const char* key, char* out, int32_t size, const char* file) noexcept
{
    // Cleared first so out is empty even when the installer cannot be bound and nothing is read.
    out[0] = 0;
    auto get = installerEntry<decltype(&SQLGetPrivateProfileString)>(INST_GET_PROFILE);
    return get != nullptr ? get(section, key, "", out, size, file) : 0;
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1; with size 4,
// "abcdef" becomes "abc", and a null text becomes "".
void copyBounded(char* out, size_t size, const char* text) noexcept
{
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n >= size)
        n = size - 1;
    if (n > 0)
        memcpy(out, text, n);
    out[n] = 0;
}

// The catalogue text of number with "%s1" and "%s2" filled, for messages
// that go to standard error rather than to a diagnostics list.
void catalogueText(char* out, size_t size, uint16_t number, const char* s1, const char* s2) noexcept
{
    char format[KA_MESSAGE_TEXT_SIZE];
    errLoadMessage(format, sizeof format, number);
    size_t n = 0;
    out[0] = 0;
    // Stops one byte short of size so the terminator always fits; longer results are cut.
    for (const char* p = format; *p != 0 && n + 1 < size;) {
        const char* arg = nullptr;
        // A null argument leaves arg null, so its "%s1" or "%s2" is copied literally. For example,
        // loadDialog passes a null s2 for the missing entry message.
        if (p[0] == '%' && p[1] == 's' && (p[2] == '1' || p[2] == '2'))
            arg = p[2] == '1' ? s1 : s2;
        if (arg != nullptr) {
            for (const char* a = arg; *a != 0 && n + 1 < size; ++a)
                out[n++] = *a;
            p += 3;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = 0;
}

bool catalogueOpen() noexcept
{
    // The file itself: without it the texts still come from the library.
    return bosCatalogueFileOpen();
}

// Allocates with ramAlloc so setupFreeAttributes can return the node. Each text is cut to its
// field minus one byte: a 600-byte key keeps 511 bytes.
SetupAttribute* newAttribute(const char* key, size_t keyLength, const char* value, size_t valueLength) noexcept
{
    auto* node = static_cast<SetupAttribute*>(ramAlloc(sizeof(SetupAttribute)));
    if (node == nullptr)
        return nullptr;
    if (keyLength >= SETUP_KEY_SIZE)
        keyLength = SETUP_KEY_SIZE - 1;
    if (valueLength >= SETUP_VALUE_SIZE)
        valueLength = SETUP_VALUE_SIZE - 1;
    memcpy(node->key, key, keyLength);
    node->key[keyLength] = 0;
    memcpy(node->value, value, valueLength);
    node->value[valueLength] = 0;
    node->next = nullptr;
    return node;
}

// Loads the dialog library once; false (after reporting on standard error
// when report is set) when it cannot be had.
bool loadDialog(bool report) noexcept
{
    // Both callers hold setupLock. If the library loaded but its entry was missing, the library
    // stays loaded and only the lookup is repeated.
    if (dialogEntry != nullptr)
        return true;
    if (dialogLibrary == nullptr) {
        dialogLibrary = LoadLibrary(kDialogLibrary, 0, RTLD_NOW);
        if (dialogLibrary == nullptr) {
            if (report) {
                char loader[KA_MESSAGE_TEXT_SIZE];
                bosLoaderError(loader, sizeof loader);
                char text[KA_MESSAGE_TEXT_SIZE];
                // The loader's own text fills "%s2"; when it has none, "not found" is used
                // instead.
                catalogueText(text, sizeof text, MSG_SETUP_LIBRARY_LOAD_FAILED, kDialogLibrary,
                              loader[0] != 0 ? loader : "not found");
                fprintf(stderr, "%s\n", text);
            }
            return false;
        }
    }
    dialogEntry = reinterpret_cast<ConnectDialogFn>(bosGetProcAddress(dialogLibrary, kDialogEntry));
    if (dialogEntry == nullptr) {
        if (report) {
            char text[KA_MESSAGE_TEXT_SIZE];
            catalogueText(text, sizeof text, MSG_SETUP_ENTRY_MISSING, kDialogEntry, nullptr);
            fprintf(stderr, "%s\n", text);
        }
        return false;
    }
    return true;
}

// The setup library's answer, an int of its C entry point, as a status: 0 is
// success; a failure is the library's own, reported by it to the installer.
KaStatus backendStatus(int answer) noexcept
{
    // Any nonzero answer is a failure; the setup library has already reported it.
    return KaStatus::failureIf(answer != 0);
}

}  // namespace

RamPtr<SetupRequest> setupNewRequest(const char* driver, WORD request, int isFileDsn, const char* fileDsn) noexcept
{
    RamPtr<SetupRequest> record = ramMake<SetupRequest>(1);
    if (record == nullptr)
        return record;
    // Zeroing leaves oldDsn and newDsn empty and every text terminated before the copies.
    memset(record.get(), 0, sizeof *record);
    copyBounded(record->driverDescription, sizeof record->driverDescription, driver);
    record->request = request;
    record->isFileDsn = isFileDsn ? 1 : 0;
    if (isFileDsn)
        copyBounded(record->fileDsn, sizeof record->fileDsn, fileDsn);
    // Without a description there is no section to read, so driverPath stays empty.
    if (record->driverDescription[0] != 0)
        readInstallerProfile(record->driverDescription, "Driver", record->driverPath,
                             int32_t(sizeof record->driverPath), kOdbcInstIni);
    return record;
}

KaStatus setupParseAttributes(const char* attributes, SetupAttribute** list) noexcept
{
    *list = nullptr;
    if (attributes == nullptr)
        return KaStatus::success();
    SetupAttributeOwner parsed;
    // Each pair ends at its NUL and the scan moves past it, so an empty pair (the double NUL) ends
    // the loop. For example, "DSN=a\0UID=b\0\0" gives two nodes.
    for (const char* p = attributes; *p != 0; p += strlen(p) + 1) {
        const char* equals = strchr(p, '=');
        if (equals == nullptr)
            break;
        // The key ends at the first "=", and the value is everything after it: "A=b=c" gives key
        // "A" and value "b=c".
        SetupAttribute* node = newAttribute(p, size_t(equals - p), equals + 1, strlen(equals + 1));
        // Returning here lets parsed free the nodes built so far, and *list stays null.
        if (node == nullptr)
            return KaStatus::failure();
        setupAppendAttribute(&parsed.head, node);
    }
    *list = std::exchange(parsed.head, nullptr);
    return KaStatus::success();
}

const char* setupFindAttribute(const SetupAttribute* list, const char* key) noexcept
{
    // The first node whose key matches exactly, with case counted, wins; later duplicates are
    // never returned.
    for (; list != nullptr; list = list->next)
        if (strcmp(list->key, key) == 0)
            return list->value;
    return nullptr;
}

void setupAppendAttribute(SetupAttribute** list, SetupAttribute* node) noexcept
{
    // The node is cut from any chain it was in, so only this node is appended. Each append walks
    // the whole list.
    node->next = nullptr;
    SetupAttribute** tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
}

// The list is a plain C chain because the setup library walks it; this is
// the one place its nodes go back.
void setupFreeAttributes(SetupAttribute* list) noexcept
{
    while (list != nullptr) {
        SetupAttribute* next = list->next;
        ramFree(list);
        list = next;
    }
}

KaStatus setupInvokeBackend(HWND window, SetupRequest* request, SetupAttribute** attributes,
                            const char* driverBaseName) noexcept
{
    SetupBackendFn backend = nullptr;
    {
        KaLockGuard guard(setupLock);
        if (setupLibrary == nullptr) {
            char name[BOS_PATH_SIZE];
            size_t n = strlen(driverBaseName);
            // The library name drops a trailing "s" and adds "r": "abcs" and "abc" both become
            // "abcr".
            if (n > 0 && driverBaseName[n - 1] == 's')
                --n;
            // The check needs room for the n kept bytes, the "r" and the terminator.
            if (n + 2 > sizeof name)
                return KaStatus::failure();
            memcpy(name, driverBaseName, n);
            name[n] = 'r';
            name[n + 1] = 0;
            // The mark is taken before loading, so only diagnostics posted by this load are
            // counted.
            const KaDiagMark mark;
            setupLibrary = LoadLibrary(name, 0, 0);
            if (setupLibrary == nullptr) {
                // A library not found at all leaves no trace of its own.
                if (mark.posted() == 0)
                    errPost(MSG_SETUP_LIBRARY_LOAD_FAILED)->addParamText(name)->addParamText("not found");
                return KaStatus::failure();
            }
        }
        if (setupBackend == nullptr) {
            setupBackend = reinterpret_cast<SetupBackendFn>(bosGetProcAddress(setupLibrary, kBackendEntry));
            if (setupBackend == nullptr) {
                KaError* rec = errPost(MSG_SETUP_ENTRY_MISSING)->addParamText(kBackendEntry);
                // userData becomes the code loadSetupLibrary hands to the installer for this
                // record.
                if (!rec->isStatic())
                    rec->userData = MSG_SETUP_ENTRY_MISSING;
                return KaStatus::failure();
            }
        }
        // The pointer is copied out so the backend runs after the guard is gone. setupLock is not
        // held while the setup library works, for example while it calls setupWriteDsn, whose
        // installer lookups take the same lock.
        backend = setupBackend;
    }
    const char* section = request->driverDescription;
    // Settings found in the driver's odbcinst.ini section are appended after the caller's pairs,
    // in kPoolingKeys order; empty or missing values are skipped.
    for (const char* key : kPoolingKeys) {
        char value[SETUP_POOL_VALUE_SIZE];
        readInstallerProfile(section, key, value, int32_t(sizeof value), kOdbcInstIni);
        if (value[0] == 0)
            continue;
        SetupAttribute* node = newAttribute(key, strlen(key), value, strlen(value));
        if (node == nullptr)
            return KaStatus::failure();
        setupAppendAttribute(attributes, node);
    }
    // The backend gets the head as it stands after the appends; this is null when there were no
    // pairs and no pooling settings.
    return backendStatus(backend(window, request, *attributes));
}

int loadSetupLibrary(HWND window, WORD request, const char* driver, const char* attributes, int isFileDsn,
                     const char* fileDsn) noexcept
{
    // For the whole call, diagnostics posted through errPost are collected here instead of going
    // elsewhere; they reach the installer at the end.
    KaErrorList collected;
    KaErrorListScope scope(&collected);
    bosInitInstallDir(nullptr);
    char base[BOS_PATH_SIZE];
    if (!baseDriverBaseName(base, sizeof base))
        copyBounded(base, sizeof base, KA_DRIVER_BASE_NAME);
    // Opened before anything can post, so catalogue texts are available to the diagnostics below.
    OpenStrings(base, nullptr, nullptr, &setupCatalogueUsers);
    int result = 0;
    if (!catalogueOpen()) {
        char folder[BOS_PATH_SIZE];
        bosGetInstallDir(folder, sizeof folder);
        // Sized for the format plus two path-sized arguments, so snprintf does not cut base or
        // folder.
        char text[2 * BOS_PATH_SIZE + sizeof kCatalogueMissing];
        snprintf(text, sizeof text, kCatalogueMissing, base, folder);
        postInstallerError(kCatalogueMissingCode, text);
    } else {
        RamPtr<SetupRequest> record(setupNewRequest(driver, request, isFileDsn, fileDsn));
        SetupAttributeOwner list;
        // These steps short-circuit in order: no record, no parsing; a parse failure skips the
        // backend. result is 1 only if all three succeed.
        if (record != nullptr && setupParseAttributes(attributes, &list.head).ok() &&
            setupInvokeBackend(window, record.get(), &list.head, base).ok())
            result = 1;
    }
    // Released on every path: the reference is the setup call's alone.
    CloseStrings(nullptr, &setupCatalogueUsers);
    // Each collected record is forwarded in order, with its userData as the installer code, after
    // the counts are closed.
    for (size_t i = 0; i < collected.recordCount(); ++i) {
        KaError* rec = collected.recordAt(i);
        postInstallerError(DWORD(rec->userData), rec->messageA());
    }
    return result;
}

int setupWriteDsn(const SetupAttribute* attributes, const SetupRequest* request) noexcept
{
    // A request that neither adds nor configures succeeds without writing anything.
    if (request == nullptr || (request->request != ODBC_ADD_DSN && request->request != ODBC_CONFIG_DSN))
        return 1;
    auto writeFile = installerEntry<decltype(&SQLWriteFileDSN)>(INST_WRITE_FILE_DSN);
    auto remove = installerEntry<decltype(&SQLRemoveDSNFromIni)>(INST_REMOVE_DSN);
    auto write = installerEntry<decltype(&SQLWritePrivateProfileString)>(INST_WRITE_PROFILE);
    if (writeFile == nullptr || remove == nullptr || write == nullptr)
        return 0;
    const char* dsn = request->newDsn;
    BOOL ok;
    if (request->isFileDsn) {
        // Called with a null key and value, the installer drops the file's section, so the file
        // keeps only what is written after it.
        writeFile(request->fileDsn, kFileDsnSection, nullptr, nullptr);
        ok = writeFile(request->fileDsn, kFileDsnSection, "Driver", request->driverDescription);
    } else {
        // A data source without a name cannot be written.
        if (dsn[0] == 0)
            return 0;
        // The DSN is removed before it is rewritten, so keys from an earlier setting do not
        // remain. When the name changed, the entry under the old name is removed too.
        remove(dsn);
        if (request->oldDsn[0] != 0 && strcmp(request->oldDsn, dsn) != 0)
            remove(request->oldDsn);
        // Two entries are written: the data source listed under "ODBC Data Sources" with its
        // description, and a "Driver" key holding the driver path in the DSN's own section.
        ok = write(kDataSourcesSection, dsn, request->driverDescription, kOdbcIni) &&
             write(dsn, "Driver", request->driverPath, kOdbcIni);
    }
    if (!ok)
        return 0;
    for (const SetupAttribute* a = attributes; a != nullptr; a = a->next) {
        // The name is skipped because it is already the section, or for a file DSN it is not kept
        // as a key.
        if (strcmp(a->key, "DSN") == 0)
            continue;
        ok = request->isFileDsn ? writeFile(request->fileDsn, kFileDsnSection, a->key, a->value)
                                : write(dsn, a->key, a->value, kOdbcIni);
        if (!ok)
            return 0;
    }
    return ok ? 1 : 0;
}

bool connectDialogAvailable() noexcept
{
    KaLockGuard guard(setupLock);
    // Probing stays silent; report is off so nothing reaches standard error.
    return loadDialog(false);
}

int runConnectDialog(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7) noexcept
{
    ConnectDialogFn entry = nullptr;
    {
        KaLockGuard guard(setupLock);
        if (!loadDialog(true))
            return -1;
        entry = dialogEntry;
    }
    // The dialog runs outside setupLock. Any nonzero answer becomes -1.
    return entry(a1, a2, a3, a4, a5, a6, a7) == 0 ? 0 : -1;
}

extern "C" {

__attribute__((visibility("default"))) BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes)
{
    // One of the two C entry points the installer calls. Both go to loadSetupLibrary and differ
    // only in the file-DSN arguments.
    return loadSetupLibrary(window, request, driver, attributes, 0, nullptr) ? SQL_TRUE : SQL_FALSE;
}

__attribute__((visibility("default"))) BOOL ConfigFileDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes,
                                                          LPCSTR fileDsn)
{
    return loadSetupLibrary(window, request, driver, attributes, 1, fileDsn) ? SQL_TRUE : SQL_FALSE;
}

}  // extern "C"
