// OpenSSL version codes, library file names and the loader.
#include "security/kaopenssl.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "foundation/errpost.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "kadrivername.h"
#include "platform/bos.h"
#include "platform/boslib.h"
#include "platform/callmapper.h"

namespace {

// A caller may register another name for the driver (a renamed copy);
// otherwise the loader works from the one the driver is built under.
const char* registeredBaseName = nullptr;
// Longest base name, up to its first dot, that the library name may be built from; a longer one
// posts MSG_FILE_NAME_TOO_LONG.
constexpr size_t kNameFieldMax = 128;
// At most this many extension characters are copied into the library's file name.
constexpr size_t kExtensionMax = 3;

// Length of one list entry, up to its comma or the end: "1.0.2,latest" gives 5.
size_t entryLength(const char* entry) noexcept
{
    const char* comma = strchr(entry, ',');
    return comma != nullptr ? static_cast<size_t>(comma - entry) : strlen(entry);
}

// Code of one entry, or -1 without a diagnostic.
int64_t entryCode(const char* entry) noexcept
{
    // Only the entry's own characters are compared, so "1.1.10" (length 6) matches neither form;
    // "latest" and "1.1.1" give the same code.
    size_t n = entryLength(entry);
    if ((n == 6 && memcmp(entry, "latest", 6) == 0) || (n == 5 && memcmp(entry, "1.1.1", 5) == 0))
        return KA_OPENSSL_111;
    if (n == 5 && memcmp(entry, "1.0.2", 5) == 0)
        return KA_OPENSSL_102;
    return -1;
}

void postUnknownCode(int64_t code) noexcept
{
    char text[32];
    // The code is formatted as decimal text because the message takes text parameters.
    snprintf(text, sizeof text, "%lld", static_cast<long long>(code));
    errPost(MSG_OPENSSL_VERSION_UNKNOWN)->addParamText(text);
}

}  // namespace

void openSSLSetDriverBaseName(const char* baseName) noexcept
{
    // The pointer is kept, not copied, so the caller's text must outlive every later load.
    registeredBaseName = baseName;
}

const char* openSSLDriverBaseName() noexcept
{
    return registeredBaseName != nullptr ? registeredBaseName : KA_DRIVER_BASE_NAME;
}

int64_t openSSLVersionCode(const char* list) noexcept
{
    // A null list means the default, 1.1.1, with nothing posted.
    if (list == nullptr)
        return KA_OPENSSL_111;
    // Only the first entry is read: "1.0.2,latest" gives the 1.0.2 code. On failure the whole list
    // text is posted.
    int64_t code = entryCode(list);
    if (code < 0)
        errPost(MSG_OPENSSL_VERSION_UNKNOWN)->addParamText(list);
    return code;
}

const char* openSSLLibraryPart(int64_t code) noexcept
{
    if (code == KA_OPENSSL_111)
        return "tls";
    if (code == KA_OPENSSL_102)
        return "ssl";
    // Null tells buildOpenSSLLibraryName to fail.
    postUnknownCode(code);
    return nullptr;
}

int openSSLVersionListed(const char* list, int64_t code) noexcept
{
    // Without a list only 1.1.1 is allowed.
    if (list == nullptr)
        return code == KA_OPENSSL_111 ? 1 : 0;
    for (const char* entry = list;;) {
        // Each unknown entry met on the way posts MSG_OPENSSL_VERSION_UNKNOWN, even when a later
        // entry matches.
        if (openSSLVersionCode(entry) == code)
            return 1;
        const char* comma = strchr(entry, ',');
        if (comma == nullptr)
            return 0;
        entry = comma + 1;
    }
}

void openSSLVersionText(int64_t code, char* buffer) noexcept
{
    // Version codes are major * 10000 + minor * 100 + patch, each part two
    // digits at most.
    const int major = static_cast<int>((code / 10000) % 100);
    const int minor = static_cast<int>((code / 100) % 100);
    const int patch = static_cast<int>(code % 100);
    // The buffer must hold KA_OPENSSL_VERSION_TEXT bytes; code 10102 gives "1.1.2".
    snprintf(buffer, KA_OPENSSL_VERSION_TEXT, "%d.%d.%d", major, minor, patch);
}

