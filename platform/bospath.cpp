// Paths and directories of the operating-system layer, and the resolution
// of the configuration-file names that bosfopen opens.
#include "platform/bospath.h"

#include <dirent.h>
#include <glob.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <unicode/ustring.h>

#include "foundation/icucache.h"
#include "foundation/kaerror.h"
#include "foundation/kathread.h"
#include "kamessages.h"
#include "platform/bos.h"
#include "platform/bosfile.h"
#include "platform/bosinternal.h"

namespace {

// Room for the strings of one mount entry: getmntent_r stores them in MountCursor::buffer, and the
// fields of its entry point into that buffer.
constexpr size_t kMountBuffer = 4096;

// The configuration names that bosResolveName treats specially. Every other name is kConfigNone,
// and so is every name when BOS_OPEN_CONFIG is not set.
enum ConfigKind { kConfigNone, kConfigOdbcIni, kConfigOdbcInstIni, kConfigLibIni, kConfigSystemDefaults };

// The ODBC names match without regard to case, in either the bare upper-case form or the dotted
// form, so "odbc.ini" gives kConfigOdbcIni. The library's own two files match only exactly, so
// ".Kalib.ini" gives kConfigNone.
ConfigKind configKind(const char* name)
{
    if (strcasecmp(name, "ODBC.INI") == 0 || strcasecmp(name, ".odbc.ini") == 0)
        return kConfigOdbcIni;
    if (strcasecmp(name, "ODBCINST.INI") == 0 || strcasecmp(name, ".odbcinst.ini") == 0)
        return kConfigOdbcInstIni;
    if (strcmp(name, ".kalib.ini") == 0)
        return kConfigLibIni;
    if (strcmp(name, ".system.defaults") == 0)
        return kConfigSystemDefaults;
    return kConfigNone;
}

// The name a configuration file has in the home directory: "ODBC.INI" and
// "ODBCINST.INI" name the user's files, which live there under their dotted
// names.
const char* homeName(ConfigKind kind, const char* name)
{
    return kind == kConfigOdbcIni ? ".odbc.ini" : kind == kConfigOdbcInstIni ? ".odbcinst.ini" : name;
}

}  // namespace

namespace {

// The folder of the system's files: ODBCSYSINI, else /etc.
const char* systemConfigFolder()
{
    // Plain getenv: the ini images are loaded from a static initialiser,
    // before the rest of the layer may be ready.
    const char* dir = getenv("ODBCSYSINI");
    // An empty ODBCSYSINI counts as unset, so "/etc" stands.
    return dir != nullptr && dir[0] != 0 ? dir : "/etc";
}

// The path ODBCINSTINI (value) stands for: unixODBC reads a relative name
// in the system's folder, not in the current one. The length, or -1.
int odbcinstIniPath(char* out, size_t size, const char* value)
{
    // Example: with ODBCINSTINI "my.ini" and ODBCSYSINI unset, the result is "/etc/my.ini", and
    // "/opt/x.ini" is kept as it is. The result is snprintf's count, which can reach size or more
    // when the text was cut, so callers compare it with size.
    return value[0] == '/' ? snprintf(out, size, "%s", value)
                           : snprintf(out, size, "%s/%s", systemConfigFolder(), value);
}

}  // namespace

// Builds the name only and does not look at the file. The result is true only when the whole name
// fit, because a count of size or more means snprintf cut it.
bool bosSystemConfigName(char* out, size_t size, bool odbcIni) noexcept
{
    int n = snprintf(out, size, "%s/%s", systemConfigFolder(), odbcIni ? "odbc.ini" : "odbcinst.ini");
    return n > 0 && static_cast<size_t>(n) < size;
}

// True only when the name fits and stat finds a regular file there. For a missing file or a
// directory the result is false, but out still holds the name.
bool bosSystemConfigPath(char* out, size_t size, bool odbcIni) noexcept
{
    // Plain stat, for the same reason as systemConfigFolder's getenv.
    struct stat st;
    return bosSystemConfigName(out, size, odbcIni) && stat(out, &st) == 0 && S_ISREG(st.st_mode);
}

