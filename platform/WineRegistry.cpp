/*
 * Implements the Registry interface on a Wine prefix by driving a helper program that runs under
 * wine, talking to it over two pipes. Each Registry call becomes one length-framed request: an op
 * byte, handle ids, UTF-16 names and raw data. Helper sends the request and returns the reply,
 * whose body starts with a status. Code-page strings are converted to UTF-16 on the way out and
 * back on the way in. Local KeyHandle objects, owned through live_, pair the helper's handle id
 * with the root, the full path and the access asked for. Inside Transaction() each change first
 * notes in undo_ what it replaces, and a failed transaction replays those notes backwards.
 */
#include "platform/WineRegistry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/FileTests.h"

// Spawn copies this environment into the child, leaving out any WINEPREFIX entry.
extern char** environ;

namespace platform::reg {

// The tool's side of one key the helper holds open.
struct KeyHandle {
    // The helper's id for this key, sent as the base or target of every later request about it.
    std::uint64_t remote;
    // The access asked for when the key was opened; ValueToChange checks it for kKeySetValue
    // before any value is set or deleted.
    std::uint32_t access;
    // kLocalMachine or kCurrentUser; UndoTo uses it with path to reopen the key from its root.
    HKey root;
    std::u16string path;  // below the root, "\"-separated
};

namespace {

// Numbered from 1 in this order; the byte starts every request body.
enum Op : unsigned char {
    kOpHello = 1, kOpOpen, kOpCreate, kOpClose, kOpDeleteKey, kOpListKeys, kOpListValues,
    kOpQueryValue, kOpSetValue, kOpDeleteValue,
};
constexpr std::uint32_t kProtocolVersion = 1;
// Largest reply body accepted, 256 MiB; a bigger length prefix is treated as a helper that answers
// nonsense.
constexpr std::uint32_t kMaxReply = 256u << 20;

bool IsStringType(std::uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

// A request or a reply body.
struct Out {
    std::string bytes;
    Out& U8(unsigned char v) { bytes.push_back(static_cast<char>(v)); return *this; }
    // Integers are appended as their raw memory, so they go in host byte order.
    Out& U32(std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); return *this; }
    Out& U64(std::uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), 8); return *this; }
    // A 32-bit byte count, then the bytes; Wide sends UTF-16 text this way at two bytes per code
    // unit.
    Out& Raw(std::string_view b) { U32(static_cast<std::uint32_t>(b.size())); bytes.append(b); return *this; }
    Out& Wide(std::u16string_view w) {
        return Raw(std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2));
    }
};

// Reads a reply body from the front. A short read sets bad, which stays set, and every later read
// then returns zero or empty. Callers can therefore read several fields and test bad once.
struct In {
    std::string_view rest;
    bool bad = false;
    template <class T>
    T Num() {
        T v{};
        if (rest.size() < sizeof v) { bad = true; return v; }
        std::memcpy(&v, rest.data(), sizeof v);
        rest.remove_prefix(sizeof v);
        return v;
    }
    std::string Raw() {
        const auto n = Num<std::uint32_t>();
        // Testing bad first means a failed length read is not used as a count.
        if (bad || rest.size() < n) { bad = true; return {}; }
        std::string s(rest.substr(0, n));
        rest.remove_prefix(n);
        return s;
    }
    std::u16string Wide() {
        const std::string s = Raw();
        // An odd trailing byte is dropped: a 5-byte field gives 2 code units.
        std::u16string w(s.size() / 2, u'\0');
        std::memcpy(w.data(), s.data(), w.size() * 2);
        return w;
    }
};

// Turns raw string-value data into UTF-16 the same way, dropping any odd last byte.
std::u16string WideOf(const std::string& raw) {
    std::u16string w(raw.size() / 2, u'\0');
    std::memcpy(w.data(), raw.data(), w.size() * 2);
    return w;
}
std::string RawOf(std::u16string_view w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2); }

