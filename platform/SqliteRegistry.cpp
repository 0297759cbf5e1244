#include "platform/SqliteRegistry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/CodePage.h"
#include "platform/FileTests.h"

namespace platform::reg {

// A handle: which root's database, which key row, the rights it was opened with, and the
// connection it belongs to (a handle never outlives the database it was opened in).
struct KeyHandle {
    int root;                  // 0: machine.db, 1: user.db
    std::int64_t id;           // row of the key in keys
    std::uint32_t access;
    std::uint64_t generation;  // 0 for the two predefined roots
};

namespace {

constexpr int kMachine = 0;
constexpr int kUser = 1;
constexpr std::int64_t kRootId = 1;

KeyHandle machineRoot{kMachine, kRootId, kKeyAllAccess, 0};
KeyHandle userRoot{kUser, kRootId, kKeyAllAccess, 0};

// Rights that change something: kKeySetValue, kKeyCreateSubKey, KEY_CREATE_LINK, DELETE,
// WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
constexpr std::uint32_t kWriteRights =
    0x0002 | 0x0004 | 0x0020 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

constexpr const char* kFormat = "quilltool-registry";
constexpr const char* kVersion = "1";

// A failure that ends an operation with a status of its own (file not found, ...).
struct StatusError {
    Status status;
};
// SQLite refused; rc is its result code.
struct SqlError {
    int rc;
};
// A change met the stand-in of a store that has no file yet: make the file, then redo.
struct NeedStore {};

Status FromSqlite(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:  // a table or column missing: someone else's schema
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
        return Status::BadDb;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Status::AccessDenied;
    default:
        return Status::CantWrite;
    }
}

enum StmtId {
    kBegin, kBeginImmediate, kCommit, kSavepoint, kRelease,
    kDataVersion, kFindChild, kKeyRow, kInsertKey, kDeleteKeyRow, kHasChildren, kChildInfo,
    kValueInfo, kGetValue, kPutValue, kDeleteValue, kDeleteValues, kListValues, kEnumAt,
    kEnumFrom, kEnumBefore, kSetProtected, kStmtCount
};

const char* const kSql[kStmtCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "SAVEPOINT quill_tx",
    "RELEASE quill_tx",
    "PRAGMA data_version",
    "SELECT id, protected FROM keys WHERE parent = ?1 AND fold = ?2",
    "SELECT parent, fold, protected FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, fold, protected) VALUES(?1, ?2, ?3, 0)",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
    " FROM \"values\" WHERE key = ?1",
    "SELECT type, data FROM \"values\" WHERE key = ?1 AND fold = ?2",
    // An existing value keeps the spelling of its name.
    "INSERT INTO \"values\"(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM \"values\" WHERE key = ?1 AND fold = ?2",
    "DELETE FROM \"values\" WHERE key = ?1",
    "SELECT name, type, data FROM \"values\" WHERE key = ?1 ORDER BY fold",
    "SELECT fold, name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT fold, name FROM keys WHERE parent = ?1 AND fold >= ?2 ORDER BY fold LIMIT 1 OFFSET ?3",
    "SELECT fold, name FROM keys WHERE parent = ?1 AND fold < ?2 ORDER BY fold DESC LIMIT 1 OFFSET ?3",
    "UPDATE keys SET protected = ?2 WHERE id = ?1",
};

const char* const kSchema =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, protected INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, fold);"
    "CREATE TABLE \"values\"(key INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, NULL, X'', X'');";

// Where EnumKey last was in a key, so that walking its subkeys in either direction costs a
// short index step per call instead of a scan from the first one: the number of subkeys
// of parent whose folded name sorts before fold is rank. A few are kept, so that a tree
// walk that descends into a child still finds its place in the parent afterwards.
struct EnumAnchor {
    bool valid = false;
    std::int64_t parent = 0;
    std::string fold;
    std::uint32_t rank = 0;
    std::int64_t dataVersion = 0;
};

// Which file a path named when it was opened: a file deleted or replaced under an open
// connection must not take writes that report success.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
};

FileId IdOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return FileId{st.st_dev, st.st_ino, true};
}

bool SameFile(const FileId& a, const FileId& b) { return a.known && b.known && a.dev == b.dev && a.ino == b.ino; }

struct Db {
    sqlite3* handle = nullptr;
    std::string dir;
    std::string path;
    int root = kMachine;
    CodePage cp = CodePage::Utf8;
    pid_t pid = 0;
    std::uint64_t generation = 0;
    // No file yet: an empty store in memory answers the reads, and the first change makes
    // the file. A read never creates anything.
    bool placeholder = false;
    bool writable = false;               // the connection may write
    FileId dbId, walId, shmId;           // the files the connection holds
    std::array<sqlite3_stmt*, kStmtCount> stmts{};
    int txDepth = 0;                     // Transaction() nesting
    Status txPoison = Status::Success;   // a database failure inside the transaction
    Status txLastFailure = Status::Success;
    bool writeAllowed = false;           // set while a change may be made
    std::array<EnumAnchor, 8> anchors;
    std::size_t nextAnchor = 0;

    void DropAnchors() {
        for (EnumAnchor& a : anchors) a.valid = false;
    }

