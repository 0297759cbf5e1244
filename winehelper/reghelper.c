/* quill-reghelper: the Win32 side of the tool's Wine registry backend.
 *
 * Runs under wine in the prefix whose registry the tool uses, and answers requests on
 * stdin with replies on stdout until stdin ends. Every name and every string crosses as
 * UTF-16LE, the way the wide-character registry functions take them; the tool converts
 * from and to its code page.
 *
 * A message is a little-endian u32 byte count and that many bytes. A request starts with
 * an op byte; a reply with the i32 Win32 status. Handles cross as u64; 0x80000001 and
 * 0x80000002 are HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
 */
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The first byte of every request is one of these op codes. Serve answers any other byte with
   ERROR_INVALID_PARAMETER and an empty body. */
enum {
    kOpHello = 1,
    kOpOpen = 2,
    kOpCreate = 3,
    kOpClose = 4,
    kOpDeleteKey = 5,
    kOpListKeys = 6,
    kOpListValues = 7,
    kOpQueryValue = 8,
    kOpSetValue = 9,
    kOpDeleteValue = 10,
};

/* kOpHello answers with this number so the tool can check that both sides use the same message
   layout. kMaxMessage limits a request to 64 MiB before any memory is taken for it. */
#define kProtocolVersion 1
#define kMaxMessage (64u << 20)

/* Standard input and output, set once in main and used only by ReadAll and WriteAll. */
static HANDLE in, out;

/* size bytes are in use out of cap allocated; a zero-initialised Buf is empty and owns no memory. */
typedef struct {
    unsigned char *data;
    uint32_t size, cap;
} Buf;

static void Put(Buf *b, const void *p, uint32_t n) {
    /* Capacity starts at 256 and doubles until the data fits: size 200 plus 100 more with cap 256
       grows to 512. An allocation failure ends the process with code 3. */
    if (b->size + n > b->cap) {
        uint32_t cap = b->cap ? b->cap : 256;
        while (cap < b->size + n) cap *= 2;
        b->data = realloc(b->data, cap);
        if (!b->data) ExitProcess(3);
        b->cap = cap;
    }
    memcpy(b->data + b->size, p, n);
    b->size += n;
}
/* Numbers are copied in memory order, which is little-endian on Windows, matching the wire format. */
static void PutU32(Buf *b, uint32_t v) { Put(b, &v, 4); }
static void PutU64(Buf *b, uint64_t v) { Put(b, &v, 8); }
/* Length-prefixed: a u32 byte count, then the bytes. */
static void PutBytes(Buf *b, const void *p, uint32_t n) {
    PutU32(b, n);
    Put(b, p, n);
}

typedef struct {
    const unsigned char *p;
    uint32_t left;
    int bad;
} Reader;

static int Take(Reader *r, void *dst, uint32_t n) {
    /* bad is sticky: once a read runs short, every later Take fails and zero-fills its target. A
       handler can therefore read all its fields first and check r->bad once. */
    if (r->bad || r->left < n) {
        r->bad = 1;
        memset(dst, 0, n);
        return 0;
    }
    memcpy(dst, r->p, n);
    r->p += n;
    r->left -= n;
    return 1;
}
static uint32_t TakeU32(Reader *r) {
    uint32_t v = 0;
    Take(r, &v, 4);
    return v;
}
static uint64_t TakeU64(Reader *r) {
    uint64_t v = 0;
    Take(r, &v, 8);
    return v;
}
/* A UTF-16 string, copied with a terminating NUL; free() it. */
static WCHAR *TakeWide(Reader *r) {
    uint32_t n = TakeU32(r);
    /* An odd byte count cannot be UTF-16, so it marks the request bad. The n + 2 bytes leave room
       for the NUL at index n/2: n = 6 holds three characters at 0..2 and the NUL at 3. */
    if (r->bad || n % 2 != 0 || r->left < n) {
        r->bad = 1;
        return NULL;
    }
    WCHAR *s = malloc(n + 2);
    if (!s) ExitProcess(3);
    memcpy(s, r->p, n);
    s[n / 2] = 0;
    r->p += n;
    r->left -= n;
    return s;
}
static const unsigned char *TakeBytes(Reader *r, uint32_t *n) {
    *n = TakeU32(r);
    if (r->bad || r->left < *n) {
        r->bad = 1;
        return NULL;
    }
    /* The pointer points into the request buffer, so it is valid only until main reads the next
       message into that buffer. */
    const unsigned char *p = r->p;
    r->p += *n;
    r->left -= *n;
    return p;
}

static int ReadAll(void *dst, DWORD n) {
    unsigned char *p = dst;
    while (n > 0) {
        DWORD got = 0;
        /* ReadFile may return fewer bytes than asked, so it is called in a loop. A zero-byte read
           counts as the end of input. */
        if (!ReadFile(in, p, n, &got, NULL) || got == 0) return 0;
        p += got;
        n -= got;
    }
    return 1;
}
static int WriteAll(const void *src, DWORD n) {
    const unsigned char *p = src;
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(out, p, n, &put, NULL) || put == 0) return 0;
        p += put;
        n -= put;
    }
    return 1;
}