// Order: ODBCINI or ODBCINST first. Then ODBC_INI, taken as it is, for odbc.ini, or ODBCINSTINI,
// placed in the system's folder, for odbcinst.ini. Last comes the dotted file under HOME. Unlike
// configFromEnvironment, this neither checks that the file exists nor falls back to the system's
// file. An empty variable gives n == 0 and so false.
bool bosUserConfigPath(char* out, size_t size, bool odbcIni) noexcept
{
    // Plain getenv, for the same reason as above.
    const char* v = getenv(odbcIni ? "ODBCINI" : "ODBCINST");
    int n;
    if (!v && !odbcIni && (v = getenv("ODBCINSTINI")) != nullptr) {
        n = odbcinstIniPath(out, size, v);
    } else if (!v && odbcIni && (v = getenv("ODBC_INI")) != nullptr) {
        n = snprintf(out, size, "%s", v);
    } else if (v) {
        n = snprintf(out, size, "%s", v);
    } else {
        const char* home = getenv("HOME");
        if (!home)
            return false;
        n = snprintf(out, size, "%s/%s", home, odbcIni ? ".odbc.ini" : ".odbcinst.ini");
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

namespace {

// The file a configuration name stands for when the environment names one:
// odbc.ini and odbcinst.ini always, the library's own files only when the
// home directory has none. Null: the home-directory name stands. *regular
// turns true when the file given was just seen to be a regular file, so
// that it is not asked about again.
const char* configFromEnvironment(ConfigKind kind, const char* resolved, bool* regular)
{
    switch (kind) {
    case kConfigOdbcIni:
    case kConfigOdbcInstIni: {
        const char* v = bosEnvValue(kind == kConfigOdbcIni ? "ODBCINI" : "ODBCINST");
        if (v == nullptr && kind == kConfigOdbcIni)
            v = bosEnvValue("ODBC_INI");
        if (v == nullptr && kind == kConfigOdbcInstIni && (v = bosEnvValue("ODBCINSTINI")) != nullptr) {
            // Per thread, so the pointer returned stays valid until this thread's next call of
            // this case. bosResolveName copies it into name at once.
            static thread_local char named[BOS_PATH_SIZE];
            int n = odbcinstIniPath(named, sizeof named, v);
            // A path past the buffer stays as it is named, to fail as too long.
            return n > 0 && static_cast<size_t>(n) < sizeof named ? named : v;
        }
        if (v != nullptr)
            return v;
        // resolved is the home-directory name when HOME is set, else the bare name. A user file
        // found there is kept, and *regular skips bosResolveName's stat.
        if (bosexist(resolved)) {
            *regular = true;
            return nullptr;
        }
        // No file of the user's: the system's, where unixODBC keeps system
        // data sources and registered drivers (ODBCSYSINI, else /etc).
        static thread_local char systemFile[BOS_PATH_SIZE];
        // When the system's file is missing too, the result is null: the user's name stands, and
        // regularFileError then reports it.
        if (!bosSystemConfigPath(systemFile, sizeof systemFile, kind == kConfigOdbcIni))
            return nullptr;
        *regular = true;
        return systemFile;
    }
    case kConfigLibIni:
    case kConfigSystemDefaults:
        // The library's own files take the environment only when resolved is missing. An unset
        // variable gives null, so resolved stands.
        return bosexist(resolved) ? nullptr : bosEnvValue(kind == kConfigLibIni ? "KALIB_INI" : "KA_SYSTEM_INI");
    default: return nullptr;
    }
}

// odbc.ini and odbcinst.ini must be regular files; 0, or an errno value.
int regularFileError(const char* name)
{
    // Example: a directory gives EISDIR, while a socket or a FIFO gives ENOENT. A failed stat that
    // left errno at 0 still gives ENOENT, so a failure never answers 0.
    struct stat st;
    if (stat(name, &st) != 0)
        return errno ? errno : ENOENT;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
    return 0;
}

// UTF-8 to UTF-16 into out (units, at least 1): the length, or -1 posted.
int64_t utf8ToUtf16(uint16_t* out, size_t units, const char* in)
{
    // A length of -1 makes ICU read up to the NUL. Invalid UTF-8 is posted through icuErrorToDiag.
    // An overflow, or a result that fills every unit and leaves no terminator, is posted as
    // MSG_CONVERSION_FAILED. Example: with units 4, "abcd" gives len 4 and the not-terminated
    // warning, so the answer is -1.
    int32_t len = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out), static_cast<int32_t>(units), &len, in, -1, &st);
    if (U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING || static_cast<size_t>(len) >= units) {
        if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR)
            icuErrorToDiag(st);
        else
            errPost(MSG_CONVERSION_FAILED);
        return -1;
    }
    return len;
}