    // checkpoint false: the files under the connection are no longer the store's, and
    // copying their content back would overwrite what others wrote since.
    void CloseConnection(bool checkpoint) {
        for (sqlite3_stmt*& s : stmts) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        if (handle && !checkpoint) sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (handle && checkpoint && writable && !placeholder) {
            // The log keeps its file, and a log left with frames is read back by the next
            // program that opens the store and copied in again when it closes, with its disk
            // syncs, every time. Emptied here, unless another program still reads it: then
            // the last one to close does it. Never waits for that program.
            sqlite3_busy_timeout(handle, 0);
            sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        }
        sqlite3_close_v2(handle);
        handle = nullptr;
        DropAnchors();
    }

    ~Db() { CloseConnection(true); }
};

std::atomic<std::uint64_t> nextGeneration{1};

// One use of a cached statement; reset when done so that it holds no read lock.
class Query {
public:
    Query(Db& db, StmtId id) : s_(Prepare(db, id)) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Int(int i, std::int64_t v) {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Query& Bytes(int i, std::string_view v) {
        // A zero-length blob, not NULL, for empty data. Copied: callers bind temporaries.
        Check(v.empty() ? sqlite3_bind_zeroblob(s_, i, 0)
                        : sqlite3_bind_blob64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT));
        return *this;
    }
    bool Step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqlError{rc};
    }
    void Run() {
        while (Step()) {
        }
    }
    std::int64_t ColInt(int i) const { return sqlite3_column_int64(s_, i); }
    std::string ColBytes(int i) const {
        const void* p = sqlite3_column_blob(s_, i);
        const int n = sqlite3_column_bytes(s_, i);
        return n > 0 && p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                          : std::string();
    }

private:
    static sqlite3_stmt* Prepare(Db& db, StmtId id) {
        if (!db.stmts[id]) {
            const int rc = sqlite3_prepare_v3(db.handle, kSql[id], -1, SQLITE_PREPARE_PERSISTENT,
                                              &db.stmts[id], nullptr);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(db.stmts[id]);
                db.stmts[id] = nullptr;
                throw SqlError{rc};
            }
        }
        return db.stmts[id];
    }
    static void Check(int rc) {
        if (rc != SQLITE_OK) throw SqlError{rc};
    }
    sqlite3_stmt* s_;
};

void Exec(Db& db, StmtId id) { Query(db, id).Run(); }

void RollbackQuietly(Db& db) {
    if (!sqlite3_get_autocommit(db.handle)) sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
    db.DropAnchors();
}

const char* CodePageName(CodePage cp) { return cp == CodePage::ShiftJis ? "shift_jis" : "utf-8"; }

std::optional<std::string> MetaValue(sqlite3* h, const char* name) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(h, "SELECT value FROM meta WHERE name = ?1", -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        throw SqlError{rc};
    }
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    rc = sqlite3_step(s);
    std::optional<std::string> value;
    if (rc == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        value = t ? t : "";
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError{rc};
    return value;
}

std::int64_t ScalarInt(sqlite3* h, const char* sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(h, sql, -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        throw SqlError{rc};
    }
    rc = sqlite3_step(s);
    const std::int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError{rc};
    return v;
}

bool HasTable(sqlite3* h, const char* name) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(h, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        throw SqlError{rc};
    }
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError{rc};
    return rc == SQLITE_ROW;
}