// A name with a slash is checked as given. Otherwise each PATH entry is tried in order and the
// first executable that also passes FileExists is returned. The result is empty when none is
// found.
std::string FindOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to this fixed list.
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry, such as the one between "::", means the current directory.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0 && FileExists(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

using Clock = std::chrono::steady_clock;

// The helper process under wine and the pipe to it.
class Helper {
public:
    // With startEarly, the helper is spawned here but greeted on the first Call. A spawn failure
    // is kept in failure_ and answers every call.
    explicit Helper(WineOptions options) : o_(std::move(options)) {
        if (o_.startEarly) failure_ = Spawn();
    }
    ~Helper() { Stop(); }

    // Sends one request and gives the reply's status and body. A helper that cannot be
    // started, stops answering or answers nonsense is stopped, and every call from then on
    // answers what went wrong.
    Status Call(const Out& request, In* reply) {
        // Failure is sticky: after one failure the helper is never started again by this object.
        if (failure_ != Status::Success) return failure_;
        if (!ready_) {
            // A pid without ready_ means Spawn already ran (startEarly), so only the greeting is
            // left to do.
            if (const Status st = pid_ > 0 ? Greet() : Start(); st != Status::Success) return failure_ = st;
        }
        // A timeout, a broken pipe or a bad length kills the helper, and every later call answers
        // NotReady.
        if (!Exchange(request.bytes, o_.callTimeoutMs, reply)) {
            Kill();
            return failure_ = Status::NotReady;
        }
        // Exchange guarantees at least 4 bytes, so the status read always succeeds; the rest of
        // the reply stays in reply for the caller.
        return static_cast<Status>(reply->Num<std::int32_t>());
    }

private:
    Status Start() {
        if (const Status st = Spawn(); st != Status::Success) return st;
        return Greet();
    }

    // Starts the helper under wine without waiting for it.
    Status Spawn() {
        // A missing helper file answers NotSupported, unlike the other start failures, which
        // answer NotReady.
        if (!FileExists(o_.helper)) return Status::NotSupported;
        const std::string wine = FindOnPath(o_.wine.empty() ? "wine" : o_.wine);
        if (wine.empty()) return Status::NotReady;
        // Wine would make a new prefix where there is none; the product's is an existing one.
        struct stat st {};
        // The prefix must already hold system.reg as a regular file.
        if (o_.prefix.empty() || stat((o_.prefix + "/system.reg").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Status::NotReady;

        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps these ends out of other children. The dup2 actions below give the helper
        // plain copies as its stdin and stdout.
        if (pipe2(toChild, O_CLOEXEC) != 0) return Status::NotReady;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return Status::NotReady;
        }
        // The environment is rebuilt so that the child sees exactly one WINEPREFIX, ours.
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string_view v(*e);
            if (v.starts_with("WINEPREFIX=")) continue;
            env.emplace_back(v);
        }
        env.push_back("WINEPREFIX=" + o_.prefix);
        // Wine's debug output is silenced unless the caller chose a setting.
        if (!std::getenv("WINEDEBUG")) env.push_back("WINEDEBUG=-all");
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string arg0 = wine, arg1 = o_.helper;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The helper reads requests on its stdin and writes replies on its stdout; stderr goes to
        // /dev/null.
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        // An empty mask for the child, so a signal blocked in this thread at spawn time (such as
        // SIGPIPE during WriteAll) is not blocked in the helper.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, wine.c_str(), &fa, &attr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // The parent drops the child's ends, so that a read sees end of file once the helper has
        // gone.
        close(toChild[0]);
        close(fromChild[1]);
        if (rc != 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return Status::NotReady;
        }
        pid_ = pid;
        to_ = toChild[1];
        from_ = fromChild[0];
        return Status::Success;
    }

    // The first exchange: the helper is up and speaks our protocol.
    Status Greet() {
        // Expects status 0 and kProtocolVersion; anything else, including a short reply, kills the
        // helper.
        In reply;
        if (!Exchange(Out().U8(kOpHello).bytes, o_.startTimeoutMs, &reply) ||
            reply.Num<std::int32_t>() != 0 || reply.Num<std::uint32_t>() != kProtocolVersion || reply.bad) {
            Kill();
            return Status::NotReady;
        }
        ready_ = true;
        return Status::Success;
    }

    bool Exchange(const std::string& body, int timeoutMs, In* reply) {
        // One deadline covers writing the request and reading the whole reply.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string frame;
        const auto n = static_cast<std::uint32_t>(body.size());
        frame.append(reinterpret_cast<const char*>(&n), 4);
        frame += body;
        if (!WriteAll(frame, deadline)) return false;
        std::uint32_t size = 0;
        if (!ReadAll(reinterpret_cast<char*>(&size), 4, deadline)) return false;
        // A reply shorter than its 4-byte status cannot be valid.
        if (size < 4 || size > kMaxReply) return false;
        buffer_.resize(size);
        if (!ReadAll(buffer_.data(), size, deadline)) return false;
        *reply = In{buffer_};
        return true;
    }

    // Waits for the pipe in short slices, so that a helper that died is noticed even while
    // something else keeps its end of the pipe open.
    bool WaitFor(int fd, short events, Clock::time_point deadline) {
        while (true) {
            // The remaining time is polled in slices of at most 200 ms, so the child is checked
            // for exit between slices.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, events, 0};
            const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
            // POLLHUP and POLLERR also count as ready, so the read or write that follows meets the
            // error itself.
            if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (rc < 0 && errno != EINTR) return false;
            // Reaping here clears pid_, so Kill will not signal a pid that is no longer ours.
            if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
        }
    }

    bool WriteAll(const std::string& data, Clock::time_point deadline) {
        // A helper that has gone must not end the tool by SIGPIPE.
        sigset_t pipeSet, old;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        // With SIGPIPE blocked, a write to a helper that has gone fails with EPIPE instead of
        // raising the signal.
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
        bool ok = true;
        for (std::size_t done = 0; done < data.size() && ok;) {
            if (!WaitFor(to_, POLLOUT, deadline)) {
                ok = false;
                break;
            }
            const ssize_t w = write(to_, data.data() + done, data.size() - done);
            if (w > 0) done += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EINTR && errno != EAGAIN) ok = false;
        }
        if (!ok) {
            const timespec zero{0, 0};
            // Any SIGPIPE left pending is consumed before the old mask returns, so it is not
            // delivered on unblocking.
            while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }

    bool ReadAll(char* dst, std::size_t size, Clock::time_point deadline) {
        for (std::size_t done = 0; done < size;) {
            if (!WaitFor(from_, POLLIN, deadline)) return false;
            const ssize_t r = read(from_, dst + done, size - done);
            // End of file: the helper closed stdout or exited in the middle of a reply.
            if (r == 0) return false;
            if (r > 0) done += static_cast<std::size_t>(r);
            else if (errno != EINTR && errno != EAGAIN) return false;
        }
        return true;
    }

    // Closing the write end gives the helper end of file on its stdin.
    void CloseFds() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
    }

    // Kills at once and reaps the child, so no zombie is left.
    void Kill() {
        CloseFds();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // The end of its stdin ends the helper; one that does not go in time is killed.
    void Stop() {
        // Closing the pipes first is what asks the helper to exit.
        CloseFds();
        if (pid_ <= 0) return;
        // The helper gets up to 5 seconds, checked every 10 ms, before Kill.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
    }

    // The options as given: paths, timeouts and startEarly.
    const WineOptions o_;
    pid_t pid_ = -1;
    // Set only by a successful Greet; it never goes back to false, but a later failure stops calls
    // through failure_.
    bool ready_ = false;  // the helper answered our greeting
    int to_ = -1, from_ = -1;
    // Success until the first failure; after that it is the answer to every call.
    Status failure_ = Status::Success;
    // Reused for each reply; In objects made from it view its bytes.
    std::string buffer_;
};

// A value as the helper sends it: a UTF-16 name, a type and data, with strings still in UTF-16
// bytes.
struct RawValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::string data;
};