// Copies a terminated UTF-16 text with its terminator.
void copyWide(uint16_t* out, const uint16_t* in)
{
    // Unbounded: out must hold the source's units plus the terminator. Every caller here copies
    // from a buffer the size of its target.
    memcpy(out, in, (u_strlen(reinterpret_cast<const UChar*>(in)) + 1) * sizeof(uint16_t));
}

// Lets an enumeration dropped part-way close its directory. When opendir fails, dir stays null and
// the enumeration ends on its first call.
struct SubdirCursor : KaObject {
    DIR* dir = nullptr;
    ~SubdirCursor() override
    {
        if (dir != nullptr)
            closedir(dir);
    }
};

// getmntent_r fills entry with pointers into buffer, so each name is copied out before the next
// call overwrites it.
struct MountCursor : KaObject {
    FILE* table = nullptr;
    struct mntent entry = {};
    char buffer[kMountBuffer] = {};
    ~MountCursor() override
    {
        if (table != nullptr)
            endmntent(table);
    }
};

// next indexes the gl_pathv entry to return on the following call. globfree releases the match
// list even when a failed glob left it partly filled.
struct FindCursor : KaObject {
    glob_t matches = {};
    size_t next = 0;
    ~FindCursor() override { globfree(&matches); }
};

}  // namespace

// Rewrites name in place and answers 0 or an errno value, so name needs room for BOS_PATH_SIZE
// bytes. Example: "ODBC.INI" with HOME=/home/u and no ODBCINI or ODBC_INI becomes
// "/home/u/.odbc.ini" when that file exists. Otherwise it becomes the system's odbc.ini when that
// is a regular file.
int bosResolveName(char* name, uint32_t flags)
{
    ConfigKind kind = (flags & BOS_OPEN_CONFIG) ? configKind(name) : kConfigNone;
    // Configuration names are always looked for in the home directory, even without BOS_OPEN_HOME.
    if (kind != kConfigNone)
        flags |= BOS_OPEN_HOME;
    char resolved[BOS_PATH_SIZE];
    if (bosCopyBounded(resolved, sizeof resolved, name))
        return ENAMETOOLONG;
    if (flags & BOS_OPEN_HOME) {
        const char* home = bosEnvValue("HOME");
        // Without HOME, resolved stays the bare name, which is relative to the current directory.
        if (home && bosJoinPath(resolved, sizeof resolved, home, homeName(kind, name)))
            return ENAMETOOLONG;
    }
    bool regular = false;
    const char* chosen = configFromEnvironment(kind, resolved, &regular);
    if (chosen == nullptr)
        chosen = resolved;
    // Environment values have no bound, so a value that is too long fails here rather than
    // overrunning name.
    if (strlen(chosen) >= BOS_PATH_SIZE)
        return ENAMETOOLONG;
    if (strcmp(chosen, name) != 0 && bosTraced(BOS_TRACE_FOPEN)) {
        printf("bosfopen: Replacing %s ", name);
        printf("with %s\n", chosen);
    }
    memmove(name, chosen, strlen(chosen) + 1);
    // Only the two ODBC files are checked. When configFromEnvironment has already seen a regular
    // file, regular skips a second stat.
    if ((kind == kConfigOdbcIni || kind == kConfigOdbcInstIni) && !regular)
        return regularFileError(name);
    return 0;
}