// Gives an empty database our schema, recording the code page names are folded in. Two
// processes may race here; the write lock decides and the loser finds the schema made.
void Initialize(sqlite3* h, CodePage acp) {
    sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    int rc = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlError{rc};
    try {
        if (ScalarInt(h, "SELECT count(*) FROM sqlite_master") == 0) {
            rc = sqlite3_exec(h, kSchema, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) throw SqlError{rc};
            sqlite3_stmt* s = nullptr;
            rc = sqlite3_prepare_v2(h, "INSERT INTO meta(name, value) VALUES('format', ?1),"
                                       " ('version', ?2), ('codepage', ?3)", -1, &s, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(s, 1, kFormat, -1, SQLITE_STATIC);
                sqlite3_bind_text(s, 2, kVersion, -1, SQLITE_STATIC);
                sqlite3_bind_text(s, 3, CodePageName(acp), -1, SQLITE_STATIC);
                rc = sqlite3_step(s);
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
            }
            sqlite3_finalize(s);
            if (rc != SQLITE_OK) throw SqlError{rc};
        }
        rc = sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw SqlError{rc};
    } catch (...) {
        if (!sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Reads the meta rows of an open connection: our format, its version, its code page.
void CheckStore(Db& db) {
    sqlite3* h = db.handle;
    if (!HasTable(h, "meta")) throw StatusError{Status::BadDb};
    if (MetaValue(h, "format") != kFormat || MetaValue(h, "version") != kVersion) throw StatusError{Status::BadDb};
    const std::optional<std::string> cp = MetaValue(h, "codepage");
    if (cp == CodePageName(CodePage::Utf8)) db.cp = CodePage::Utf8;
    else if (cp == CodePageName(CodePage::ShiftJis)) db.cp = CodePage::ShiftJis;
    else throw StatusError{Status::BadDb};
    if (ScalarInt(h, "SELECT count(*) FROM keys WHERE id = 1 AND parent IS NULL") != 1)
        throw StatusError{Status::BadDb};
}

int OpenConnection(Db& db, const std::string& uri, int flags) {
    // A connection otherwise sets aside 120 KiB of small slots up front, more than the few
    // statements of a start-up use. Before SQLite's first use only; where the host set it
    // up already, its setting stays.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
        return true;
    }();
    (void)configured;
    const int rc = sqlite3_open_v2(uri.c_str(), &db.handle, flags | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db.handle, 60000);
    return rc;
}

std::string FileUri(const std::string& path, const char* params) {
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + params;
}

// Opens the existing store file at db.path: for writing when the user may change it,
// read-only otherwise. Nothing is written to a file that is not one of ours.
void OpenStoreFile(Db& db) {
    struct stat st {};
    if (stat(db.path.c_str(), &st) != 0) throw StatusError{Status::BadDb};
    // An empty file or a folder is no store (an interrupted creation never leaves one:
    // the file is made whole under another name first).
    if (!S_ISREG(st.st_mode) || st.st_size == 0) throw StatusError{Status::BadDb};
    db.writable = IsWritableByUser(db.path);
    db.placeholder = false;
    try {
        if (OpenConnection(db, FileUri(db.path, db.writable ? "?mode=rw" : "?mode=ro"),
                           db.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) != SQLITE_OK)
            throw SqlError{sqlite3_errcode(db.handle)};
        try {
            CheckStore(db);
        } catch (const SqlError& e) {
            // A reader that may not make the WAL's side files finds none when the last
            // writer removed them: with no WAL file the database file holds every commit.
            const bool noWal = !IdOf(db.path + "-wal").known;
            if (db.writable || !noWal || ((e.rc & 0xFF) != SQLITE_READONLY && (e.rc & 0xFF) != SQLITE_CANTOPEN))
                throw;
            db.CloseConnection(false);
            if (OpenConnection(db, FileUri(db.path, "?mode=ro&immutable=1"), SQLITE_OPEN_READONLY) != SQLITE_OK)
                throw SqlError{sqlite3_errcode(db.handle)};
            CheckStore(db);
        }
    } catch (const SqlError& e) {
        db.CloseConnection(false);
        // A file we cannot read at all is as unusable as a damaged one.
        const int rc = e.rc & 0xFF;
        throw StatusError{rc == SQLITE_CANTOPEN || rc == SQLITE_PERM || rc == SQLITE_READONLY ? Status::BadDb
                                                                                               : FromSqlite(e.rc)};
    } catch (...) {
        db.CloseConnection(false);
        throw;
    }
    if (db.writable) {
        // The WAL's side files stay when the last connection closes, so that a user who may
        // only read the store can still open it.
        int persist = 1;
        sqlite3_file_control(db.handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // WAL keeps a commit safe against a crash; only a power loss may drop the last ones.
        sqlite3_exec(db.handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        // A checkpoint every 4000 pages instead of 1000: a writer over a big store, whose
        // writes land on pages all over it, syncs a quarter as often, and pages written
        // again within the longer log are copied once. The log is cut back to 1 MiB when it
        // starts over, and emptied at close.
        sqlite3_exec(db.handle, "PRAGMA wal_autocheckpoint=4000; PRAGMA journal_size_limit=1048576", nullptr, nullptr,
                     nullptr);
    }
    // SQLite's default cache (2 MiB) holds little more than the upper levels of a big store's
    // trees: at 10^6 values a lookup then reads about three pages from the system on each
    // open and read. The cache grows only with the pages read, so a small store costs no more.
    sqlite3_exec(db.handle, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    db.dbId = IdOf(db.path);
    db.walId = IdOf(db.path + "-wal");
    db.shmId = IdOf(db.path + "-shm");
}

// An empty store in memory that answers reads while no file exists.
void OpenPlaceholder(Db& db, CodePage acp) {
    db.placeholder = true;
    db.writable = false;
    db.dbId = db.walId = db.shmId = FileId{};
    try {
        if (OpenConnection(db, ":memory:", SQLITE_OPEN_READWRITE) != SQLITE_OK) throw SqlError{SQLITE_NOMEM};
        Initialize(db.handle, acp);
        CheckStore(db);
    } catch (const SqlError& e) {
        db.CloseConnection(false);
        throw StatusError{FromSqlite(e.rc)};
    }
}

Status FromErrno(int err) {
    return err == EACCES || err == EPERM || err == EROFS ? Status::AccessDenied : Status::CantWrite;
}

// Makes the store file for the first change: built whole under a temporary name and linked
// into place, so that nobody ever meets a half-made store; a store someone else made
// meanwhile is kept.
void CreateStoreFile(const Db& db, CodePage acp) {
    std::error_code ec;
    std::filesystem::create_directories(db.dir, ec);
    if (ec) throw StatusError{FromErrno(ec.value())};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = db.path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw StatusError{FromErrno(errno)};
    }
    if (fd < 0) throw StatusError{Status::CantWrite};
    close(fd);
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    Status failure = Status::Success;
    if (rc == SQLITE_OK) {
        try {
            Initialize(h, acp);
        } catch (const SqlError& e) {
            failure = FromSqlite(e.rc);
        }
    } else {
        failure = FromSqlite(rc);
    }
    sqlite3_close_v2(h);  // checkpoints: the file alone holds the new store
    if (failure == Status::Success && link(temp.c_str(), db.path.c_str()) != 0 && errno != EEXIST)
        failure = FromErrno(errno);
    unlink(temp.c_str());
    unlink((temp + "-wal").c_str());
    unlink((temp + "-shm").c_str());
    if (failure != Status::Success) throw StatusError{failure};
}

// Opens one root's store: its file when there is one, else an empty stand-in.
std::unique_ptr<Db> OpenDb(int root, const std::string& dir, CodePage acp) {
    auto db = std::make_unique<Db>();
    db->root = root;
    db->dir = dir;
    db->path = dir + (root == kMachine ? "/machine.db" : "/user.db");
    db->pid = getpid();
    db->cp = acp;
    struct stat st {};
    if (lstat(db->path.c_str(), &st) != 0 && errno == ENOENT) OpenPlaceholder(*db, acp);
    else OpenStoreFile(*db);
    db->generation = nextGeneration++;
    return db;
}

// Replaces the stand-in by the store file, made now unless someone else made it; handles
// taken from the stand-in (only ever its root) stay good.
void MakeStore(Db& db, CodePage acp) {
    if (!db.placeholder) return;
    if (!IdOf(db.path).known) CreateStoreFile(db, acp);
    db.CloseConnection(false);
    try {
        OpenStoreFile(db);
    } catch (...) {
        OpenPlaceholder(db, acp);
        throw;
    }
}

// True while the files the connection holds are still the ones the store's names lead to:
// deleted or replaced files take writes that nobody will ever read.
bool FilesIntact(const Db& db) {
    if (db.placeholder) return !IdOf(db.path).known;
    if (!SameFile(db.dbId, IdOf(db.path))) return false;
    if (db.walId.known && !SameFile(db.walId, IdOf(db.path + "-wal"))) return false;
    if (db.shmId.known && !SameFile(db.shmId, IdOf(db.path + "-shm"))) return false;
    return true;
}

// Opens the store afresh after its files changed under the connection. Handles stay good
// only when the database file is the same one.
void Reconnect(Db& db, CodePage acp) {
    const bool sameDb = !db.placeholder && SameFile(db.dbId, IdOf(db.path));
    db.CloseConnection(false);
    struct stat st {};
    if (lstat(db.path.c_str(), &st) != 0 && errno == ENOENT) {
        OpenPlaceholder(db, acp);
    } else {
        try {
            OpenStoreFile(db);
        } catch (...) {
            OpenPlaceholder(db, acp);
            db.generation = nextGeneration++;
            throw;
        }
    }
    if (!sameDb && !db.placeholder) db.generation = nextGeneration++;
}

// May the user change this store (or make it, while there is none)?
bool CanChange(const Db& db) {
    if (!db.placeholder) return db.writable && IsWritableByUser(db.path);
    std::filesystem::path p(db.dir);
    while (!p.empty()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && access(p.c_str(), W_OK) == 0;
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return false;
}

// Runs f with a consistent view of the database.
template <class F>
auto Read(Db& db, F&& f) -> decltype(f()) {
    if (db.txDepth > 0) return f();
    Exec(db, kBegin);
    try {
        auto result = f();
        Exec(db, kCommit);
        return result;
    } catch (...) {
        RollbackQuietly(db);
        throw;
    }
}

// Runs f as one change: its own transaction, or part of the open Transaction(). f looks
// things up first and calls RequireWritable() before its first change, so that a store
// the user cannot write still reports a missing key as missing.
template <class F>
Status Write(Db& db, F&& f) {
    if (db.txDepth > 0) {
        if (db.txPoison != Status::Success) return db.txPoison;
        try {
            db.writeAllowed = true;
            f();
            db.writeAllowed = false;
            return Status::Success;
        } catch (const StatusError& e) {
            db.writeAllowed = false;
            db.txLastFailure = e.status;
            return e.status;
        } catch (const SqlError& e) {
            // Part of a change may have landed: the whole transaction must go.
            db.writeAllowed = false;
            db.txPoison = db.txLastFailure = FromSqlite(e.rc);
            db.DropAnchors();
            return db.txPoison;
        } catch (...) {
            db.writeAllowed = false;
            db.txPoison = db.txLastFailure = Status::CantWrite;
            db.DropAnchors();
            throw;
        }
    }
    if (db.placeholder) {
        // Look first: a change that finds nothing to change (a missing key to delete, a
        // refused right) makes no store.
        try {
            db.writeAllowed = CanChange(db);
            Read(db, [&] {
                f();
                return 0;
            });
            db.writeAllowed = false;
            return Status::Success;
        } catch (const NeedStore&) {
            db.writeAllowed = false;
        } catch (...) {
            db.writeAllowed = false;
            throw;
        }
        MakeStore(db, db.cp);
    }
    if (!CanChange(db)) {
        Read(db, [&] {
            f();
            return 0;
        });
        return Status::Success;
    }
    Exec(db, kBeginImmediate);
    try {
        db.writeAllowed = true;
        f();
        db.writeAllowed = false;
        Exec(db, kCommit);
    } catch (...) {
        db.writeAllowed = false;
        RollbackQuietly(db);
        throw;
    }
    if (!FilesIntact(db)) throw StatusError{Status::CantWrite};
    return Status::Success;
}

void RequireWritable(const Db& db) {
    if (!db.writeAllowed) throw StatusError{Status::AccessDenied};
    if (db.placeholder) throw NeedStore{};
}

struct KeyRow {
    std::int64_t parent = 0;
    std::string fold;
    bool protectedKey = false;
};

// The row of a key a handle refers to; KeyDeleted when it has gone meanwhile.
KeyRow LiveKey(Db& db, std::int64_t id) {
    Query q(db, kKeyRow);
    q.Int(1, id);
    if (!q.Step()) throw StatusError{Status::KeyDeleted};
    return KeyRow{q.ColInt(0), q.ColBytes(1), q.ColInt(2) != 0};
}

// Splits a path at "\" (never at a double-byte character's trail byte). One leading and
// one trailing "\" are ignored; an empty component in between is an error.
std::vector<std::string_view> SplitPath(std::string_view path, CodePage cp) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (path.empty()) return parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsLeadByte(cp, static_cast<unsigned char>(path[i]))) {
            ++i;
        } else if (path[i] == '\\') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < path.size()) parts.push_back(path.substr(start));
    for (std::string_view p : parts)
        if (p.empty()) throw StatusError{Status::InvalidParameter};
    return parts;
}

struct Found {
    std::int64_t id = 0;
    bool protectedKey = false;
};

std::optional<Found> FindChild(Db& db, std::int64_t parent, std::string_view fold) {
    Query q(db, kFindChild);
    q.Int(1, parent).Bytes(2, fold);
    if (!q.Step()) return std::nullopt;
    return Found{q.ColInt(0), q.ColInt(1) != 0};
}

// Walks parts from base. *depth gets the number of parts found.
Found Resolve(Db& db, std::int64_t base, bool baseProtected,
              const std::vector<std::string_view>& parts, std::size_t* depth) {
    Found at{base, baseProtected};
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        std::optional<Found> next = FindChild(db, at.id, FoldUpper(parts[i], db.cp));
        if (!next) break;
        at = *next;
    }
    *depth = i;
    return at;
}

// The existing key at subKey below base; FileNotFound when any part of the path is missing.
Found ResolveExisting(Db& db, HKey base, const std::string& subKey) {
    const KeyRow baseRow = LiveKey(db, base->id);
    const auto parts = SplitPath(subKey, db.cp);
    std::size_t depth = 0;
    const Found f = Resolve(db, base->id, baseRow.protectedKey, parts, &depth);
    if (depth < parts.size()) throw StatusError{Status::FileNotFound};
    return f;
}

void CheckAccess(Db& db, bool protectedKey, std::uint32_t access) {
    if ((access & kWriteRights) == 0) return;
    if (protectedKey || !CanChange(db)) throw StatusError{Status::AccessDenied};
}

void AnchorAfterInsert(Db& db, std::int64_t parent, std::string_view fold) {
    for (EnumAnchor& a : db.anchors)
        if (a.valid && a.parent == parent && fold < std::string_view(a.fold)) ++a.rank;
}

void AnchorAfterDelete(Db& db, std::int64_t parent, std::string_view fold) {
    for (EnumAnchor& a : db.anchors)
        if (a.valid && a.parent == parent && fold < std::string_view(a.fold)) --a.rank;
    // Key ids are never reused, so an anchor inside the deleted key is never met again.
}

class SqliteRegistry final : public Registry {
public:
    SqliteRegistry(std::string machineDir, std::string userDir, CodePage acp)
        : dirs_{std::move(machineDir), std::move(userDir)}, acp_(acp) {}
    ~SqliteRegistry() override;

    Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) override;
    Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                     bool* created) override;
    Status CloseKey(HKey key) override;
    Status DeleteKey(HKey base, const std::string& subKey) override;
    Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) override;
    Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen, std::uint32_t* values,
                        std::uint32_t* maxValueNameLen, std::uint32_t* maxValueLen) override;
    Status QueryValue(HKey key, const std::string& name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* cbData) override;
    Status SetValue(HKey key, const std::string& name, std::uint32_t type, const unsigned char* data,
                    std::uint32_t cbData) override;
    Status DeleteValue(HKey key, const std::string& name) override;
    Status EnumValues(HKey key, std::vector<Value>* values) override;
    Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) override;
    Status Transaction(HKey base, const std::function<bool()>& fn) override;
    std::string StoreLocation(HKey root) override;