static HKEY KeyOf(uint64_t h) {
    if (h == 0x80000001u) return HKEY_CURRENT_USER;
    if (h == 0x80000002u) return HKEY_LOCAL_MACHINE;
    /* Any other value is a handle this helper returned from an open or create, given back
       unchanged. */
    return (HKEY)(uintptr_t)h;
}

static LONG ListKeys(HKEY key, Buf *reply) {
    DWORD count = 0, maxLen = 0;
    LONG st = RegQueryInfoKeyW(key, NULL, NULL, NULL, &count, &maxLen, NULL, NULL, NULL, NULL, NULL, NULL);
    if (st != ERROR_SUCCESS) return st;
    /* RegQueryInfoKeyW gives the longest subkey name in characters without its NUL; the buffer
       adds slack on top of that. */
    WCHAR *name = malloc((maxLen + 2) * sizeof(WCHAR) + 512);
    Buf names = {0};
    uint32_t n = 0;
    for (DWORD i = 0;; ++i) {
        /* len must be reset each round, because RegEnumKeyExW overwrites it with the length of the
           name it returned. */
        DWORD len = maxLen + 256;
        st = RegEnumKeyExW(key, i, name, &len, NULL, NULL, NULL, NULL);
        if (st == ERROR_NO_MORE_ITEMS) break;
        if (st != ERROR_SUCCESS) {
            free(name);
            free(names.data);
            return st;
        }
        /* Names are collected in a separate Buf because the reply needs the count before them.
           Each name is length-prefixed UTF-16 without its NUL. */
        PutBytes(&names, name, len * sizeof(WCHAR));
        ++n;
    }
    free(name);
    PutU32(reply, n);
    if (names.size) Put(reply, names.data, names.size);
    free(names.data);
    return ERROR_SUCCESS;
}

static LONG ListValues(HKEY key, Buf *reply) {
    DWORD count = 0, maxName = 0, maxData = 0;
    LONG st = RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &count, &maxName, &maxData, NULL, NULL);
    if (st != ERROR_SUCCESS) return st;
    Buf items = {0};
    uint32_t n = 0;
    WCHAR *name = malloc((maxName + 2) * sizeof(WCHAR) + 512);
    BYTE *data = malloc(maxData + 16);
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = maxName + 256, size = maxData + 16, type = 0;
        st = RegEnumValueW(key, i, name, &nameLen, NULL, &type, data, &size);
        /* A value added or enlarged after the size query no longer fits. Everything is freed and
           the listing starts again with the new maxima, so the reply never carries a partial list. */
        if (st == ERROR_MORE_DATA) {  /* grew meanwhile: start again with room */
            free(name);
            free(data);
            free(items.data);
            return ListValues(key, reply);
        }
        if (st == ERROR_NO_MORE_ITEMS) break;
        if (st != ERROR_SUCCESS) {
            free(name);
            free(data);
            free(items.data);
            return st;
        }
        /* Each item is a length-prefixed UTF-16 name, a u32 type, then length-prefixed data. */
        PutBytes(&items, name, nameLen * sizeof(WCHAR));
        PutU32(&items, type);
        PutBytes(&items, data, size);
        ++n;
    }
    free(name);
    free(data);
    PutU32(reply, n);
    if (items.size) Put(reply, items.data, items.size);
    free(items.data);
    return ERROR_SUCCESS;
}

static LONG QueryValue(HKEY key, const WCHAR *name, Buf *reply) {
    for (;;) {
        DWORD type = 0, size = 0;
        /* The first call only sizes the buffer. If the value grows before the second call,
           ERROR_MORE_DATA starts another round; got then holds the length actually read. */
        LONG st = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
        if (st != ERROR_SUCCESS) return st;
        BYTE *data = malloc(size + 16);
        DWORD got = size + 16;
        st = RegQueryValueExW(key, name, NULL, &type, data, &got);
        if (st == ERROR_MORE_DATA) {
            free(data);
            continue;
        }
        if (st == ERROR_SUCCESS) {
            PutU32(reply, type);
            PutBytes(reply, data, got);
        }
        free(data);
        return st;
    }
}

/* The registry refuses to delete a key that has subkeys with a bare "access denied"; the
 * tool needs to know which it was. */