// Steps: copy and trim the name, drop one trailing dot, prefix dir, add the default extension,
// then make the path absolute. Example: dir "/data", name "report. " and ext "txt" give "report.",
// then "report", then "/data/report", then "/data/report.txt". Any overflow answers 1 with out
// emptied and ENAMETOOLONG mapped.
int bospath(char* out, const char* dir, const char* name, const char* defaultExt)
{
    if (bosTraced(BOS_TRACE_PATH))
        printf("BOSPATH: dir:%s name:%s default_ext:%s\n", dir ? dir : "(null)", name ? name : "(null)",
               defaultExt ? defaultExt : "(null)");
    char work[BOS_PATH_SIZE];
    if (bosCopyBounded(work, sizeof work, name ? name : "")) {
        out[0] = 0;
        bosMapError(ENAMETOOLONG, name);
        return 1;
    }
    bosTrimTrailingSpace(work, 0);
    size_t n = strlen(work);
    // A single trailing dot means no extension, so the default is then added: "x." becomes
    // "x.txt". A name ending in ".." is kept, and "a.b." keeps "a.b", so no extension is added to
    // it.
    if (n > 0 && work[n - 1] == '.' && !(n > 1 && work[n - 2] == '.'))
        work[n - 1] = 0;
    int tooLong = 0;
    // A name that holds any slash is already a path, so dir is ignored.
    if (strchr(work, '/') == nullptr && dir && *dir)
        tooLong = bosJoinPath(work, sizeof work, dir, work);
    if (!tooLong && defaultExt && *defaultExt) {
        const char* fileName = strrchr(work, '/');
        fileName = fileName ? fileName + 1 : work;
        if (strchr(fileName, '.') == nullptr) {
            size_t len = strlen(work);
            size_t elen = strlen(defaultExt);
            // The dot, the extension and the NUL must all fit: len + 1 + elen has to stay below
            // the buffer size.
            if (len + 1 + elen >= sizeof work) {
                tooLong = 1;
            } else {
                work[len] = '.';
                memcpy(work + len + 1, defaultExt, elen + 1);
            }
        }
    }
    // When making the path absolute fails, the failure counts as too long only if the current
    // directory can be read. If it cannot be read, the relative path is returned as it is.
    if (!tooLong && work[0] != '/' && bosMakeAbsolutePath(work) && work[0] != '/') {
        char cwd[BOS_PATH_SIZE];
        tooLong = getcwd(cwd, sizeof cwd) != nullptr;
    }
    if (tooLong) {
        out[0] = 0;
        bosMapError(ENAMETOOLONG, name);
        return 1;
    }
    memcpy(out, work, strlen(work) + 1);
    if (bosTraced(BOS_TRACE_PATH))
        printf("bospath: after bosfpath path:%s\n", out);
    return 0;
}

// Null dir and null defaultExt are passed on as null, so bospath treats them as absent. The result
// goes through a full-size wide buffer, so out is written only after every conversion has
// succeeded.
int bospathW(uint16_t* out, const uint16_t* dir, const uint16_t* name, const uint16_t* defaultExt)
{
    char d[BOS_PATH_SIZE], n[BOS_PATH_SIZE], e[BOS_PATH_SIZE];
    if (bosPathFromW(d, dir).failed() || bosPathFromW(n, name).failed() || bosPathFromW(e, defaultExt).failed())
        return 1;
    char result[BOS_PATH_SIZE] = {};
    if (bospath(result, dir ? d : nullptr, n, defaultExt ? e : nullptr))
        return 1;
    uint16_t wide[BOS_PATH_SIZE];
    if (utf8ToUtf16(wide, BOS_PATH_SIZE, result) < 0)
        return 1;
    copyWide(out, wide);
    return 0;
}

// Example: "/x/archive.tar.gz" gives ext "tar", because the extension starts at the first dot and
// is cut to 3 bytes. It gives name "archive", and path becomes "/x/". Without a slash, path
// becomes empty. A null path gives an empty name and extension and answers 0.
int bosSplitPath(char* path, char* name, char* ext, int report)
{
    name[0] = 0;
    ext[0] = 0;
    if (path == nullptr)
        return 0;
    char* slash = strrchr(path, '/');
    char* part = slash ? slash + 1 : path;
    char* dot = strchr(part, '.');
    if (dot) {
        // Extensions longer than the limit are cut without any report.
        size_t elen = strnlen(dot + 1, BOS_SPLIT_EXT_MAX);
        memcpy(ext, dot + 1, elen);
        ext[elen] = 0;
    }
    size_t nlen = dot ? static_cast<size_t>(dot - part) : strlen(part);
    int rc = 0;
    // Without report, a long name is cut silently and the answer stays 0.
    if (nlen > BOS_SPLIT_NAME_MAX) {
        if (report) {
            errPost(MSG_FILE_NAME_TOO_LONG)->addParamText(part);
            rc = 1;
        }
        nlen = BOS_SPLIT_NAME_MAX;
    }
    memcpy(name, part, nlen);
    name[nlen] = 0;
    *part = 0;
    return rc;
}