private:
    Db& GetDb(int root);
    // The database of a handle; a predefined root becomes its own handle object here.
    Db& DbFor(HKey& key);
    HKey NewHandle(const Db& db, std::int64_t id, std::uint32_t access);
    template <class F>
    Status Guard(F&& f);

    const std::array<std::string, 2> dirs_;
    const CodePage acp_;
    std::recursive_mutex mutex_;
    std::array<std::unique_ptr<Db>, 2> dbs_;
    std::unordered_set<const KeyHandle*> liveHandles_;
};

SqliteRegistry::~SqliteRegistry() {
    for (const KeyHandle* h : liveHandles_) delete h;
    for (std::unique_ptr<Db>& slot : dbs_)
        if (slot && slot->pid != getpid()) static_cast<void>(slot.release());  // the parent's, see GetDb
}

Db& SqliteRegistry::GetDb(int root) {
    std::unique_ptr<Db>& slot = dbs_[static_cast<std::size_t>(root)];
    if (slot && slot->pid != getpid()) {
        // A connection inherited through fork() belongs to the parent; closing it here
        // could disturb the parent's locks and files, so it is left as it is.
        static_cast<void>(slot.release());
    }
    if (!slot) slot = OpenDb(root, dirs_[static_cast<std::size_t>(root)], acp_);
    else if (slot->txDepth == 0 && !FilesIntact(*slot)) Reconnect(*slot, acp_);
    return *slot;
}