int buildOpenSSLLibraryName(const char* namePart, char* directory, char* fileName) noexcept
{
    // Both outputs are emptied first, so a failure (-1) leaves them empty.
    directory[0] = '\0';
    fileName[0] = '\0';
    if (namePart == nullptr)
        return -1;
    const char* driver = openSSLDriverBaseName();
    size_t driverLength = strlen(driver);
    // The 3 covers the ".so" appended below, which must still fit with its NUL.
    if (driverLength == 0 || driverLength + 3 >= KA_OPENSSL_PATH_MAX)
        return -1;
    char full[KA_OPENSSL_PATH_MAX];
    snprintf(full, sizeof full, "%s.so", driver);

    // The directory keeps its trailing "/", and is empty when the base name names no folder.
    const char* slash = strrchr(full, '/');
    size_t dirLength = slash != nullptr ? static_cast<size_t>(slash - full) + 1 : 0;
    memcpy(directory, full, dirLength);
    directory[dirLength] = '\0';
    const char* name = full + dirLength;
    // The name ends at its first dot, so everything after that dot counts as the extension.
    const char* dot = strchr(name, '.');
    size_t nameLength = dot != nullptr ? static_cast<size_t>(dot - name) : strlen(name);
    if (nameLength > kNameFieldMax) {
        errPost(MSG_FILE_NAME_TOO_LONG)->addParamText(name);
        return -1;
    }
    const char* ext = dot != nullptr ? dot + 1 : "";
    size_t extLength = strlen(ext) < kExtensionMax ? strlen(ext) : kExtensionMax;
    // Version characters: the last two, or the two before a trailing r.
    size_t end = nameLength;
    // Base name "drv/abcd12r" with part "tls": name "abcd12r", end 6, file name "libabtls12.so" in
    // directory "drv/".
    if (end > 0 && (name[end - 1] == 'r' || name[end - 1] == 'R'))
        --end;
    if (nameLength < 2 || end < 2)
        return -1;
    snprintf(fileName, KA_OPENSSL_PATH_MAX, "lib%.2s%.3s%.2s.%.*s", name, namePart, name + end - 2,
             static_cast<int>(extLength), ext);
    return 0;
}

namespace {

// The folder of the library this code was loaded from, with its "/": the
// driver's, which its RUNPATH ($ORIGIN) searches for a bare name.
void loadedFolder(char* out, size_t size) noexcept
{
    out[0] = '\0';
    Dl_info info{};
    // The address of this very function finds the shared object the code was loaded from.
    if (dladdr(reinterpret_cast<void*>(&loadedFolder), &info) == 0 || info.dli_fname == nullptr)
        return;
    const char* slash = strrchr(info.dli_fname, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - info.dli_fname) + 1 : 0;
    // A folder that does not fit leaves the output empty.
    if (n < size) {
        memcpy(out, info.dli_fname, n);
        out[n] = '\0';
    }
}

}  // namespace

KaOpenSSLCallMapperLoader::~KaOpenSSLCallMapperLoader() = default;

// 1 for a null path or no memory; otherwise the result of attach(). The owned copy replaces any
// earlier name.
int KaOpenSSLCallMapperLoader::setLibraryPath(const char* path) noexcept
{
    if (path == nullptr)
        return 1;
    size_t n = strlen(path);
    RamPtr<char> copy = ramMake<char>(n + 1);
    if (copy == nullptr)
        return 1;
    memcpy(copy.get(), path, n + 1);
    libraryName = std::move(copy);
    return attach();
}

void KaOpenSSLCallMapperLoader::handOver(KaOpenSSLCallMapperLoader& to) noexcept
{
    // The symbol table pointer is shared; the mapper and name move, and this loader keeps no
    // mapper afterwards.
    to.mapper = mapper;
    to.libraryName = std::move(libraryName);
    to.symbolTable = symbolTable;
    to.versionCode = versionCode;
    mapper = nullptr;
}

