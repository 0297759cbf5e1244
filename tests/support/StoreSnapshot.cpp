/*
 * Registry contents are read and written here for test comparisons. Take opens root\path and hands
 * it to Walk, which stores each key's values under its upper-cased full path and then recurses
 * into its subkeys. TakeAll runs Take on every top-level key of both roots and merges the parts
 * into one map. Dump turns a Snapshot into text, so a failed comparison shows the difference. Put,
 * Get and KeyExists each open and close their own handle for a single key or value.
 */
#include "support/StoreSnapshot.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace reg = platform::reg;

namespace testing_support {

namespace {

// Depth-first: a key's values are recorded before its subkeys are visited, and each child handle
// is closed once its whole subtree is done. An ASSERT failure returns only from the current call,
// so the parent's loop goes on with its next subkey.
void Walk(reg::Registry& r, reg::HKey key, const std::string& name, Snapshot* out) {
    std::vector<reg::Value> values;
    ASSERT_EQ(r.EnumValues(key, &values), reg::Status::Success) << name;
    // Only ASCII letters are folded, so "Software\\Foo" and "SOFTWARE\\FOO" share one map entry,
    // while bytes above 0x7F stay as they are.
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    (*out)[upper] = values;
    for (std::uint32_t i = 0;; ++i) {
        char buf[1024];
        // EnumKey takes len as the buffer size and gives it back as the name's length, so len must
        // be reset for every index.
        std::uint32_t len = sizeof buf;
        reg::Status s = r.EnumKey(key, i, buf, &len);
        if (s == reg::Status::NoMoreItems) break;
        ASSERT_EQ(s, reg::Status::Success);
        std::string sub(buf, len);
        reg::HKey child = nullptr;
        ASSERT_EQ(r.OpenKey(key, sub, reg::kKeyRead, &child), reg::Status::Success);
        Walk(r, child, name + "\\" + sub, out);
        r.CloseKey(child);
    }
}

}  // namespace

Snapshot Take(reg::Registry& r, reg::HKey root, const std::string& path) {
    Snapshot s;
    reg::HKey key = nullptr;
    // A missing or unreadable key gives an empty map rather than a test failure, so comparing
    // against a key that was never written sees an empty Snapshot.
    if (r.OpenKey(root, path, reg::kKeyRead, &key) != reg::Status::Success) return s;
    Walk(r, key, std::string(reg::RootName(root)) + "\\" + path, &s);
    r.CloseKey(key);
    return s;
}

Snapshot TakeAll(reg::Registry& r) {
    Snapshot s;
    for (reg::HKey root : {reg::kLocalMachine, reg::kCurrentUser}) {
        for (std::uint32_t i = 0;; ++i) {
            char buf[1024];
            std::uint32_t len = sizeof buf;
            // The loop stops at the first status other than Success, NoMoreItems included. Each
            // part's entries start with the root's name, so merging the parts keeps them apart.
            if (r.EnumKey(root, i, buf, &len) != reg::Status::Success) break;
            Snapshot part = Take(r, root, std::string(buf, len));
            s.insert(part.begin(), part.end());
        }
    }
    return s;
}

std::string Dump(const Snapshot& s) {
    std::string out;
    for (const auto& [key, values] : s) {
        out += "[" + key + "]\n";
        for (const reg::Value& v : values) {
            // The type prints in decimal and the data as two-digit hex bytes, e.g. data made by
            // Dword(1) prints as " 01 00 00 00".
            out += "  \"" + v.name + "\" type " + std::to_string(v.type) + ":";
            for (unsigned char b : v.data) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", b);
                out += hex;
            }
            out += "\n";
        }
    }
    return out;
}

void Put(reg::Registry& r, reg::HKey root, const std::string& path, const std::string& name, std::uint32_t type,
         const std::vector<unsigned char>& data) {
    reg::HKey key = nullptr;
    ASSERT_EQ(r.CreateKey(root, path, reg::kKeyAllAccess, &key), reg::Status::Success) << path;
    // Empty data is passed as the address of a one-byte dummy, so SetValue never sees the null
    // pointer that data() may return for an empty vector; the size passed is still 0.
    static const unsigned char none = 0;
    ASSERT_EQ(r.SetValue(key, name, type, data.empty() ? &none : data.data(),
                            static_cast<std::uint32_t>(data.size())),
              reg::Status::Success);
    r.CloseKey(key);
}

bool KeyExists(reg::Registry& r, reg::HKey root, const std::string& path) {
    reg::HKey key = nullptr;
    if (r.OpenKey(root, path, reg::kKeyRead, &key) != reg::Status::Success) return false;
    r.CloseKey(key);
    return true;
}

Stored Get(reg::Registry& r, reg::HKey root, const std::string& path, const std::string& name) {
    Stored s;
    reg::HKey key = nullptr;
    s.status = r.OpenKey(root, path, reg::kKeyRead, &key);
    if (s.status != reg::Status::Success) return s;
    std::uint32_t size = 0;
    // A null buffer first asks only for the size. The second call reads into a buffer of that
    // size, and the resize after it trims to the length that call reports. A missing key or value
    // leaves type 0, empty data and the failing status.
    s.status = r.QueryValue(key, name, &s.type, nullptr, &size);
    if (s.status == reg::Status::Success) {
        s.data.resize(size);
        s.status = r.QueryValue(key, name, &s.type, s.data.data(), &size);
        s.data.resize(size);
    }
    r.CloseKey(key);
    return s;
}

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<unsigned char> Sz(const std::string& s) {
    auto b = Bytes(s);
    b.push_back(0);
    return b;
}
// Little-endian byte order, lowest byte first: 0x01020304 becomes {04, 03, 02, 01}.
std::vector<unsigned char> Dword(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

}  // namespace testing_support