Db& SqliteRegistry::DbFor(HKey& key) {
    if (key == kLocalMachine) key = &machineRoot;
    else if (key == kCurrentUser) key = &userRoot;
    else if (!key || !liveHandles_.count(key)) throw StatusError{Status::InvalidHandle};
    Db& db = GetDb(key->root);
    if (key->generation != 0 && db.generation != key->generation) throw StatusError{Status::InvalidHandle};
    return db;
}

HKey SqliteRegistry::NewHandle(const Db& db, std::int64_t id, std::uint32_t access) {
    auto* h = new KeyHandle{db.root, id, access, db.generation};
    liveHandles_.insert(h);
    return h;
}

template <class F>
Status SqliteRegistry::Guard(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        return f();
    } catch (const StatusError& e) {
        return e.status;
    } catch (const SqlError& e) {
        return FromSqlite(e.rc);
    } catch (const std::bad_alloc&) {
        return Status::CantWrite;
    }
}

}  // namespace

Status SqliteRegistry::OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) {
    if (!result) return Status::InvalidParameter;
    *result = nullptr;
    return Guard([&] {
        Db& db = DbFor(base);
        const Found key = Read(db, [&] {
            const Found f = ResolveExisting(db, base, subKey);
            CheckAccess(db, f.protectedKey, access);
            return f;
        });
        *result = NewHandle(db, key.id, access);
        return Status::Success;
    });
}

