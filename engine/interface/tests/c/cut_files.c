/* Another program cuts a file of an open relation short (truncate, an older copy written
 * over it) while this host works on it: the table file, an index, the memo and the blob
 * file.  The next access to the bytes that are gone is an engine error, never a signal,
 * and the relation can still be closed.  Every write into a table, memo or blob file that
 * is shorter than its header tells answers the write error and leaves the file as it was
 * cut, and the next open of the relation, by this station or another one, fails with an
 * error that names the file.  An index holds nothing the records do not: one cut short
 * under a station is never written past the cut, and one found cut at the next open is
 * rebuilt, or the open names it when its definition went with the cut. */
#include "c_harness.h"

#include <sys/stat.h>

static const HarnessField doc_fields[] = {
    {"NR", 9, 0, "TITEL", NULL, 0},
    {"TITEL", 1, 200, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
    {"BILD", 11, 0, NULL, NULL, 0},
};

static const char* const family[] = {"DOKU.DAT", "DOKU.ID", "DOKU.INR", "DOKU.MMO", "DOKU.BLB"};
#define FAMILY 5
#define RECORDS 300
#define OLDER 100
#define BLOB_SIZE 700

/* Copies a file byte for byte, as cp does: the target is cut to 0 first, then written. */
static int copy_file(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (in == NULL) return 0;
    FILE* out = fopen(to, "wb");
    if (out == NULL) {
        fclose(in);
        return 0;
    }
    char block[8192];
    size_t n;
    int ok = 1;
    while ((n = fread(block, 1, sizeof block, in)) > 0) ok = ok && fwrite(block, 1, n, out) == n;
    fclose(in);
    return fclose(out) == 0 && ok;
}

static void keep_copies(const char* prefix) {
    char name[64];
    for (int i = 0; i < FAMILY; ++i) {
        snprintf(name, sizeof name, "%s%s", prefix, family[i]);
        CHECK(copy_file(family[i], name));
    }
}

static void restore_copies(const char* prefix) {
    char name[64];
    for (int i = 0; i < FAMILY; ++i) {
        snprintf(name, sizeof name, "%s%s", prefix, family[i]);
        CHECK(copy_file(name, family[i]));
    }
}

static void append_records(TableHdl t, int from, int to) {
    char text[300];
    unsigned char blob[BLOB_SIZE];
    for (int i = from; i < to; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        snprintf(text, sizeof text, "Titel %03d", i);
        RynTableSetStr(t, "TITEL", text);
        CHECK_EQ(RynTableAppendConfirm(t), 0);
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
        int n = snprintf(text, sizeof text, "Notiz %03d: %0200d", i, i);
        RynTablePutMemoBlock(text, (uint16_t)n);
        CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
        memset(blob, i & 0xFF, sizeof blob);
        CHECK_EQ(RynTableInitPutBlob(t, "BILD", BLOB_SIZE), 0);
        RynTablePutBlobBlock(blob, BLOB_SIZE);
        CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
        CHECK_EQ(RynTableEditConfirm(t), 0);
    }
}

/* Opens the relation and reads record 5 through each file, so that all of them are in use. */
static TableHdl open_and_read(void) {
    CHECK_EQ(RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    char text[300];
    CHECK_EQ(RynTableSetRecNo(t, 5), 5);
    CHECK_EQ(RynTableFindRec(t, "DOKU.ID", "Titel 004", NULL), 5);
    CHECK(RynTableInitGetMemo(t, "NOTIZ") > 0);
    CHECK(RynTableGetMemoBlock(text, sizeof text) > 0);
    RynTableDoneGetMemo();
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), BLOB_SIZE);
    RynTableDoneGetBlob();
    return t;
}

enum Access { RECORD, KEY, MEMO, BLOB };

/* The access to record 290 through the file that was cut answers the engine's read error,
 * as without the mapping of the files: a record or key access answers a negative number
 * and sets the last error, a memo answers -1, a blob delivers no bytes. */
static void access_fails(TableHdl t, enum Access access, const char* what) {
    char text[300] = "";
    int ok = 0;
    switch (access) {
        case RECORD:
            ok = RynTableSetRecNo(t, 290) < 0 && RynGetLastError(text, sizeof text) != 0;
            break;
        case KEY:
            ok = RynTableFindRec(t, "DOKU.ID", "Titel 289", NULL) < 0 &&
                 RynGetLastError(text, sizeof text) != 0;
            break;
        case MEMO:
            ok = RynTableSetRecNo(t, 290) == 290 && RynTableInitGetMemo(t, "NOTIZ") == -1;
            RynTableDoneGetMemo();
            break;
        case BLOB:
            ok = RynTableSetRecNo(t, 290) == 290 && RynTableInitGetBlob(t, "BILD") == -1 &&
                 RynGetLastError(text, sizeof text) != 0 && strstr(text, "DOKU.BLB") != NULL;
            RynTableDoneGetBlob();
            break;
    }
    if (!ok) printf("FAIL %s\n", what);
    CHECK(ok);
}