int bosSplitPathW(uint16_t* path, uint16_t* name, uint16_t* ext, int report)
{
    char p[BOS_PATH_SIZE];
    if (bosPathFromW(p, path).failed())
        return 1;
    // The split works on bytes; the name and extension limits count
    // characters of the narrow form.
    char n[BOS_SPLIT_NAME_MAX + 1];
    char e[BOS_SPLIT_EXT_MAX + 1];
    int rc = bosSplitPath(p, n, e, report);
    uint16_t wp[BOS_PATH_SIZE];
    uint16_t wn[BOS_SPLIT_NAME_MAX + 1];
    uint16_t we[BOS_SPLIT_EXT_MAX + 1];
    // path, name and ext change only when all three conversions succeed. The answer is the split's
    // own, so a reported long name still answers 1.
    if (utf8ToUtf16(wp, BOS_PATH_SIZE, p) < 0 || utf8ToUtf16(wn, BOS_SPLIT_NAME_MAX + 1, n) < 0 ||
        utf8ToUtf16(we, BOS_SPLIT_EXT_MAX + 1, e) < 0)
        return 1;
    copyWide(path, wp);
    copyWide(name, wn);
    copyWide(ext, we);
    return rc;
}

// Drops the part of path it shares with the current directory, up to the last ':' or '/' inside
// that shared part; a slash at index 2 never counts. Example: with cwd "/home/u/",
// "/home/u/src/a.c" becomes "src/a.c". An unreadable directory leaves cwd empty, and path
// unchanged.
void bosStripCwd(char* path)
{
    if (path == nullptr)
        return;
    char cwd[BOS_PATH_SIZE];
    bosGetCwd(cwd, 1);
    size_t shared = 0;
    while (cwd[shared] && path[shared] == cwd[shared])
        ++shared;
    size_t cut = 0;
    bool found = false;
    for (size_t i = 0; i < shared; ++i) {
        if (path[i] == ':' || (path[i] == '/' && i != 2)) {
            cut = i;
            found = true;
        }
    }
    if (found)
        memmove(path, path + cut + 1, strlen(path + cut + 1) + 1);
}

// Takes HOME, else KA, else the current directory without a trailing slash, and joins name to it.
// name must hold BOS_PATH_SIZE bytes. A value that does not fit answers 1 and leaves name as it
// was.
int bosHomePath(char* name)
{
    char base[BOS_PATH_SIZE];
    const char* v = bosEnvValue("HOME");
    if (v == nullptr)
        v = bosEnvValue("KA");
    if (v) {
        if (bosCopyBounded(base, sizeof base, v))
            return 1;
    } else {
        bosGetCwd(base, 0);
    }
    char joined[BOS_PATH_SIZE];
    if (bosJoinPath(joined, sizeof joined, base, name))
        return 1;
    memcpy(name, joined, strlen(joined) + 1);
    return 0;
}