Status SqliteRegistry::CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                                 bool* created) {
    if (!result) return Status::InvalidParameter;
    *result = nullptr;
    if (created) *created = false;
    return Guard([&] {
        Db& db = DbFor(base);
        // Most calls find the key: they need no write lock, and succeed on a store the
        // user may only read when no write right is asked for.
        const auto parts = SplitPath(subKey, db.cp);
        std::optional<Found> existing = Read(db, [&]() -> std::optional<Found> {
            const KeyRow baseRow = LiveKey(db, base->id);
            std::size_t depth = 0;
            const Found f = Resolve(db, base->id, baseRow.protectedKey, parts, &depth);
            if (depth < parts.size()) return std::nullopt;
            CheckAccess(db, f.protectedKey, access);
            return f;
        });
        if (existing) {
            *result = NewHandle(db, existing->id, access);
            return Status::Success;
        }
        Found key;
        bool made = false;
        const Status st = Write(db, [&] {
            const KeyRow baseRow = LiveKey(db, base->id);
            std::size_t depth = 0;
            key = Resolve(db, base->id, baseRow.protectedKey, parts, &depth);
            if (depth == parts.size()) {  // made by someone else meanwhile
                CheckAccess(db, key.protectedKey, access);
                return;
            }
            if ((base->access & kKeyCreateSubKey) == 0 || key.protectedKey)
                throw StatusError{Status::AccessDenied};
            RequireWritable(db);
            for (std::size_t i = depth; i < parts.size(); ++i) {
                const std::string fold = FoldUpper(parts[i], db.cp);
                Query q(db, kInsertKey);
                q.Int(1, key.id).Bytes(2, parts[i]).Bytes(3, fold);
                q.Run();
                AnchorAfterInsert(db, key.id, fold);
                key = Found{sqlite3_last_insert_rowid(db.handle), false};
            }
            made = true;
        });
        if (st != Status::Success) return st;
        *result = NewHandle(db, key.id, access);
        if (created) *created = made;
        return Status::Success;
    });
}

Status SqliteRegistry::CloseKey(HKey key) {
    if (!key) return Status::InvalidHandle;
    if (key == kLocalMachine || key == kCurrentUser) return Status::Success;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (liveHandles_.erase(key) == 0) return Status::InvalidHandle;
    delete key;
    return Status::Success;
}

Status SqliteRegistry::DeleteKey(HKey base, const std::string& subKey) {
    return Guard([&] {
        Db& db = DbFor(base);
        return Write(db, [&] {
            const Found f = ResolveExisting(db, base, subKey);
            if (f.id == kRootId) throw StatusError{Status::AccessDenied};
            if (f.protectedKey) throw StatusError{Status::AccessDenied};
            {
                Query q(db, kHasChildren);
                q.Int(1, f.id);
                if (q.Step()) throw StatusError{Status::KeyHasChildren};
            }
            RequireWritable(db);
            const KeyRow row = LiveKey(db, f.id);
            Query(db, kDeleteValues).Int(1, f.id).Run();
            Query(db, kDeleteKeyRow).Int(1, f.id).Run();
            AnchorAfterDelete(db, row.parent, row.fold);
        });
    });
}