static LONG DeleteKey(HKEY base, const WCHAR *path) {
    HKEY key;
    /* The key is opened first, so a missing key reports its own status rather than being taken for
       the has-children case. */
    LONG st = RegOpenKeyExW(base, path, 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) return st;
    DWORD subKeys = 0;
    st = RegQueryInfoKeyW(key, NULL, NULL, NULL, &subKeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) return st;
    /* A key with subkeys is refused without calling RegDeleteKeyW, so this op never deletes a key
       that has subkeys. */
    if (subKeys > 0) return ERROR_KEY_HAS_CHILDREN;
    return RegDeleteKeyW(base, path);
}

static void Serve(Reader *r, Buf *reply) {
    unsigned char op = 0;
    Take(r, &op, 1);
    /* The default status, which is left in place for an unknown op. */
    LONG st = ERROR_INVALID_PARAMETER;
    Buf body = {0};
    switch (op) {
    case kOpHello:
        st = ERROR_SUCCESS;
        PutU32(&body, kProtocolVersion);
        break;
    case kOpOpen:
    case kOpCreate: {
        HKEY base = KeyOf(TakeU64(r));
        WCHAR *path = TakeWide(r);
        REGSAM access = TakeU32(r);
        /* On a short request path may be NULL, so the call is skipped. */
        if (r->bad) break;
        HKEY key = NULL;
        DWORD disposition = 0;
        /* disposition stays 0 for an open, so created is 0; a create sets it to 1 only when a new
           key was made. The body is the u64 handle and that byte. */
        st = op == kOpOpen ? RegOpenKeyExW(base, path, 0, access, &key)
                           : RegCreateKeyExW(base, path, 0, NULL, 0, access, NULL, &key, &disposition);
        free(path);
        if (st == ERROR_SUCCESS) {
            PutU64(&body, (uint64_t)(uintptr_t)key);
            unsigned char created = disposition == REG_CREATED_NEW_KEY;
            Put(&body, &created, 1);
        }
        break;
    }
    case kOpClose: {
        HKEY key = KeyOf(TakeU64(r));
        if (!r->bad) st = RegCloseKey(key);
        break;
    }
    case kOpDeleteKey: {
        HKEY base = KeyOf(TakeU64(r));
        WCHAR *path = TakeWide(r);
        if (!r->bad) st = DeleteKey(base, path);
        free(path);
        break;
    }
    case kOpListKeys: {
        HKEY key = KeyOf(TakeU64(r));
        if (!r->bad) st = ListKeys(key, &body);
        break;
    }
    case kOpListValues: {
        HKEY key = KeyOf(TakeU64(r));
        if (!r->bad) st = ListValues(key, &body);
        break;
    }
    case kOpQueryValue: {
        HKEY key = KeyOf(TakeU64(r));
        WCHAR *name = TakeWide(r);
        if (!r->bad) st = QueryValue(key, name, &body);
        free(name);
        break;
    }
    case kOpSetValue: {
        HKEY key = KeyOf(TakeU64(r));
        WCHAR *name = TakeWide(r);
        uint32_t type = TakeU32(r), size = 0;
        const unsigned char *data = TakeBytes(r, &size);
        /* Empty data is passed as NULL with size 0. */
        if (!r->bad) st = RegSetValueExW(key, name, 0, type, size ? data : NULL, size);
        free(name);
        break;
    }
    case kOpDeleteValue: {
        HKEY key = KeyOf(TakeU64(r));
        WCHAR *name = TakeWide(r);
        if (!r->bad) st = RegDeleteValueW(key, name);
        free(name);
        break;
    }
    }
    /* Handlers call the registry only after parsing succeeded, so this changes only the reply: any
       short request gets ERROR_INVALID_PARAMETER and no body. */
    if (r->bad) {
        st = ERROR_INVALID_PARAMETER;
        body.size = 0;
    }
    int32_t status = (int32_t)st;
    /* The frame is a u32 length that counts the status, then the i32 status, then the body; a
       failed open gives length 4 and the status alone. */
    PutU32(reply, 4 + body.size);
    Put(reply, &status, 4);
    if (body.size) Put(reply, body.data, body.size);
    free(body.data);
}

int main(void) {
    in = GetStdHandle(STD_INPUT_HANDLE);
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    Buf request = {0}, reply = {0};
    for (;;) {
        uint32_t size = 0;
        if (!ReadAll(&size, 4)) return 0; /* the tool has gone */
        /* A frame of zero length, or one over kMaxMessage, cannot be trusted, so the helper exits
           with code 2. */
        if (size == 0 || size > kMaxMessage) return 2;
        request.size = 0;
        /* The request buffer is reused from one message to the next and only ever grows. */
        if (request.cap < size) {
            request.data = realloc(request.data, size);
            if (!request.data) return 3;
            request.cap = size;
        }
        if (!ReadAll(request.data, size)) return 0;
        Reader r = {request.data, size, 0};
        reply.size = 0;
        Serve(&r, &reply);
        /* A failed write means the tool has stopped reading, so the helper ends with 0, as it does
           at the end of input. */
        if (!WriteAll(reply.data, reply.size)) return 0;
    }
}