// What a change inside Transaction() undoes, in the helper's own terms (UTF-16, raw data),
// so that an undo gives back exactly what was there.
struct Undo {
    // ValueWas undoes a set or deleted value, KeyMade deletes a key a create added, and KeyGone
    // recreates a deleted key with its values.
    enum Kind { ValueWas, KeyMade, KeyGone } kind;
    HKey root;
    std::u16string path;
    RawValue value;              // ValueWas: the old value (type kNoValue: there was none)
    std::vector<RawValue> values;  // KeyGone: the deleted key's values
    // For ValueWas, false means the value was absent, so undoing deletes it.
    bool existed = false;
};

class WineRegistry final : public Registry {
public:
    // prefix_ is declared before helper_, so it is copied from options before options is moved
    // into the helper.
    WineRegistry(WineOptions options, CodePage acp) : prefix_(options.prefix), helper_(std::move(options)), acp_(acp) {}
    ~WineRegistry() override {
        // Handles still open are freed without telling the helper; helper_ is stopped afterwards
        // by its own destructor.
        for (KeyHandle* h : live_) delete h;
    }

    Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) override {
        if (!result) return Status::InvalidParameter;
        *result = nullptr;
        const KeyHandle* b = nullptr;
        if (Status st = Resolve(base, &b); st != Status::Success) return st;
        std::u16string path;
        if (Status st = Normalize(subKey, &path); st != Status::Success) return st;
        // The helper resolves path under the base's remote id and decides whether access is
        // granted.
        return OpenRemote(b, path, access, result, false, nullptr);
    }

    Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                     bool* created) override {
        if (!result) return Status::InvalidParameter;
        *result = nullptr;
        if (created) *created = false;
        const KeyHandle* b = nullptr;
        if (Status st = Resolve(base, &b); st != Status::Success) return st;
        std::u16string path;
        if (Status st = Normalize(subKey, &path); st != Status::Success) return st;
        if (txDepth_ > 0) {
            // Missing path components are noted before the create, so a failed transaction can
            // remove exactly the keys this call adds.
            if (Status st = RecordCreate(*b, path); st != Status::Success) return Failed(st);
        }
        return Failed(OpenRemote(b, path, access, result, true, created));
    }

    Status CloseKey(HKey key) override {
        if (!key) return Status::InvalidHandle;
        // The roots are never freed; closing them always succeeds.
        if (key == kLocalMachine || key == kCurrentUser) return Status::Success;
        if (!live_.count(key)) return Status::InvalidHandle;
        live_.erase(key);
        In reply;
        // The helper's answer is ignored; the local handle is freed regardless.
        helper_.Call(Out().U8(kOpClose).U64(key->remote), &reply);
        delete key;
        return Status::Success;
    }

    Status DeleteKey(HKey base, const std::string& subKey) override {
        const KeyHandle* b = nullptr;
        if (Status st = Resolve(base, &b); st != Status::Success) return st;
        std::u16string path;
        if (Status st = Normalize(subKey, &path); st != Status::Success) return st;
        // An empty subKey under a root handle names the root itself.
        if (path.empty() && b->path.empty()) return Status::AccessDenied;  // a root is never deleted
        std::vector<RawValue> values;
        // Inside a transaction the key's own values are read first so that undo can recreate them.
        // A key that cannot be opened fails the delete and is recorded through Failed.
        if (txDepth_ > 0) {
            HKey k = nullptr;
            Status st = OpenRemote(b, path, kKeyRead, &k, false, nullptr);
            if (st == Status::Success) {
                st = ListValues(k->remote, &values);
                CloseKey(k);
            }
            if (st != Status::Success) return Failed(st);
        }
        In reply;
        const Status st = helper_.Call(Out().U8(kOpDeleteKey).U64(b->remote).Wide(path), &reply);
        if (st == Status::Success && txDepth_ > 0)
            undo_.push_back(Undo{Undo::KeyGone, b->root, Join(b->path, path), {}, std::move(values), true});
        return Failed(st);
    }

    // Each call fetches and sorts every subkey name afresh, so index counts in folded-name order.
    Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) override {
        if (!name || !nameLen) return Status::InvalidParameter;
        std::vector<std::string> names;
        if (Status st = SubKeyNames(key, &names); st != Status::Success) return st;
        if (index >= names.size()) return Status::NoMoreItems;
        const std::string& found = names[index];
        // The size check counts the terminator, but on success the length returned does not. For
        // "Foo": *nameLen 3 gives MoreData and 4; *nameLen 4 copies "Foo" plus the terminator and
        // returns 3.
        if (*nameLen < found.size() + 1) {
            *nameLen = static_cast<std::uint32_t>(found.size() + 1);
            return Status::MoreData;
        }
        std::memcpy(name, found.data(), found.size());
        name[found.size()] = '\0';
        *nameLen = static_cast<std::uint32_t>(found.size());
        return Status::Success;
    }

    Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen, std::uint32_t* values,
                        std::uint32_t* maxValueNameLen, std::uint32_t* maxValueLen) override {
        const KeyHandle* k = nullptr;
        if (Status st = Resolve(key, &k); st != Status::Success) return st;
        std::vector<std::string> names;
        if (Status st = SubKeyNames(key, &names); st != Status::Success) return st;
        std::vector<Value> list;
        if (Status st = EnumValues(key, &list); st != Status::Success) return st;
        // Lengths are counted in code-page bytes after conversion, not in UTF-16 units.
        std::size_t maxName = 0, maxValName = 0, maxData = 0;
        for (const auto& n : names) maxName = std::max(maxName, n.size());
        for (const auto& v : list) {
            maxValName = std::max(maxValName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        if (subKeys) *subKeys = static_cast<std::uint32_t>(names.size());
        if (maxSubKeyLen) *maxSubKeyLen = static_cast<std::uint32_t>(maxName);
        if (values) *values = static_cast<std::uint32_t>(list.size());
        if (maxValueNameLen) *maxValueNameLen = static_cast<std::uint32_t>(maxValName);
        if (maxValueLen) *maxValueLen = static_cast<std::uint32_t>(maxData);
        return Status::Success;
    }

    Status QueryValue(HKey key, const std::string& name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* cbData) override {
        // A data buffer needs a size; data null with a size present asks only for the size.
        if (data && !cbData) return Status::InvalidParameter;
        const KeyHandle* k = nullptr;
        if (Status st = Resolve(key, &k); st != Status::Success) return st;
        RawValue raw;
        if (Status st = QueryRaw(k->remote, AcpToUtf16(name, acp_), &raw); st != Status::Success) return st;
        // String types come back converted to the code page, so their size is that of the
        // converted text.
        const std::string bytes = ToAcpData(raw.type, raw.data);
        if (type) *type = raw.type;
        // Without cbData only the type is returned, and the data size is never checked.
        if (!cbData) return Status::Success;
        // Too small: the needed size is returned with MoreData. For example, *cbData 2 against 3
        // bytes of data gives 3 and MoreData.
        if (data && *cbData < bytes.size()) {
            *cbData = static_cast<std::uint32_t>(bytes.size());
            return Status::MoreData;
        }
        if (data && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        *cbData = static_cast<std::uint32_t>(bytes.size());
        return Status::Success;
    }

    Status SetValue(HKey key, const std::string& name, std::uint32_t type, const unsigned char* data,
                    std::uint32_t cbData) override {
        // Null data is accepted only with cbData 0, which sets an empty value.
        if (!data && cbData > 0) return Status::InvalidParameter;
        const KeyHandle* k = nullptr;
        std::u16string wname;
        if (Status st = ValueToChange(key, name, &k, &wname); st != Status::Success) return st;
        const std::string acpData(reinterpret_cast<const char*>(data), data ? cbData : 0);
        In reply;
        // String types are sent as UTF-16; all other types are sent as the bytes given.
        return Failed(helper_.Call(
            Out().U8(kOpSetValue).U64(k->remote).Wide(wname).U32(type).Raw(FromAcpData(type, acpData)), &reply));
    }

    Status DeleteValue(HKey key, const std::string& name) override {
        const KeyHandle* k = nullptr;
        std::u16string wname;
        if (Status st = ValueToChange(key, name, &k, &wname); st != Status::Success) return st;
        In reply;
        return Failed(helper_.Call(Out().U8(kOpDeleteValue).U64(k->remote).Wide(wname), &reply));
    }

    Status EnumValues(HKey key, std::vector<Value>* values) override {
        if (!values) return Status::InvalidParameter;
        const KeyHandle* k = nullptr;
        if (Status st = Resolve(key, &k); st != Status::Success) return st;
        std::vector<RawValue> raw;
        if (Status st = ListValues(k->remote, &raw); st != Status::Success) return st;
        std::vector<std::pair<std::string, Value>> sorted;
        // Each value is converted to the code page, then paired with its folded name as the sort
        // key.
        for (RawValue& r : raw) {
            Value v{Utf16ToAcp(r.name, acp_), r.type, {}};
            const std::string bytes = ToAcpData(r.type, r.data);
            v.data.assign(bytes.begin(), bytes.end());
            sorted.emplace_back(FoldUpper(v.name, acp_), std::move(v));
        }
        // A stable sort keeps the helper's order among names that fold to the same key.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        values->clear();
        for (auto& s : sorted) values->push_back(std::move(s.second));
        return Status::Success;
    }

    // This backend always refuses protection.
    Status SetKeyProtected(HKey, const std::string&, bool) override { return Status::AccessDenied; }

    // Wine has no registry transactions: every change made inside is written at once and
    // noted, and a failure undoes the noted changes in reverse order. All or nothing for
    // this process's failures; another process may see the changes in between, and a
    // crash in the middle keeps what was written so far.
    Status Transaction(HKey base, const std::function<bool()>& fn) override {
        if (!fn) return Status::InvalidParameter;
        const KeyHandle* b = nullptr;
        if (Status st = Resolve(base, &b); st != Status::Success) return st;
        // Changes noted from here on belong to this call; a failure undoes back to this mark.
        const std::size_t mark = undo_.size();
        // Only the outermost call resets the last failure, so a failure in a nested call still
        // reaches the outer one.
        if (txDepth_ == 0) lastFailure_ = Status::Success;
        ++txDepth_;
        bool ok = false;
        try {
            ok = fn();
        } catch (...) {
            // On an exception the changes are undone and the exception passes on; undo errors are
            // not reported.
            --txDepth_;
            UndoTo(mark);
            throw;
        }
        --txDepth_;
        if (!ok) {
            // fn returning false with no recorded failure is reported as CantWrite. A failed undo
            // outranks the original failure.
            const Status failure = lastFailure_ != Status::Success ? lastFailure_ : Status::CantWrite;
            const Status undone = UndoTo(mark);
            return undone != Status::Success ? undone : failure;
        }
        // A nested success keeps its notes, so a failing outer transaction can still undo them.
        if (txDepth_ == 0) undo_.clear();
        return Status::Success;
    }

    // Both roots report the prefix directory.
    std::string StoreLocation(HKey) override { return prefix_; }

private:
    // Roots map to the fixed machine_ and user_ handles; any other key must be one of live_.
    Status Resolve(HKey key, const KeyHandle** out) {
        if (key == kLocalMachine) *out = &machine_;
        else if (key == kCurrentUser) *out = &user_;
        else if (!key || !live_.count(key)) return Status::InvalidHandle;
        else *out = key;
        return Status::Success;
    }

    // One leading and one trailing "\" are ignored; an empty component is an error.
    Status Normalize(const std::string& subKey, std::u16string* out) {
        // For example, "\\A\\B\\" becomes "A\\B", and "\\" becomes empty, which names the base
        // itself. "\\\\A" and "A\\\\B" answer InvalidParameter.
        std::u16string p = AcpToUtf16(subKey, acp_);
        if (!p.empty() && p.front() == u'\\') p.erase(0, 1);
        if (!p.empty() && p.back() == u'\\') p.pop_back();
        if (!p.empty() && (p.front() == u'\\' || p.back() == u'\\' || p.find(u"\\\\") != std::u16string::npos))
            return Status::InvalidParameter;
        *out = std::move(p);
        return Status::Success;
    }

    static std::u16string Join(const std::u16string& a, const std::u16string& b) {
        if (a.empty()) return b;
        if (b.empty()) return a;
        return a + u'\\' + b;
    }

    // The request carries the base's remote id, the path relative to it and the access. The reply
    // gives the new id and whether the key was created.
    Status OpenRemote(const KeyHandle* base, const std::u16string& path, std::uint32_t access, HKey* result,
                      bool create, bool* created) {
        In reply;
        const Status st =
            helper_.Call(Out().U8(create ? kOpCreate : kOpOpen).U64(base->remote).Wide(path).U32(access), &reply);
        if (st != Status::Success) return st;
        const auto remote = reply.Num<std::uint64_t>();
        const auto made = reply.Num<unsigned char>();
        if (reply.bad) return Status::NotReady;
        // The handle stores the full path from the root, so undo can reopen it without the base
        // handle.
        auto* h = new KeyHandle{remote, access, base->root, Join(base->path, path)};
        live_.insert(h);
        *result = h;
        if (created) *created = made != 0;
        return Status::Success;
    }

    Status ListValues(std::uint64_t remote, std::vector<RawValue>* out) {
        In reply;
        const Status st = helper_.Call(Out().U8(kOpListValues).U64(remote), &reply);
        if (st != Status::Success) return st;
        // The reply is a count followed by name, type and data for each value; a truncated list
        // answers NotReady.
        const auto n = reply.Num<std::uint32_t>();
        out->clear();
        for (std::uint32_t i = 0; i < n && !reply.bad; ++i) {
            RawValue v;
            v.name = reply.Wide();
            v.type = reply.Num<std::uint32_t>();
            v.data = reply.Raw();
            out->push_back(std::move(v));
        }
        return reply.bad ? Status::NotReady : Status::Success;
    }

    Status QueryRaw(std::uint64_t remote, const std::u16string& name, RawValue* out) {
        In reply;
        const Status st = helper_.Call(Out().U8(kOpQueryValue).U64(remote).Wide(name), &reply);
        if (st != Status::Success) return st;
        // The helper sends no name back, so the name asked for is stored instead.
        out->name = name;
        out->type = reply.Num<std::uint32_t>();
        out->data = reply.Raw();
        return reply.bad ? Status::NotReady : Status::Success;
    }

    // Names of the subkeys in the store's order.
    Status SubKeyNames(HKey key, std::vector<std::string>* names) {
        const KeyHandle* k = nullptr;
        if (Status st = Resolve(key, &k); st != Status::Success) return st;
        In reply;
        const Status st = helper_.Call(Out().U8(kOpListKeys).U64(k->remote), &reply);
        if (st != Status::Success) return st;
        const auto n = reply.Num<std::uint32_t>();
        // Names are converted to the code page and sorted by their folded form, as in EnumValues.
        std::vector<std::pair<std::string, std::string>> sorted;
        for (std::uint32_t i = 0; i < n && !reply.bad; ++i) {
            std::string name = Utf16ToAcp(reply.Wide(), acp_);
            sorted.emplace_back(FoldUpper(name, acp_), std::move(name));
        }
        if (reply.bad) return Status::NotReady;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        names->clear();
        for (auto& s : sorted) names->push_back(std::move(s.second));
        return Status::Success;
    }

    // Only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are converted; other types pass unchanged.
    std::string ToAcpData(std::uint32_t type, const std::string& raw) const {
        return IsStringType(type) ? Utf16ToAcp(WideOf(raw), acp_) : raw;
    }
    std::string FromAcpData(std::uint32_t type, const std::string& acp) const {
        return IsStringType(type) ? RawOf(AcpToUtf16(acp, acp_)) : acp;
    }

    // Inside a transaction it records a failure for Transaction to report; the status itself is
    // passed through unchanged.
    Status Failed(Status st) {
        if (st != Status::Success && txDepth_ > 0) lastFailure_ = st;
        return st;
    }

    // The key and wide name of a value about to be set or deleted, its old state noted
    // inside a transaction.
    Status ValueToChange(HKey key, const std::string& name, const KeyHandle** k, std::u16string* wname) {
        if (Status st = Resolve(key, k); st != Status::Success) return st;
        // The check uses the access asked for at open, before the helper is asked anything.
        if (((*k)->access & kKeySetValue) == 0) return Status::AccessDenied;
        *wname = AcpToUtf16(name, acp_);
        if (txDepth_ > 0) {
            if (Status st = RecordValue(**k, *wname); st != Status::Success) return Failed(st);
        }
        return Status::Success;
    }

    // A lookup that answers FileNotFound counts as "no value" and is noted with existed false. Any
    // other error stops the change before it is made.
    Status RecordValue(const KeyHandle& k, const std::u16string& name) {
        Undo u{Undo::ValueWas, k.root, k.path, {}, {}, false};
        const Status st = QueryRaw(k.remote, name, &u.value);
        if (st != Status::Success && st != Status::FileNotFound) return st;
        u.existed = st == Status::Success;
        u.value.name = name;
        undo_.push_back(std::move(u));
        return Status::Success;
    }

    // Notes every component of path that does not exist yet, the outermost first.
    Status RecordCreate(const KeyHandle& base, const std::u16string& path) {
        const std::u16string full = Join(base.path, path);
        std::vector<std::u16string> prefixes;
        // Prefixes start after the base's own path. With base "A" and path "B\\C", full is
        // "A\\B\\C", i starts at 2, and the prefixes are "A\\B" and "A\\B\\C".
        for (std::size_t i = base.path.empty() ? 0 : base.path.size() + 1; i <= full.size(); ++i)
            if (i == full.size() || full[i] == u'\\') prefixes.push_back(full.substr(0, i));
        // Each prefix is probed from its root, because the notes store full paths.
        const KeyHandle* root = base.root == kLocalMachine ? &machine_ : &user_;
        for (const std::u16string& p : prefixes) {
            if (p.empty()) continue;
            HKey k = nullptr;
            const Status st = OpenRemote(root, p, kKeyRead, &k, false, nullptr);
            if (st == Status::Success) {
                CloseKey(k);
                continue;
            }
            if (st != Status::FileNotFound) return st;
            // Pushed outermost first, so UndoTo, which pops from the back, deletes the innermost
            // key first.
            undo_.push_back(Undo{Undo::KeyMade, base.root, p, {}, {}, false});
        }
        return Status::Success;
    }

    Status UndoTo(std::size_t mark) {
        Status result = Status::Success;
        const auto note = [&](Status st) {
            if (st != Status::Success && result == Status::Success) result = st;
        };
        // Notes are undone newest first. After an error the rest are still tried, and the first
        // error is the result.
        while (undo_.size() > mark) {
            Undo u = std::move(undo_.back());
            undo_.pop_back();
            const KeyHandle* root = u.root == kLocalMachine ? &machine_ : &user_;
            In reply;
            // A key this transaction made is deleted by its full path from the root.
            if (u.kind == Undo::KeyMade) {
                note(helper_.Call(Out().U8(kOpDeleteKey).U64(root->remote).Wide(u.path), &reply));
                continue;
            }
            HKey k = nullptr;
            // KeyGone opens with create, so the deleted key is made again; ValueWas needs the key
            // to exist still.
            Status st = OpenRemote(root, u.path, kKeyAllAccess, &k, u.kind == Undo::KeyGone, nullptr);
            note(st);
            if (st != Status::Success) continue;
            // A missing value is set back to its old type and bytes. A value that was absent is
            // deleted, and FileNotFound then counts as success.
            if (u.kind == Undo::ValueWas) {
                if (u.existed)
                    note(helper_.Call(Out().U8(kOpSetValue).U64(k->remote).Wide(u.value.name).U32(u.value.type)
                                          .Raw(u.value.data), &reply));
                else
                    st = helper_.Call(Out().U8(kOpDeleteValue).U64(k->remote).Wide(u.value.name), &reply),
                    note(st == Status::FileNotFound ? Status::Success : st);
            } else {
                // Only the deleted key's own values, as read before the delete, are set again.
                for (const RawValue& v : u.values)
                    note(helper_.Call(Out().U8(kOpSetValue).U64(k->remote).Wide(v.name).U32(v.type).Raw(v.data),
                                      &reply));
            }
            CloseKey(k);
        }
        return result;
    }

    const std::string prefix_;
    Helper helper_;
    const CodePage acp_;
    // Fixed remote ids the helper gets as bases for paths below each root. With full access,
    // ValueToChange never refuses a change made through a root.
    KeyHandle machine_{0x80000002u, kKeyAllAccess, kLocalMachine, {}};
    KeyHandle user_{0x80000001u, kKeyAllAccess, kCurrentUser, {}};
    // Every handle opened through OpenRemote and not yet closed; it is the only proof a non-root
    // HKey is valid.
    std::unordered_set<HKey> live_;
    // Nesting depth of Transaction(); changes are noted only while it is above 0.
    int txDepth_ = 0;
    // The last failure recorded through Failed in the current outermost transaction.
    Status lastFailure_ = Status::Success;
    // Notes of changes made inside open transactions, oldest first.
    std::vector<Undo> undo_;
};

}  // namespace

// The helper executable is looked for beside the given path, or in "." when the path has no slash.
std::string DefaultWineHelper(const std::string& executablePath) {
    const std::size_t slash = executablePath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : executablePath.substr(0, slash);
    return dir + "/quill-reghelper.exe";
}

// The helper starts now only when options.startEarly is set; otherwise it starts on the first
// call.
std::unique_ptr<Registry> NewWineRegistry(WineOptions options, CodePage acp) {
    return std::make_unique<WineRegistry>(std::move(options), acp);
}

}  // namespace platform::reg