/* Whether the last error is set and names the file. */
static int error_names(const char* file) {
    char text[200] = "";
    return RynGetLastError(text, sizeof text) != 0 && strstr(text, file) != NULL;
}

static long file_size(const char* file) {
    struct stat st;
    return stat(file, &st) == 0 ? (long)st.st_size : -1;
}

/* Each write into the file that was cut: the write error. */
static void writes_fail(TableHdl t, const char* file, const char* what) {
    int ok = 1;
    if (strcmp(file, "DOKU.DAT") == 0) {
        ok = RynTableAppend(t) == 0;
        RynTableSetStr(t, "TITEL", "Neu");
        ok = ok && RynTableAppendConfirm(t) == -25 && RynGetLastError(NULL, 0) == -3;
        RynTableAppendCancel(t);
        ok = ok && RynTableSetRecNo(t, 5) == 5 && RynTableEdit(t) == 0;
        RynTableSetStr(t, "TITEL", "Anders");
        ok = ok && RynTableEditConfirm(t) == -25 && RynGetLastError(NULL, 0) == -3;
        RynTableEditCancel(t);
        ok = ok && RynTableSetRecNo(t, 5) == 5 && RynTableDeleteRecord(t) == -5 &&
             error_names(file);
    } else if (strcmp(file, "DOKU.MMO") == 0) {
        ok = RynTableSetRecNo(t, 5) == 5 && RynTableEdit(t) == 0;
        int16_t r = RynTableInitPutMemo(t, "NOTIZ");
        if (r == 0) {
            RynTablePutMemoBlock("neu", 3);
            r = RynTableDonePutMemo(t, "NOTIZ");
        }
        ok = ok && r == -25 && error_names(file);
        RynTableEditCancel(t);
    } else {
        ok = RynTableSetRecNo(t, 5) == 5 && RynTableEdit(t) == 0 &&
             RynTableInitPutBlob(t, "BILD", 3) == -25 && error_names(file);
        RynTableEditCancel(t);
    }
    if (strcmp(file, "DOKU.DAT") != 0) {
        /* A duplicate whose note or picture cannot be copied is not made without it. */
        const int32_t records = RynTableRecordCount(t);
        ok = ok && RynTableSetRecNo(t, 5) == 5 && RynTableAppendDuplicate(t) == -25 &&
             error_names(file) && RynTableRecordCount(t) == records;
        RynTableAppendCancel(t);
    }
    if (!ok) printf("FAIL writes into %s\n", what);
    CHECK(ok);
}

/* The records a walk through the index reaches, each once; -1 when the walk fails. */
static int walk(TableHdl t, const char* index) {
    if (RynTableSetAccess(t, index, 0) != 0) return -1;
    static unsigned char seen[RECORDS + 10];
    memset(seen, 0, sizeof seen);
    int n = 0;
    int32_t r = RynTableFirst(t);
    for (; r >= 0; r = RynTableMoveBy(t, 1)) {
        const int32_t rec = RynTableGetRecNo(t);
        if (rec < 1 || rec >= RECORDS + 10 || seen[rec]) return -1;
        seen[rec] = 1;
        ++n;
    }
    RynTableSetAccess(t, "Nummer", 0);
    return r == -11 ? n : -1;
}

/* A fresh open finds `records` records, and every index reaches each of them. */
static void indexes_whole(int records, const char* what) {
    const int ok = RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF) == 1;
    TableHdl t = ok ? RynTableCreate(1) : -1;
    const int whole = ok && RynTableRecordCount(t) == records && walk(t, "DOKU.INR") == records &&
                      walk(t, "DOKU.ID") == records;
    if (!whole) printf("FAIL indexes after %s\n", what);
    CHECK(whole);
    if (t > 0) RynTableDelete(t);
    RynRltnCloseAll();
}

static void open_fails(const char* file, const char* what) {
    const int ok = RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF) == -1 && error_names(file) &&
                   RynGetNumRelations() == 0;
    if (!ok) printf("FAIL open after %s\n", what);
    CHECK(ok);
    RynRltnCloseAll();
}

