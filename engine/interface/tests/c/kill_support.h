/*
 * What the kill hosts share: the card table (auto number, a unique name, an ID index over
 * the town, a descending index over the amount, a memo and a blob), a model of what it
 * must hold, the changes a host runs on it, and the check of a fresh station, which reads
 * every record, memo and blob and walks every index.  Include it after c_harness.h.
 */
#ifndef VORTELLE_KILL_SUPPORT_H
#define VORTELLE_KILL_SUPPORT_H

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

/* The library's writes and cuts pass through here: after `writes_left` of them the process
 * dies, as a process killed at that moment would.  With `fail_errno` set the write that
 * would have been the last one fails instead, with that error and without touching the
 * file, as a full disk or a failing drive does; `fail_hit` tells that it came. */
static long writes_left;
static int fail_errno;
static int fail_hit;

/* 1 when this write is the one to fail (errno is set then). */
static int failing(void) {
    if (fail_errno == 0 || writes_left <= 0 || --writes_left > 0) return 0;
    fail_hit = 1;
    errno = fail_errno;
    return 1;
}

static void counted(void) {
    if (fail_errno == 0 && writes_left > 0 && --writes_left == 0) raise(SIGKILL);
}

typedef ssize_t (*write_at_fn)(int, const void*, size_t, off_t);
typedef int (*cut_fn)(int, off_t);

static void* next_symbol(const char* name) {
    void* next = dlsym(RTLD_NEXT, name);
    if (next == NULL) abort();
    return next;
}