// Each list entry is tried twice, first as a bare file name for the dynamic loader's own search,
// then with the driver's folder or a located path; an explicit path replaces the list. Returns 0
// with the loader stored, or -1 with the last failure posted.
int KaOpenSSLCallMapperLoader::create(std::unique_ptr<KaOpenSSLCallMapperLoader>* out, const char* versions,
                                      const char* explicitPath, const KaOpenSSLTables* tables) noexcept
{
    out->reset();
    std::unique_ptr<KaOpenSSLCallMapperLoader> loader(new KaOpenSSLCallMapperLoader());
    if (loader == nullptr)
        return -1;
    const char* entry = versions;
    bool withDirectory = false;
    char candidate[2 * KA_OPENSSL_PATH_MAX];
    // The first library tried and its folder: the one a failure names,
    // since later entries of the list are fallbacks the driver ships none of.
    char firstName[KA_OPENSSL_PATH_MAX] = {0};
    char firstDirectory[KA_OPENSSL_PATH_MAX] = {0};
    // The first library where it was found, and why it did not load there
    // (a library it needs missing, say); empty when it is nowhere.
    char presentPath[2 * KA_OPENSSL_PATH_MAX] = {0};
    char presentReason[KA_OPENSSL_PATH_MAX] = {0};
    for (;;) {
        char directory[KA_OPENSSL_PATH_MAX];
        char fileName[KA_OPENSSL_PATH_MAX];
        int64_t code = KA_OPENSSL_111;
        // An explicit library starts as 1.1.1 and is checked against the table of every version's
        // symbols.
        if (explicitPath == nullptr) {
            code = openSSLVersionCode(entry);
            if (code < 0)
                break;
            if (buildOpenSSLLibraryName(openSSLLibraryPart(code), directory, fileName) != 0)
                break;
            snprintf(candidate, sizeof candidate, "%s%s", withDirectory ? directory : "", fileName);
            // The table matches the version, so attach resolves that version's symbols.
            loader->symbolTable = code == KA_OPENSSL_102 ? &tables->v102 : &tables->v111;
        } else {
            if (withDirectory) {
                char unused[KA_OPENSSL_PATH_MAX];
                // Only the directory is wanted here; the file name built for "tls" is thrown away.
                if (buildOpenSSLLibraryName("tls", directory, unused) != 0)
                    break;
                snprintf(candidate, sizeof candidate, "%s%s", directory, explicitPath);
            } else {
                snprintf(candidate, sizeof candidate, "%s", explicitPath);
            }
            loader->symbolTable = &tables->any;
        }
        // A driver named without its folder (as the product is) looks for
        // the library where the HTTP library is looked for, the install
        // folder first, so that one found there and not loadable says why.
        char located[BOS_PATH_SIZE];
        // Searched only for names without a folder; 0 from LocateFile means the file was found.
        if (withDirectory && std::strchr(candidate, '/') == nullptr &&
            LocateFile(located, candidate, BOS_SEARCH_INSTALL | BOS_SEARCH_LIBPATH) == 0)
            snprintf(candidate, sizeof candidate, "%s", located);
        // Filled once, from the first attempt, for the not-found message.
        if (firstName[0] == '\0') {
            char unused[KA_OPENSSL_PATH_MAX];
            snprintf(firstName, sizeof firstName, "%s", explicitPath != nullptr ? explicitPath : fileName);
            // When the driver's name carries no folder, the folder this code was loaded from is
            // named instead.
            if (buildOpenSSLLibraryName("tls", firstDirectory, unused) != 0 || firstDirectory[0] == '\0')
                loadedFolder(firstDirectory, sizeof firstDirectory);
        }
        if (loader->setLibraryPath(candidate) == 0) {
            if (explicitPath == nullptr) {
                loader->versionCode = code;
                *out = std::move(loader);
                return 0;
            }
            // An explicit library's version is told by what it resolved.
            uint32_t incomplete = 0;
            // Missing symbols are gathered by the versions that need them; whichever version needs
            // none of them is taken, 1.1.1 first.
            for (uint32_t i = 0; i < tables->any.count; ++i) {
                const CallMapperSymbol& row = tables->any.entries[i];
                if (loader->entryPoint(row.index) == nullptr)
                    incomplete |= row.flags & KA_OPENSSL_NEED_BOTH;
            }
            if ((incomplete & KA_OPENSSL_NEED_111) == 0) {
                loader->versionCode = KA_OPENSSL_111;
            } else if ((incomplete & KA_OPENSSL_NEED_102) == 0) {
                loader->versionCode = KA_OPENSSL_102;
            } else {
                errPost(MSG_OPENSSL_LIBRARY_INCOMPLETE)->addParamText(explicitPath);
                return -1;
            }
            *out = std::move(loader);
            return 0;
        }
        struct stat info;
        // Only for the first entry and a path with a folder: a regular file that is present but
        // did not load keeps the loader's reason.
        if (presentPath[0] == '\0' && entry == versions && std::strchr(candidate, '/') != nullptr &&
            stat(candidate, &info) == 0 && S_ISREG(info.st_mode)) {
            snprintf(presentPath, sizeof presentPath, "%s", candidate);
            snprintf(presentReason, sizeof presentReason, "%s", bosLastLoadFailure());
        }
        if (!withDirectory) {
            // The bare-name failure is dropped before the retry with a folder.
            KaErrorDiscardLast();
            withDirectory = true;
            continue;
        }
        const char* comma = explicitPath == nullptr && entry != nullptr ? strchr(entry, ',') : nullptr;
        // A trailing comma ends the list like its end does.
        if (comma != nullptr && comma[1] != '\0') {
            KaErrorDiscardLast();
            withDirectory = false;
            entry = comma + 1;
            continue;
        }
        KaErrorDiscardLast();
        if (presentPath[0] != '\0')
            errPost(MSG_TLS_LIBRARY_NOT_LOADABLE)->addParamText(presentPath)->addParamText(presentReason);
        else
            errPost(MSG_TLS_LIBRARY_NOT_FOUND)
                ->addParamText(firstName)
                ->addParamText(firstDirectory[0] != '\0' ? firstDirectory : "./");
        errPost(MSG_OPENSSL_LOAD_FAILED);
        // The loader is freed and out stays empty.
        break;
    }
    return -1;
}