int main(void) {
    harness_enter();
    CHECK_EQ(harness_create("DOKU.DAT", doc_fields, 4), 0);
    CHECK_EQ(RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    append_records(t, 0, OLDER);
    RynTableDelete(t);
    RynRltnCloseAll();
    keep_copies("ALT_");
    CHECK_EQ(RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF), 1);
    t = RynTableCreate(1);
    append_records(t, OLDER, RECORDS);
    RynTableDelete(t);
    RynRltnCloseAll();
    keep_copies("NEU_");

    static const struct {
        const char* file;
        off_t size;
        enum Access access;
    } cuts[] = {
        {"DOKU.MMO", 0, MEMO},       {"DOKU.DAT", 400, RECORD}, {"DOKU.DAT", 0, RECORD},
        {"DOKU.DAT", 60000, RECORD}, {"DOKU.ID", 4096, KEY},    {"DOKU.ID", 0, KEY},
        {"DOKU.BLB", 1024, BLOB},    {"DOKU.BLB", 0, BLOB},
        /* Inside the last page, whose lost bytes a mapping shows as zeros: counted back
         * from the end. */
        {"DOKU.MMO", -100, MEMO},    {"DOKU.BLB", -100, BLOB},
    };
    for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
        restore_copies("NEU_");
        t = open_and_read();
        const off_t size = cuts[i].size < 0 ? file_size(cuts[i].file) + cuts[i].size : cuts[i].size;
        CHECK(truncate(cuts[i].file, size) == 0);
        char what[64];
        snprintf(what, sizeof what, "%s cut to %ld", cuts[i].file, (long)size);
        access_fails(t, cuts[i].access, what);
        /* Once more: the file stays short, and so does the answer. */
        access_fails(t, cuts[i].access, what);
        RynTableDelete(t);
        CHECK_EQ(RynRltnCloseAll(), 0);
    }

    /* An older copy written over an open file, as cp does it. */
    static const struct {
        const char* file;
        enum Access access;
    } older[] = {{"DOKU.DAT", RECORD}, {"DOKU.MMO", MEMO}, {"DOKU.BLB", BLOB}};
    for (size_t i = 0; i < sizeof older / sizeof older[0]; ++i) {
        restore_copies("NEU_");
        t = open_and_read();
        char name[64];
        snprintf(name, sizeof name, "ALT_%s", older[i].file);
        CHECK(copy_file(name, older[i].file));
        snprintf(name, sizeof name, "older %s", older[i].file);
        access_fails(t, older[i].access, name);
        RynTableDelete(t);
        CHECK_EQ(RynRltnCloseAll(), 0);
    }

    /* Writes after a cut, then the next open; the same open for a file cut at rest. */
    static const struct {
        const char* file;
        off_t size;
    } writes[] = {{"DOKU.DAT", 400}, {"DOKU.DAT", 60000}, {"DOKU.MMO", 1024},
                  {"DOKU.MMO", 0},   {"DOKU.BLB", 1024},  {"DOKU.BLB", 0}};
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
        char what[64];
        snprintf(what, sizeof what, "%s cut to %ld", writes[i].file, (long)writes[i].size);
        restore_copies("NEU_");
        t = open_and_read();
        CHECK(truncate(writes[i].file, writes[i].size) == 0);
        writes_fail(t, writes[i].file, what);
        RynTableDelete(t);
        CHECK_EQ(RynRltnCloseAll(), 0);
        CHECK_EQ(file_size(writes[i].file), (long)writes[i].size);
        open_fails(writes[i].file, what);
        restore_copies("NEU_");
        CHECK(truncate(writes[i].file, writes[i].size) == 0);
        snprintf(what, sizeof what, "%s cut to %ld at rest", writes[i].file, (long)writes[i].size);
        open_fails(writes[i].file, what);
    }

    /* An index cut under a station that walked it, alone and in multi-user mode: the next
     * append answers an error that names it, or writes the record with every index whole,
     * never a page past the cut. */
    for (int net = 0; net < 2; ++net) {
        restore_copies("NEU_");
        NetParams params;
        RynGetDefaultNetParams(&params);
        if (net) {
            harness_join(101, "Erste");
        } else {
            RynSetNetParams(&params);
        }
        t = open_and_read();
        CHECK_EQ(walk(t, "DOKU.INR"), RECORDS);
        CHECK(truncate("DOKU.INR", file_size("DOKU.INR") / 2) == 0);
        CHECK_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "TITEL", "Nach dem Schnitt");
        const int16_t appended = RynTableAppendConfirm(t);
        if (appended != 0) CHECK(appended == -25 && error_names("DOKU.INR"));
        RynTableDelete(t);
        CHECK_EQ(RynRltnCloseAll(), 0);
        indexes_whole(RECORDS + (appended == 0), net ? "DOKU.INR cut under a station in net mode"
                                                     : "DOKU.INR cut under a station");
        RynSetNetParams(&params);
    }

    /* A user index found cut at the open, also by its trailing zero bytes only, is rebuilt
     * there; one cut inside its definition makes the open fail naming it. */
    restore_copies("NEU_");
    CHECK_EQ(RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF), 1);
    CHECK(RynRltnCreateIndex(1, "TITEL", "TITEL", 0, NULL) >= 0);
    RynRltnCloseAll();
    CHECK(copy_file("TITEL.IND", "GANZ.IND"));
    long zeros = 0;
    FILE* f = fopen("TITEL.IND", "rb");
    for (int c; f != NULL && (c = fgetc(f)) != EOF;) zeros = c == 0 ? zeros + 1 : 0;
    if (f != NULL) fclose(f);
    CHECK(zeros > 0);
    const long whole = file_size("TITEL.IND");
    const long index_cuts[] = {whole - zeros, whole / 2, 40};
    for (size_t i = 0; i < sizeof index_cuts / sizeof index_cuts[0]; ++i) {
        char what[64];
        snprintf(what, sizeof what, "TITEL.IND cut to %ld of %ld", index_cuts[i], whole);
        CHECK(copy_file("GANZ.IND", "TITEL.IND"));
        CHECK(truncate("TITEL.IND", index_cuts[i]) == 0);
        if (index_cuts[i] < 100) {
            open_fails("TITEL.IND", what);
            continue;
        }
        const int opened = RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF) == 1;
        t = opened ? RynTableCreate(1) : -1;
        char title[32];
        snprintf(title, sizeof title, "Anders %zu", i);
        const int rebuilt = opened && walk(t, "TITEL.IND") == RECORDS &&
                            RynTableSetRecNo(t, 7) == 7 && RynTableEdit(t) == 0 &&
                            RynTableSetStr(t, "TITEL", title) == 0 && RynTableEditConfirm(t) == 0 &&
                            walk(t, "TITEL.IND") == RECORDS;
        if (!rebuilt) printf("FAIL %s\n", what);
        CHECK(rebuilt);
        if (t > 0) RynTableDelete(t);
        RynRltnCloseAll();
    }
    remove("TITEL.IND");
    remove("GANZ.IND");

    /* A memo or blob file cut inside its first block, at rest: the open names it. */
    static const char* const first_blocks[] = {"DOKU.MMO", "DOKU.BLB"};
    for (size_t i = 0; i < 2; ++i) {
        char what[64];
        snprintf(what, sizeof what, "%s cut inside its first block", first_blocks[i]);
        restore_copies("NEU_");
        CHECK(truncate(first_blocks[i], 100) == 0);
        open_fails(first_blocks[i], what);
    }

    /* In multi-user mode: a station that opens the relation after another one's table
     * file was cut gets the error, however many records the user file publishes.  The
     * second station is a process of its own that opens its files after the first one has
     * cut and written. */
    restore_copies("NEU_");
    int go[2];
    CHECK(pipe(go) == 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        harness_join(102, "Zweite");
        const int ok = read(go[0], &byte, 1) == 1 &&
                       RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF) == -1 && error_names("DOKU.DAT");
        _exit(ok ? 0 : 1);
    }
    harness_join(101, "Erste");
    t = open_and_read();
    CHECK(truncate("DOKU.DAT", 400) == 0);
    writes_fail(t, "DOKU.DAT", "DOKU.DAT cut in multi-user mode");
    CHECK(write(go[1], "g", 1) == 1);
    CHECK(harness_child_succeeded(child));
    close(go[0]);
    close(go[1]);
    RynTableDelete(t);
    CHECK_EQ(RynRltnCloseAll(), 0);
    CHECK_EQ(RynGetLastError(NULL, 0), 0);
    CHECK_EQ(file_size("DOKU.DAT"), 400);
    NetParams alone;
    RynGetDefaultNetParams(&alone);
    RynSetNetParams(&alone);

    /* The files put back whole: everything reads again. */
    restore_copies("NEU_");
    t = open_and_read();
    CHECK_EQ(RynTableSetRecNo(t, 290), 290);
    CHECK_EQ(RynTableFindRec(t, "DOKU.ID", "Titel 289", NULL), 290);
    CHECK(RynTableInitGetMemo(t, "NOTIZ") > 0);
    RynTableDoneGetMemo();
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), BLOB_SIZE);
    RynTableDoneGetBlob();
    RynTableDelete(t);
    return harness_leave();
}