static ssize_t counted_write(const char* name, int fd, const void* bytes, size_t n, off_t at) {
    if (failing()) return -1;
    write_at_fn next;
    *(void**)(&next) = next_symbol(name);
    const ssize_t done = next(fd, bytes, n, at);
    counted();
    return done;
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at) {
    return counted_write("pwrite", fd, bytes, n, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off64_t at) {
    return counted_write("pwrite64", fd, bytes, n, at);
}

static int counted_cut(const char* name, int fd, off_t length) {
    if (failing()) return -1;
    cut_fn next;
    *(void**)(&next) = next_symbol(name);
    const int done = next(fd, length);
    counted();
    return done;
}

int ftruncate(int fd, off_t length) {
    return counted_cut("ftruncate", fd, length);
}

int ftruncate64(int fd, off64_t length) {
    return counted_cut("ftruncate64", fd, length);
}

#define CARD_FILE "KARTEI.DAT"
#define MAX_CARDS 1200
#define BLOB_MAX 900

/* NR (N, ID index over ORT), NAME (S 12, unique index NAMEN), ORT (S 12), BETRAG (I,
 * index BETRAG descending), NOTIZ (M), BILD (P). */
static const HarnessField card_fields[] = {
    {"NR", 9, 0, "ORT", NULL, 0},
    {"NAME", 1, 12, NULL, NULL, 0},
    {"ORT", 1, 12, NULL, NULL, 0},
    {"BETRAG", 2, 0, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
    {"BILD", 11, 0, NULL, NULL, 0},
};

static const char* const towns[] = {"Aachen", "Bremen", "Celle", "Dresden",
                                    "Essen",  "Fulda",  "Gera"};

/* One card as it must be: its identity `key`, its fields, the versions of its memo and blob
 * (blob 0: none) and its auto number (0 while it is not known). */
typedef struct Card {
    int key;
    char name[16];
    char ort[16];
    int betrag;
    int memo;
    int blob;
    long nr;
} Card;

typedef struct Model {
    int count;
    int next_key;
    Card cards[MAX_CARDS];
} Model;

static void card_name(int key, int version, char* name) {
    if (version == 0) {
        snprintf(name, 16, "K%04d", key);
    } else {
        snprintf(name, 16, "%c%04d_%d", 'A' + (key * 7 + version) % 26, key, version);
    }
}

/* The memo text of a card: no blanks, so that the stream gives back what it was given. */
static int memo_text(const Card* c, char* text, int size) {
    const int length = 30 + ((c->key * 7 + c->memo) % 4) * 180;
    int n = snprintf(text, (size_t)size, "Notiz:%04d:%d:", c->key, c->memo);
    for (; n < length && n < size - 1; ++n) text[n] = (char)('a' + (c->key + n) % 26);
    text[n] = '\0';
    return n;
}

static int blob_bytes(const Card* c, unsigned char* bytes) {
    const int length = 200 + (c->key * 13 + c->blob * 101) % 600;
    for (int j = 0; j < length; ++j) bytes[j] = (unsigned char)(c->key * 31 + c->blob * 7 + j);
    return length;
}

static Card* model_find(Model* m, const char* name) {
    for (int i = 0; i < m->count; ++i) {
        if (strcmp(m->cards[i].name, name) == 0) return &m->cards[i];
    }
    return NULL;
}

/* A new card (not yet in the model). */
static Card new_card(Model* m) {
    Card c;
    memset(&c, 0, sizeof c);
    c.key = ++m->next_key;
    card_name(c.key, 0, c.name);
    snprintf(c.ort, sizeof c.ort, "%s", towns[c.key % 7]);
    c.betrag = (c.key * 37) % 1000;
    c.memo = 1;
    c.blob = c.key % 4 == 0 ? 1 : 0;
    return c;
}

/* ---- Changes through the interface ---------------------------------------------------- */

static int put_memo(TableHdl t, const Card* c) {
    char text[1000];
    const int n = memo_text(c, text, sizeof text);
    return RynTableInitPutMemo(t, "NOTIZ") == 0 && RynTablePutMemoBlock(text, (uint16_t)n) == n &&
           RynTableDonePutMemo(t, "NOTIZ") == 0;
}

static int put_blob(TableHdl t, const Card* c) {
    unsigned char bytes[BLOB_MAX];
    const int n = blob_bytes(c, bytes);
    return RynTableInitPutBlob(t, "BILD", (uint32_t)n) == 0 &&
           RynTablePutBlobBlock(bytes, (uint16_t)n) == n && RynTableDonePutBlob(t, "BILD") == 0;
}

static int set_fields(TableHdl t, const Card* c) {
    char value[16];
    snprintf(value, sizeof value, "%d", c->betrag);
    return RynTableSetStr(t, "NAME", c->name) == 0 && RynTableSetStr(t, "ORT", c->ort) == 0 &&
           RynTableSetStr(t, "BETRAG", value) == 0;
}

/* The record of the named card, through the unique index: its number, or 0. */
static int32_t find_card(TableHdl t, const char* name) {
    uint8_t exact = 0;
    const int32_t n = RynTableFindRec(t, "NAMEN.IND", name, &exact);
    return n > 0 && exact ? n : 0;
}

/* Appends the card with its memo (and blob); its auto number goes into the card. */
static int append_card(TableHdl t, Card* c) {
    if (RynTableAppend(t) != 0 || !set_fields(t, c) || !put_memo(t, c)) return 0;
    if (c->blob != 0 && !put_blob(t, c)) return 0;
    if (RynTableAppendConfirm(t) != 0) return 0;
    char text[32] = "";
    RynTableGetStr(t, "NR", text, sizeof text);
    c->nr = atol(text);
    return 1;
}

/* Rewrites the card `from` (by its name) as `to`: fields, and memo or blob where their
 * versions differ. */
static int edit_card(TableHdl t, const Card* from, const Card* to) {
    const int32_t n = find_card(t, from->name);
    if (n == 0 || RynTableSetRecNo(t, n) != n || RynTableEdit(t) != 0 || !set_fields(t, to))
        return 0;
    if (to->memo != from->memo && !put_memo(t, to)) return 0;
    if (to->blob != from->blob && !put_blob(t, to)) return 0;
    return RynTableEditConfirm(t) == 0;
}

static int delete_card(TableHdl t, const char* name) {
    const int32_t n = find_card(t, name);
    return n > 0 && RynTableSetRecNo(t, n) == n && RynTableDeleteRecord(t) >= 0;
}

/* ---- Stations ------------------------------------------------------------------------ */

/* Joins the multi-user mode of the working directory as the station, or leaves it (0). */
static void station(uint32_t id) {
    NetParams params;
    RynGetDefaultNetParams(&params);
    if (id != 0) {
        char dir[200];
        if (getcwd(dir, sizeof dir) == NULL) return;
        snprintf(params.NetModeDirs, sizeof params.NetModeDirs, "%s", dir);
        snprintf(params.NetDir, sizeof params.NetDir, "%.100s/netz", dir);
        params.StationId = id;
        snprintf(params.UserName, sizeof params.UserName, "S%u", (unsigned)id);
    }
    RynSetNetParams(&params);
}

static TableHdl open_cards(uint16_t rights) {
    const int16_t r = RynRltnOpen(CARD_FILE, "", 0, rights);
    return r > 0 ? RynTableCreate((uint8_t)r) : -1;
}

/* Ends the table and closes the relations. */
static void close_cards(TableHdl t) {
    if (t > 0) RynTableDelete(t);
    RynRltnCloseAll();
}

/* Creates the card table with `count` cards. */
static int make_cards(Model* m, int count) {
    memset(m, 0, sizeof *m);
    if (harness_create(CARD_FILE, card_fields, 6) != 0) return 0;
    const int16_t r = RynRltnOpen(CARD_FILE, "", 0, 0xFFFF);
    if (r <= 0 || RynRltnCreateIndex((uint8_t)r, "NAMEN", "NAME", 1, NULL) < 0 ||
        RynRltnCreateIndex((uint8_t)r, "BETRAG", "-BETRAG", 0, NULL) < 0) {
        return 0;
    }
    const TableHdl t = RynTableCreate((uint8_t)r);
    for (int i = 0; i < count; ++i) {
        Card c = new_card(m);
        if (!append_card(t, &c)) return 0;
        m->cards[m->count++] = c;
    }
    close_cards(t);
    return 1;
}

/* ---- The check of a fresh station ----------------------------------------------------- */

/* Walks the table through an index: the records reached, each once and in the index's
 * order, or -1 (with the reason in why). */
static int walk_index(TableHdl t, const char* index, const char* field, int numeric, int down,
                      int unique, int count, char* why) {
    if (RynTableSetAccess(t, index, 0) != 0) {
        snprintf(why, 200, "%s cannot be chosen", index);
        return -1;
    }
    static unsigned char seen[MAX_CARDS + 2];
    memset(seen, 0, sizeof seen);
    char last[64] = "", text[64];
    int n = 0;
    int32_t r = RynTableFirst(t);
    for (; r >= 0; r = RynTableMoveBy(t, 1)) {
        const int32_t rec = RynTableGetRecNo(t);
        if (rec < 1 || rec > count || seen[rec]) {
            snprintf(why, 200, "%s reaches record %d twice or out of 1..%d", index, (int)rec, count);
            return -1;
        }
        seen[rec] = 1;
        RynTableGetStr(t, field, text, sizeof text);
        if (n > 0) {
            const long a = atol(last), b = atol(text);
            const int order = numeric ? (down ? (b > a) - (b < a) : (a > b) - (a < b))
                                      : strcmp(last, text);
            if (order > 0 || (order == 0 && unique)) {
                snprintf(why, 200, "%s out of order at record %d", index, (int)rec);
                return -1;
            }
        }
        snprintf(last, sizeof last, "%s", text);
        ++n;
    }
    /* (an empty index cannot be stepped to its first record at all) */
    if (r != -11 && !(r == -201 && count == 0 && n == 0)) {
        snprintf(why, 200, "%s walk ended with %d", index, (int)r);
        return -1;
    }
    return n;
}

/* Whether the record the table stands on is card c: fields, memo and blob. */
static int record_is(TableHdl t, const Card* c, char* why) {
    char text[1000], want[1000];
    RynTableGetStr(t, "ORT", text, sizeof text);
    if (strcmp(text, c->ort) != 0) {
        snprintf(why, 200, "%s: ORT %.40s, not %s", c->name, text, c->ort);
        return 0;
    }
    RynTableGetStr(t, "BETRAG", text, sizeof text);
    if (atoi(text) != c->betrag) {
        snprintf(why, 200, "%s: BETRAG %.40s, not %d", c->name, text, c->betrag);
        return 0;
    }
    const int length = memo_text(c, want, sizeof want);
    const int32_t got = RynTableInitGetMemo(t, "NOTIZ");
    int n = 0;
    if (got == length) n = RynTableGetMemoBlock(text, sizeof text - 1);
    RynTableDoneGetMemo();
    text[n > 0 ? n : 0] = '\0';
    if (got != length || n != length || memcmp(text, want, (size_t)length) != 0) {
        snprintf(why, 200, "%s: memo of %d bytes \"%.40s\", not version %d", c->name, (int)got,
                 text, c->memo);
        return 0;
    }
    unsigned char bytes[BLOB_MAX], wanted[BLOB_MAX];
    const int expected = c->blob != 0 ? blob_bytes(c, wanted) : 0;
    const int32_t size = RynTableInitGetBlob(t, "BILD");
    int read = 0;
    if (size == expected && size > 0) read = RynTableGetBlobBlock(bytes, (uint16_t)size);
    RynTableDoneGetBlob();
    if (size != expected || read != expected || memcmp(bytes, wanted, (size_t)expected) != 0) {
        snprintf(why, 200, "%s: blob of %d bytes, not version %d", c->name, (int)size, c->blob);
        return 0;
    }
    return 1;
}

/* A fresh station's table through the opening function given, or -1 with the reason in
 * why. */
static TableHdl open_to_check(TableHdl (*open)(uint16_t), uint16_t rights, char* why) {
    const TableHdl t = open(rights);
    if (t < 0) {
        char error[128] = "";
        RynGetLastError(error, sizeof error);
        snprintf(why, 200, "open with rights %u fails: %s", (unsigned)rights, error);
        RynRltnCloseAll();
    }
    return t;
}

/* What a fresh station of these rights finds is the model: every card once with its
 * fields, memo and blob, and every index reaching every record in order.  A card of the
 * model whose auto number is 0 takes the one found.  1, or 0 with the reason in why. */
static int station_finds(uint16_t rights, Model* m, char* why) {
    const TableHdl t = open_to_check(open_cards, rights, why);
    if (t < 0) return 0;
    int ok = 1;
    const int count = (int)RynTableRecordCount(t);
    if (count != m->count) {
        snprintf(why, 200, "%d records, not %d", count, m->count);
        ok = 0;
    }
    static unsigned char found[MAX_CARDS];
    memset(found, 0, sizeof found);
    RynTableSetAccess(t, "Nummer", 0);
    for (int r = 1; ok && r <= count; ++r) {
        char name[64] = "", nr[32] = "";
        if (RynTableSetRecNo(t, r) != r) {
            snprintf(why, 200, "record %d cannot be read", r);
            ok = 0;
            break;
        }
        RynTableGetStr(t, "NAME", name, sizeof name);
        RynTableGetStr(t, "NR", nr, sizeof nr);
        Card* c = model_find(m, name);
        if (c == NULL || found[c - m->cards]) {
            snprintf(why, 200, "record %d: card \"%s\" %s", r, name,
                     c == NULL ? "unknown" : "twice");
            ok = 0;
            break;
        }
        found[c - m->cards] = 1;
        if (c->nr == 0) c->nr = atol(nr);
        if (atol(nr) != c->nr) {
            snprintf(why, 200, "%s: NR %s, not %ld", name, nr, c->nr);
            ok = 0;
        }
        ok = ok && record_is(t, c, why);
        ok = ok && find_card(t, name) == r;
        if (!ok && why[0] == '\0') snprintf(why, 200, "%s not found by name", name);
    }
    static const struct {
        const char* index;
        const char* field;
        int numeric, down, unique;
    } walks[] = {{"KARTEI.INR", "NR", 1, 0, 1},
                 {"KARTEI.ID", "ORT", 0, 0, 0},
                 {"NAMEN.IND", "NAME", 0, 0, 1},
                 {"BETRAG.IND", "BETRAG", 1, 1, 0}};
    for (size_t w = 0; ok && w < sizeof walks / sizeof walks[0]; ++w) {
        const int n = walk_index(t, walks[w].index, walks[w].field, walks[w].numeric,
                                 walks[w].down, walks[w].unique, count, why);
        if (n != count) {
            if (n >= 0) snprintf(why, 200, "%s walks %d of %d", walks[w].index, n, count);
            ok = 0;
        }
    }
    close_cards(t);
    return ok;
}

/* After a kill: two fresh stations, one without write rights and one with full rights
 * (this one first when full_first), find the table as model a or, where b is not nil, as
 * model b, both the same one.  In multi-user mode (killed not 0) they are stations 900 and
 * 901, never the killed one: they meet what it left and must find it gone.  0 or 1 for the
 * model found, which takes the auto numbers found; -1 (with both reasons in why_a and
 * why_b) when neither is found. */
static int stations_find(uint32_t killed, int full_first, Model* a, Model* b, char* why_a,
                         char* why_b, uint16_t* rights) {
    int matched = -1;
    Model* seen = malloc(sizeof(Model));
    for (int pass = 0; pass < 2; ++pass) {
        *rights = (pass == 0) == (full_first != 0) ? 0xFFFF : 0;
        station(killed != 0 ? 900u + (uint32_t)pass : 0u);
        why_a[0] = why_b[0] = '\0';
        int found = -1;
        if (a != NULL && matched != 1) {
            *seen = *a;
            if (station_finds(*rights, seen, why_a)) found = 0;
        }
        if (found < 0 && b != NULL && matched != 0) {
            *seen = *b;
            if (station_finds(*rights, seen, why_b)) found = 1;
        }
        if (found >= 0) *(found == 0 ? a : b) = *seen;
        matched = found;
        if (found < 0) break;
    }
    free(seen);
    station(0);
    return matched;
}

/* ---- Files and processes --------------------------------------------------------------- */

static inline void copy_folder(const char* from, const char* to) {
    DIR* dir = opendir(from);
    if (dir == NULL) return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        char source[600], target[600];
        struct stat st;
        snprintf(source, sizeof source, "%s/%s", from, entry->d_name);
        snprintf(target, sizeof target, "%s/%s", to, entry->d_name);
        if (stat(source, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FILE* in = fopen(source, "rb");
        FILE* out = fopen(target, "wb");
        char buffer[8192];
        size_t n;
        while (in != NULL && out != NULL && (n = fread(buffer, 1, sizeof buffer, in)) > 0) {
            fwrite(buffer, 1, n, out);
        }
        if (in != NULL) fclose(in);
        if (out != NULL) fclose(out);
    }
    closedir(dir);
}

/* Removes the files of a folder. */
static inline void empty_folder(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == NULL) return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        char path[600];
        struct stat st;
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) remove(path);
    }
    closedir(dir);
}

/* An environment number, or the default. */
static inline int env_number(const char* name, int fallback) {
    const char* text = getenv(name);
    return text != NULL && atoi(text) > 0 ? atoi(text) : fallback;
}

#endif