Status SqliteRegistry::EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) {
    if (!name || !nameLen) return Status::InvalidParameter;
    return Guard([&] {
        Db& db = DbFor(key);
        return Read(db, [&] {
            LiveKey(db, key->id);
            Query version(db, kDataVersion);
            version.Step();
            const std::int64_t dataVersion = version.ColInt(0);
            EnumAnchor* slot = nullptr;
            for (EnumAnchor& a : db.anchors) {
                if (a.valid && a.dataVersion != dataVersion) a.valid = false;  // another process wrote
                if (a.valid && a.parent == key->id) slot = &a;
            }
            if (!slot) {
                slot = &db.anchors[db.nextAnchor];
                db.nextAnchor = (db.nextAnchor + 1) % db.anchors.size();
                slot->valid = false;
            }
            EnumAnchor& a = *slot;
            const bool anchored = a.valid;
            std::string fold, found;
            bool have = false;
            if (anchored && index >= a.rank) {
                Query q(db, kEnumFrom);
                q.Int(1, key->id).Bytes(2, a.fold).Int(3, index - a.rank);
                if ((have = q.Step())) fold = q.ColBytes(0), found = q.ColBytes(1);
            } else if (anchored && a.rank - 1 - index < index) {
                Query q(db, kEnumBefore);
                q.Int(1, key->id).Bytes(2, a.fold).Int(3, a.rank - 1 - index);
                if ((have = q.Step())) fold = q.ColBytes(0), found = q.ColBytes(1);
            } else {
                Query q(db, kEnumAt);
                q.Int(1, key->id).Int(2, index);
                if ((have = q.Step())) fold = q.ColBytes(0), found = q.ColBytes(1);
            }
            if (!have) return Status::NoMoreItems;
            a = EnumAnchor{true, key->id, fold, index, dataVersion};
            if (*nameLen < found.size() + 1) {
                *nameLen = static_cast<std::uint32_t>(found.size() + 1);
                return Status::MoreData;
            }
            std::memcpy(name, found.data(), found.size());
            name[found.size()] = '\0';
            *nameLen = static_cast<std::uint32_t>(found.size());
            return Status::Success;
        });
    });
}

Status SqliteRegistry::QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen,
                    std::uint32_t* values, std::uint32_t* maxValueNameLen,
                    std::uint32_t* maxValueLen) {
    return Guard([&] {
        Db& db = DbFor(key);
        return Read(db, [&] {
            LiveKey(db, key->id);
            {
                Query q(db, kChildInfo);
                q.Int(1, key->id);
                q.Step();
                if (subKeys) *subKeys = static_cast<std::uint32_t>(q.ColInt(0));
                if (maxSubKeyLen) *maxSubKeyLen = static_cast<std::uint32_t>(q.ColInt(1));
            }
            Query q(db, kValueInfo);
            q.Int(1, key->id);
            q.Step();
            if (values) *values = static_cast<std::uint32_t>(q.ColInt(0));
            if (maxValueNameLen) *maxValueNameLen = static_cast<std::uint32_t>(q.ColInt(1));
            if (maxValueLen) *maxValueLen = static_cast<std::uint32_t>(q.ColInt(2));
            return Status::Success;
        });
    });
}

Status SqliteRegistry::QueryValue(HKey key, const std::string& name, std::uint32_t* type, unsigned char* data,
                  std::uint32_t* cbData) {
    if (data && !cbData) return Status::InvalidParameter;
    return Guard([&] {
        Db& db = DbFor(key);
        return Read(db, [&] {
            LiveKey(db, key->id);
            Query q(db, kGetValue);
            q.Int(1, key->id).Bytes(2, FoldUpper(name, db.cp));
            if (!q.Step()) return Status::FileNotFound;
            const std::string bytes = q.ColBytes(1);
            if (type) *type = static_cast<std::uint32_t>(q.ColInt(0));
            if (!cbData) return Status::Success;
            if (data && *cbData < bytes.size()) {
                *cbData = static_cast<std::uint32_t>(bytes.size());
                return Status::MoreData;
            }
            if (data && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
            *cbData = static_cast<std::uint32_t>(bytes.size());
            return Status::Success;
        });
    });
}

Status SqliteRegistry::SetValue(HKey key, const std::string& name, std::uint32_t type, const unsigned char* data,
                std::uint32_t cbData) {
    if (!data && cbData > 0) return Status::InvalidParameter;
    return Guard([&] {
        Db& db = DbFor(key);
        if ((key->access & kKeySetValue) == 0) return Status::AccessDenied;
        return Write(db, [&] {
            if (LiveKey(db, key->id).protectedKey) throw StatusError{Status::AccessDenied};
            RequireWritable(db);
            Query q(db, kPutValue);
            q.Int(1, key->id)
                .Bytes(2, FoldUpper(name, db.cp))
                .Bytes(3, name)
                .Int(4, type)
                .Bytes(5, std::string_view(reinterpret_cast<const char*>(data), data ? cbData : 0));
            q.Run();
        });
    });
}

Status SqliteRegistry::DeleteValue(HKey key, const std::string& name) {
    return Guard([&] {
        Db& db = DbFor(key);
        if ((key->access & kKeySetValue) == 0) return Status::AccessDenied;
        return Write(db, [&] {
            if (LiveKey(db, key->id).protectedKey) throw StatusError{Status::AccessDenied};
            const std::string fold = FoldUpper(name, db.cp);
            {
                Query q(db, kGetValue);
                q.Int(1, key->id).Bytes(2, fold);
                if (!q.Step()) throw StatusError{Status::FileNotFound};
            }
            RequireWritable(db);
            Query(db, kDeleteValue).Int(1, key->id).Bytes(2, fold).Run();
        });
    });
}

Status SqliteRegistry::EnumValues(HKey key, std::vector<Value>* values) {
    if (!values) return Status::InvalidParameter;
    return Guard([&] {
        Db& db = DbFor(key);
        std::vector<Value> list = Read(db, [&] {
            LiveKey(db, key->id);
            std::vector<Value> out;
            Query q(db, kListValues);
            q.Int(1, key->id);
            while (q.Step()) {
                const std::string bytes = q.ColBytes(2);
                out.push_back(Value{q.ColBytes(0), static_cast<std::uint32_t>(q.ColInt(1)),
                                    std::vector<unsigned char>(bytes.begin(), bytes.end())});
            }
            return out;
        });
        *values = std::move(list);
        return Status::Success;
    });
}

Status SqliteRegistry::SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) {
    return Guard([&] {
        Db& db = DbFor(base);
        return Write(db, [&] {
            const Found f = ResolveExisting(db, base, subKey);
            RequireWritable(db);
            Query(db, kSetProtected).Int(1, f.id).Int(2, protectedKey ? 1 : 0).Run();
        });
    });
}