// Null and already absolute paths succeed and are left untouched.
int bosMakeAbsolutePath(char* path)
{
    if (path == nullptr || path[0] == '/')
        return 0;
    char cwd[BOS_PATH_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return 1;
    char joined[BOS_PATH_SIZE];
    if (bosJoinPath(joined, sizeof joined, cwd, path))
        return 1;
    memcpy(path, joined, strlen(joined) + 1);
    return 0;
}

void bosGetCwd(char* buffer, int slash)
{
    if (getcwd(buffer, BOS_PATH_SIZE) == nullptr) {
        buffer[0] = 0;
        return;
    }
    size_t n = strlen(buffer);
    // The slash is added only when it and the NUL both fit, and never after a trailing '/', so "/"
    // is not doubled.
    if (slash && n > 0 && buffer[n - 1] != '/' && n + 1 < BOS_PATH_SIZE) {
        buffer[n] = '/';
        buffer[n + 1] = 0;
    }
}

int bosChdir(const char* path)
{
    if (path == nullptr || chdir(path) != 0) {
        // A null path is reported with an empty text.
        errPost(MSG_CHANGE_DIRECTORY_FAILED)->addParamText(path ? path : "");
        return 1;
    }
    return 0;
}

// The end is shown by an empty name, not by the answer, which is 1 only when no cursor could be
// made. Entries starting with '.' are skipped, hidden directories included, and so are names that
// do not fit. stat uses names relative to the process's directory, so that directory must not
// change during the enumeration.
int bosNextSubdir(BosCursor* cursor, char* name)
{
    name[0] = 0;
    if (*cursor == nullptr) {
        std::unique_ptr<SubdirCursor> made(new SubdirCursor);
        if (made == nullptr)
            return 1;
        made->dir = opendir(".");
        *cursor = std::move(made);
    }
    auto* c = static_cast<SubdirCursor*>(cursor->get());
    if (c->dir) {
        while (struct dirent* e = readdir(c->dir)) {
            if (e->d_name[0] == '.')
                continue;
            struct stat st;
            if (stat(e->d_name, &st) == 0 && S_ISDIR(st.st_mode) && bosCopyBounded(name, BOS_PATH_SIZE, e->d_name) == 0)
                return 0;
        }
    }
    cursor->reset();
    return 0;
}

// Gives each mnt_dir in table order, so a directory mounted twice appears twice. The fallback is
// _PATH_MOUNTED when /proc is not readable.
int bosNextMount(BosCursor* cursor, char* name)
{
    name[0] = 0;
    if (*cursor == nullptr) {
        std::unique_ptr<MountCursor> made(new MountCursor);
        if (made == nullptr)
            return 1;
        // The kernel's own table; /etc/mtab may be missing in containers.
        made->table = setmntent("/proc/self/mounts", "r");
        if (made->table == nullptr)
            made->table = setmntent(_PATH_MOUNTED, "r");
        *cursor = std::move(made);
    }
    auto* c = static_cast<MountCursor*>(cursor->get());
    if (c->table) {
        while (getmntent_r(c->table, &c->entry, c->buffer, sizeof c->buffer)) {
            if (c->entry.mnt_dir && bosCopyBounded(name, BOS_PATH_SIZE, c->entry.mnt_dir) == 0)
                return 0;
        }
    }
    cursor->reset();
    return 0;
}

// The pattern is expanded by glob(3), never by a shell: a file name can
// hold any character.
int bosFindFiles(BosCursor* cursor, char* name)
{
    if (*cursor == nullptr) {
        if (bosTraced(BOS_TRACE_FIND))
            printf("bosFindFiles: Search for %s\n", name);
        std::unique_ptr<FindCursor> made(new FindCursor);
        if (made == nullptr) {
            name[0] = 0;
            return 1;
        }
        int rc = glob(name, 0, nullptr, &made->matches);
        // The cursor just made is destroyed here, and globfree releases any partial list.
        if (rc == GLOB_NOSPACE) {
            name[0] = 0;
            errPost(MSG_SYSTEM_OUT_OF_MEMORY);
            return 1;
        }
        // No match, or a read error, gives an empty list: the loop below finds nothing, the cursor
        // is reset and name is emptied.
        if (rc != 0)
            made->matches.gl_pathc = 0;
        *cursor = std::move(made);
    }
    auto* c = static_cast<FindCursor*>(cursor->get());
    while (c->next < c->matches.gl_pathc) {
        const char* match = c->matches.gl_pathv[c->next++];
        const char* slash = strrchr(match, '/');
        const char* file = slash ? slash + 1 : match;
        if (*file && bosCopyBounded(name, BOS_PATH_SIZE, file) == 0) {
            if (bosTraced(BOS_TRACE_FIND))
                printf("bosFindFiles: returns fileName=%s\n", name);
            return 0;
        }
    }
    cursor->reset();
    name[0] = 0;
    return 0;
}