Status SqliteRegistry::Transaction(HKey base, const std::function<bool()>& fn) {
    if (!fn) return Status::InvalidParameter;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Db* db = nullptr;
    try {
        db = &DbFor(base);
    } catch (const StatusError& e) {
        return e.status;
    } catch (const SqlError& e) {
        return FromSqlite(e.rc);
    }
    const auto failureOf = [db] {
        return db->txLastFailure != Status::Success ? db->txLastFailure : Status::CantWrite;
    };

    if (db->txDepth > 0) {
        // Joins the open transaction; a savepoint lets this part alone be undone.
        if (db->txPoison != Status::Success) return db->txPoison;
        try {
            Exec(*db, kSavepoint);
        } catch (const SqlError& e) {
            return db->txPoison = FromSqlite(e.rc);
        }
        ++db->txDepth;
        bool ok = false;
        const auto undo = [db] {
            if (!sqlite3_get_autocommit(db->handle)) {
                sqlite3_exec(db->handle, "ROLLBACK TO quill_tx", nullptr, nullptr, nullptr);
                sqlite3_exec(db->handle, "RELEASE quill_tx", nullptr, nullptr, nullptr);
            }
            db->DropAnchors();
        };
        try {
            ok = fn();
        } catch (...) {
            --db->txDepth;
            undo();
            throw;
        }
        --db->txDepth;
        if (db->txPoison != Status::Success) return db->txPoison;
        if (!ok) {
            undo();
            return failureOf();
        }
        try {
            Exec(*db, kRelease);
        } catch (const SqlError& e) {
            return db->txPoison = FromSqlite(e.rc);
        }
        return Status::Success;
    }

    try {
        if (db->placeholder && CanChange(*db)) MakeStore(*db, db->cp);
    } catch (const StatusError& e) {
        return e.status;
    } catch (const SqlError& e) {
        return FromSqlite(e.rc);
    }
    if (!CanChange(*db)) return Status::AccessDenied;
    try {
        Exec(*db, kBeginImmediate);
    } catch (const SqlError& e) {
        return FromSqlite(e.rc);
    }
    db->txDepth = 1;
    db->txPoison = db->txLastFailure = Status::Success;
    bool ok = false;
    try {
        ok = fn();
    } catch (...) {
        db->txDepth = 0;
        RollbackQuietly(*db);
        throw;
    }
    db->txDepth = 0;
    if (db->txPoison != Status::Success || !ok) {
        const Status st = db->txPoison != Status::Success ? db->txPoison : failureOf();
        RollbackQuietly(*db);
        return st;
    }
    try {
        Exec(*db, kCommit);
    } catch (const SqlError& e) {
        RollbackQuietly(*db);
        return FromSqlite(e.rc);
    }
    return FilesIntact(*db) ? Status::Success : Status::CantWrite;
}

std::string SqliteRegistry::StoreLocation(HKey root) {
    if (root == kLocalMachine) return dirs_[kMachine] + "/machine.db";
    if (root == kCurrentUser) return dirs_[kUser] + "/user.db";
    return {};
}

std::unique_ptr<Registry> NewSqliteRegistry(std::string dir, CodePage acp) {
    return std::make_unique<SqliteRegistry>(dir, dir, acp);
}

std::unique_ptr<Registry> NewSqliteRegistry(std::string machineDir, std::string userDir, CodePage acp) {
    return std::make_unique<SqliteRegistry>(std::move(machineDir), std::move(userDir), acp);
}

}  // namespace platform::reg
