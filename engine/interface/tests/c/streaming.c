/* Memo texts and blobs streamed in blocks of several sizes, their edge cases, and block
 * sizes beyond what one call moves. */
#include "c_harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

static const HarnessField doc_fields[] = {
    {"TITEL", 1, 20, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
    {"BILD", 11, 0, NULL, NULL, 0},
};

#define TEXT_SIZE 6000
#define BLOB_SIZE 100000
static char memo_text[TEXT_SIZE + 1];
static unsigned char blob[BLOB_SIZE];
static unsigned char back[BLOB_SIZE + 64];

static int file_contains(const char* name, const char* bytes, size_t n) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) return 0;
    size_t size = fread(back, 1, sizeof back, f);
    fclose(f);
    for (size_t i = 0; i + n <= size; ++i) {
        if (memcmp(back + i, bytes, n) == 0) return 1;
    }
    return 0;
}

static int16_t put_memo(TableHdl t, const char* data, size_t length, size_t block) {
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    for (size_t at = 0; at < length; at += block) {
        size_t n = length - at < block ? length - at : block;
        CHECK_EQ(RynTablePutMemoBlock(data + at, (uint16_t)n), (int16_t)n);
    }
    CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
    return RynTableEditConfirm(t);
}

static size_t get_memo(TableHdl t, char* out, size_t room, size_t block) {
    int32_t length = RynTableInitGetMemo(t, "NOTIZ");
    size_t got = 0;
    for (;;) {
        int16_t n = RynTableGetMemoBlock(out + got, (uint16_t)block);
        if (n <= 0 || got + (size_t)n > room) break;
        got += (size_t)n;
    }
    RynTableDoneGetMemo();
    CHECK_EQ(length, (int32_t)got);
    return got;
}

static void memo_blocks(TableHdl t) {
    size_t at = 0;
    for (int line = 0; at + 60 < TEXT_SIZE; ++line) {
        at += (size_t)snprintf(memo_text + at, TEXT_SIZE - at,
                               "Zeile %04d mit etwas Text \xe4\xf6\xfc\xdf und Ziffern 0123456789\r\n",
                               line);
    }
    const size_t length = at;
    static const size_t blocks[] = {1, 7, 4096, 32767};
    for (size_t b = 0; b < 4; ++b) {
        CHECK_EQ(put_memo(t, memo_text, length, blocks[b]), 0);
        CHECK_EQ(RynTableMoveBy(t, 0), 1);
        memset(back, 0, sizeof back);
        size_t got = get_memo(t, (char*)back, sizeof back, blocks[b]);
        CHECK_EQ(got, length);
        CHECK(memcmp(back, memo_text, length) == 0);
    }
    CHECK(file_contains("DOKU.MMO", "Text \x84\x94\x81\xe1 und", 10));
    /* One call moves at most 32767 bytes; a larger put block is refused. */
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), (int32_t)length);
    CHECK_EQ(RynTableGetMemoBlock(back, 40000), (int16_t)length);
    RynTableDoneGetMemo();
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    CHECK_EQ(RynTablePutMemoBlock(memo_text, 40000), -7);
    CHECK_EQ(RynTablePutMemoBlock("kurz", 4), 4);
    CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
    CHECK_EQ(RynTableEditConfirm(t), 0);
    CHECK_EQ(get_memo(t, (char*)back, sizeof back, 100), 4);
    CHECK(memcmp(back, "kurz", 4) == 0);
}

static void memo_cases(TableHdl t) {
    CHECK_EQ(put_memo(t, "ab\r\ncd", 6, 100), 0);
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), 6);
    char out[16];
    memset(out, 'x', sizeof out);
    CHECK_EQ(RynTableGetMemoBlock(out, 4), 4);
    CHECK(memcmp(out, "ab\r\nx", 5) == 0);
    CHECK_EQ(RynTableGetMemoBlock(out, 4), 2);
    CHECK(memcmp(out, "cd", 2) == 0);
    CHECK_EQ(RynTableGetMemoBlock(out, 4), 0);
    RynTableDoneGetMemo();

    /* A long line is wrapped at its last blank before character 71. */
    char line[101];
    for (int i = 0; i < 100; ++i) line[i] = (char)(i % 10 == 9 ? ' ' : 'a' + i % 10);
    line[100] = 0;
    CHECK_EQ(put_memo(t, line, 100, 100), 0);
    memset(back, 0, sizeof back);
    CHECK_EQ(get_memo(t, (char*)back, sizeof back, 1000), 100);
    CHECK(memcmp(back, line, 100) == 0);

    /* The empty text stores no memo. */
    CHECK_EQ(put_memo(t, "", 0, 10), 0);
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), 0);
    RynTableDoneGetMemo();
    CHECK_EQ(RynTableInitGetMemo(t, "BILD"), -23);
    CHECK_EQ(RynTableInitGetMemo(t, "GIBTESNICHT"), -7);
    CHECK_EQ(put_memo(t, "xy", 2, 10), 0);
    CHECK_EQ(RynTableInitGetMemo(t, "DOKU_NOTIZ-"), 2); /* the host's form of DOKU.NOTIZ */
    RynTableDoneGetMemo();
    /* A text set into a memo or blob field would drop its reference: refused. */
    CHECK_EQ(RynTableSetStr(t, "NOTIZ", "0"), -7);
    CHECK_EQ(RynTableSetStr(t, "BILD", ""), -7);
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), 2);
    RynTableDoneGetMemo();
}

static void blob_blocks(TableHdl t) {
    for (size_t i = 0; i < BLOB_SIZE; ++i) blob[i] = (unsigned char)(i * 7 ^ (i >> 8));
    static const size_t blocks[] = {1, 7, 4096, 32767, 1000};
    static const size_t lengths[] = {BLOB_SIZE, 5000, BLOB_SIZE, BLOB_SIZE, 2500};
    for (size_t b = 0; b < 5; ++b) {
        const size_t length = lengths[b];
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_EQ(RynTableInitPutBlob(t, "BILD", (uint32_t)length), 0);
        for (size_t at = 0; at < length; at += blocks[b]) {
            size_t n = length - at < blocks[b] ? length - at : blocks[b];
            CHECK_EQ(RynTablePutBlobBlock(blob + at, (uint16_t)n), (int16_t)n);
        }
        CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
        CHECK_EQ(RynTableEditConfirm(t), 0);
        CHECK_EQ(RynTableMoveBy(t, 0), 1);
        CHECK_EQ(RynTableInitGetBlob(t, "BILD"), (int32_t)length);
        memset(back, 0, sizeof back);
        size_t got = 0;
        for (;;) {
            int16_t n = RynTableGetBlobBlock(back + got, (uint16_t)blocks[b]);
            if (n <= 0 || got + (size_t)n > length) break;
            got += (size_t)n;
        }
        RynTableDoneGetBlob();
        CHECK_EQ(got, length);
        CHECK(memcmp(back, blob, length) == 0);
    }
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 2500);
    CHECK_EQ(RynTableGetBlobBlock(back, 40000), 2500);
    RynTableDoneGetBlob();
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutBlob(t, "BILD", 40000), 0);
    CHECK_EQ(RynTablePutBlobBlock(blob, 40000), -7);
    CHECK_EQ(RynTablePutBlobBlock(blob, 30000), 30000);
    CHECK_EQ(RynTablePutBlobBlock(blob + 30000, 10000), 10000);
    CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
    CHECK_EQ(RynTableEditConfirm(t), 0);
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 40000);
    RynTableDoneGetBlob();
    CHECK_EQ(RynTableInitGetBlob(t, "NOTIZ"), -23);

    /* A sender that goes away before the length it announced: the put fails, the record
     * keeps its blob, and the file stays whole for the next one. */
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutBlob(t, "BILD", 5000), 0);
    CHECK_EQ(RynTablePutBlobBlock(blob, 700), 700);
    CHECK_EQ(RynTableDonePutBlob(t, "BILD"), -25);
    CHECK_EQ(RynTableEditConfirm(t), -38); /* nothing changed */
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 40000);
    CHECK_EQ(RynTableGetBlobBlock(back, 30000), 30000);
    CHECK(memcmp(back, blob, 30000) == 0);
    RynTableDoneGetBlob();
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutBlob(t, "BILD", 40000), 0);
    CHECK_EQ(RynTablePutBlobBlock(blob, 30000), 30000);
    CHECK_EQ(RynTablePutBlobBlock(blob + 30000, 10000), 10000);
    CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
    CHECK_EQ(RynTableEditConfirm(t), 0);

    /* A duplicated record owns copies of the memo and the blob. */
    CHECK_EQ(put_memo(t, "Original", 8, 100), 0);
    CHECK_EQ(RynTableAppendDuplicate(t), 0);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    CHECK_EQ(RynTableGetRecNo(t), 2);
    CHECK_EQ(put_memo(t, "Kopie", 5, 100), 0);
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 40000);
    RynTableDoneGetBlob();
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_EQ(get_memo(t, (char*)back, sizeof back, 100), 8);
    CHECK(memcmp(back, "Original", 8) == 0);
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 40000);
    RynTableDoneGetBlob();
}

static void put_memo_only(TableHdl t, const char* text) {
    CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    CHECK_EQ(RynTablePutMemoBlock(text, (uint16_t)strlen(text)), (int16_t)strlen(text));
    CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
}

static void put_blob_only(TableHdl t, const unsigned char* data, size_t length) {
    CHECK_EQ(RynTableInitPutBlob(t, "BILD", (uint32_t)length), 0);
    CHECK_EQ(RynTablePutBlobBlock(data, (uint16_t)length), (int16_t)length);
    CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
}

/* Record rec gets a memo and a blob in one edit, confirmed or cancelled. */
static void write_both(TableHdl t, int32_t rec, const char* memo, const char* blob, int confirm) {
    CHECK_EQ(RynTableSetRecNo(t, rec), rec);
    CHECK_EQ(RynTableEdit(t), 0);
    put_memo_only(t, memo);
    put_blob_only(t, (const unsigned char*)blob, strlen(blob));
    CHECK_EQ(confirm ? RynTableEditConfirm(t) : RynTableEditCancel(t), 0);
}

/* The record's memo text and the blob's first bytes as "text|bytes". */
static const char* record_shows(TableHdl t, int32_t rec) {
    static char shown[300];
    CHECK_EQ(RynTableSetRecNo(t, rec), rec);
    char memo[100] = "";
    int32_t length = RynTableInitGetMemo(t, "NOTIZ");
    int16_t got = length > 0 ? RynTableGetMemoBlock(memo, sizeof memo - 1) : 0;
    memo[got > 0 ? got : 0] = 0;
    RynTableDoneGetMemo();
    unsigned char bytes[100];
    int32_t size = RynTableInitGetBlob(t, "BILD");
    int16_t n = size > 0 ? RynTableGetBlobBlock(bytes, (uint16_t)(size < 40 ? size : 40)) : 0;
    RynTableDoneGetBlob();
    snprintf(shown, sizeof shown, "%s|%.*s", memo, n > 0 ? n : 0, (const char*)bytes);
    return shown;
}

static long file_size(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size;
}

/* A cancelled memo or blob write leaves the record as it was: its old memo and blob stay
 * its own, also when another record gets new ones afterwards, and the drafts' blocks come
 * free for the next write.  A confirmed write gives the old ones back. */
static void cancelled_writes(void) {
    CHECK_EQ(harness_create("ENTWURF.DAT", doc_fields, 3), 0);
    int16_t r = RynRltnOpen("ENTWURF.DAT", "", 0, 0xFFFF);
    TableHdl t = RynTableCreate((uint8_t)r);
    for (int i = 0; i < 2; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", i == 0 ? "eins" : "zwei"), 0);
        CHECK_EQ(RynTableAppendConfirm(t), 0);
    }
    write_both(t, 1, "alt eins", "ALT-EINS", 1);
    CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");

    /* Drafts of record 1, twice over, then cancelled. */
    CHECK_EQ(RynTableEdit(t), 0);
    put_memo_only(t, "entwurf eins");
    put_blob_only(t, (const unsigned char*)"ENTWURF-1", 9);
    put_memo_only(t, "entwurf zwei");
    put_blob_only(t, (const unsigned char*)"ENTWURF-2", 9);
    CHECK_EQ(RynTableEditCancel(t), 0);
    CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");

    /* Record 2 gets a memo and a blob: record 1 keeps its own. */
    write_both(t, 2, "neu zwei", "NEU-ZWEI", 1);
    CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");
    CHECK_STR(record_shows(t, 2), "neu zwei|NEU-ZWEI");

    /* A confirmed replacement; then the old blocks serve record 2's next texts. */
    write_both(t, 1, "neu eins", "NEU-EINS", 1);
    write_both(t, 2, "noch einmal zwei", "NOCHMAL-ZWEI", 1);
    CHECK_STR(record_shows(t, 1), "neu eins|NEU-EINS");
    CHECK_STR(record_shows(t, 2), "noch einmal zwei|NOCHMAL-ZWEI");

    /* A cancelled large draft gives its blocks back: the same text confirmed afterwards
     * needs no more room. */
    static char big[20001];
    for (int i = 0; i < 20000; ++i) big[i] = (char)(i % 61 == 60 ? '\r' : 'a' + i % 26);
    write_both(t, 1, big, big, 0);
    long memo_size = file_size("ENTWURF.MMO"), blob_size = file_size("ENTWURF.BLB");
    write_both(t, 1, big, big, 1);
    CHECK_EQ(file_size("ENTWURF.MMO"), memo_size);
    CHECK_EQ(file_size("ENTWURF.BLB"), blob_size);

    /* A new record's drafts go with its cancel. */
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "drei"), 0);
    put_memo_only(t, "verworfen");
    put_blob_only(t, (const unsigned char*)"VERWORFEN", 9);
    CHECK_EQ(RynTableAppendCancel(t), 0);
    CHECK_EQ(RynTableRecordCount(t), 2);

    /* After a reopen every record still shows its own. */
    RynTableDelete(t);
    RynRltnCloseAll();
    r = RynRltnOpen("ENTWURF.DAT", "", 0, 0xFFFF);
    CHECK_EQ(r, 1);
    t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), 20000 + 20000 / 61);
    RynTableDoneGetMemo();
    CHECK_EQ(RynTableInitGetBlob(t, "BILD"), 20000);
    RynTableDoneGetBlob();
    CHECK_STR(record_shows(t, 2), "noch einmal zwei|NOCHMAL-ZWEI");
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A station killed after its memo and blob writes but before their confirm leaves the
 * record with its own memo and blob, which later writes do not overwrite. */
static void killed_before_the_confirm(void) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        RynRltnCloseAll();
        TableHdl c = RynTableCreate((uint8_t)RynRltnOpen("ENTWURF.DAT", "", 0, 0xFFFF));
        RynTableSetRecNo(c, 2);
        RynTableEdit(c);
        put_memo_only(c, "nie bestaetigt");
        put_blob_only(c, (const unsigned char*)"NIE-BESTAETIGT", 14);
        raise(SIGKILL);
    }
    int status = 0;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFSIGNALED(status));
    CHECK_EQ(RynRltnOpen("ENTWURF.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    CHECK_STR(record_shows(t, 2), "noch einmal zwei|NOCHMAL-ZWEI");
    write_both(t, 1, "kurz eins", "KURZ-EINS", 1);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "drei"), 0);
    put_memo_only(t, "drei");
    put_blob_only(t, (const unsigned char*)"DREI", 4);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    CHECK_STR(record_shows(t, 1), "kurz eins|KURZ-EINS");
    CHECK_STR(record_shows(t, 2), "noch einmal zwei|NOCHMAL-ZWEI");
    CHECK_STR(record_shows(t, 3), "drei|DREI");
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A formula evaluated against a table's record. */
static const char* solved(TableHdl t, const char* formula) {
    static unsigned char tokens[256];
    static char out[120];
    int16_t r = RynTokenize(t, tokens, formula);
    if (r != 0) {
        snprintf(out, sizeof out, "compile %d", r);
        return out;
    }
    r = RynSolve(t, out, tokens, sizeof out, 0);
    if (r != 0) snprintf(out, sizeof out, "error %d", r);
    return out;
}

static const char* title_of(TableHdl t, int32_t rec) {
    static char title[40];
    CHECK_EQ(RynTableSetRecNo(t, rec), rec);
    title[0] = 0;
    RynTableGetStr(t, "TITEL", title, sizeof title);
    return title;
}

/* The bytes of the record's blob behind its kind word. */
static const char* embedded_in(TableHdl t, int32_t rec) {
    static char shown[100];
    CHECK_EQ(RynTableSetRecNo(t, rec), rec);
    int32_t size = RynTableInitGetBlob(t, "BILD");
    int16_t n = size > 2 && size < 90 ? RynTableGetBlobBlock(shown, (uint16_t)size) : 0;
    RynTableDoneGetBlob();
    if (n < 2) return "";
    memmove(shown, shown + 2, (size_t)n - 2);
    shown[n - 2] = 0;
    return shown;
}

/* EMBEDBLOB, LINKBLOB and READMEMO through RynSolve: outside an edit the record keeps the
 * memo and blob it names until a written record names the new ones; inside an edit their
 * change belongs to the edit, which its confirm keeps and its cancel drops with every
 * other change of the edit. */
static void formula_writes_in_edits(void) {
    static const char neu[] = "Neuer Text\r\nZweite Zeile\r\n";
    harness_write_file("neu.txt", neu, strlen(neu));
    CHECK_EQ(harness_create("FORMEL.DAT", doc_fields, 3), 0);
    int16_t r = RynRltnOpen("FORMEL.DAT", "", 0, 0xFFFF);
    TableHdl t = RynTableCreate((uint8_t)r);
    static const char* const titles[] = {"eins", "zwei", "drei"};
    for (int i = 0; i < 3; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", titles[i]), 0);
        CHECK_EQ(RynTableAppendConfirm(t), 0);
    }
    write_both(t, 1, "alt eins", "ALT-EINS", 1);
    write_both(t, 3, "alt drei", "ALT-DREI", 1);

    /* Outside an edit EMBEDBLOB fills the evaluation's record only: record 1 keeps its
     * blob, also once record 2 gets one. */
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt')"), "26");
    write_both(t, 2, "neu zwei", "NEU-ZWEI", 1);
    CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");
    CHECK_STR(record_shows(t, 2), "neu zwei|NEU-ZWEI");

    /* A memo assigned by a formula likewise: record 1 keeps its own. */
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_STR(solved(t, "NOTIZ := NOTIZ; 1"), "1");
    write_both(t, 2, "wieder zwei", "NEU-ZWEI", 1);
    CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");
    CHECK_STR(record_shows(t, 2), "wieder zwei|NEU-ZWEI");

    /* Inside an edit: the confirm stores the new blob, the cancel drops it. */
    CHECK_EQ(RynTableSetRecNo(t, 3), 3);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt')"), "26");
    CHECK_EQ(RynTableEditConfirm(t), 0);
    CHECK_STR(embedded_in(t, 3), neu);
    write_both(t, 2, "wieder zwei", "WIEDER-ZWEI", 1);
    CHECK_EQ(RynTableSetRecNo(t, 3), 3);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "GEAENDERT"), 0);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'fehlt.txt')"), "0");
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt'); EMBEDBLOB(BILD, 'neu.txt')"), "26");
    CHECK_EQ(RynTableEditCancel(t), 0);
    CHECK_STR(title_of(t, 3), "drei");
    CHECK_STR(embedded_in(t, 3), neu);
    /* The cancelled drafts gave their blocks back: the same edit confirmed needs no more. */
    long blob_size = file_size("FORMEL.BLB");
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt'); EMBEDBLOB(BILD, 'neu.txt')"), "26");
    CHECK_EQ(RynTableEditConfirm(t), 0);
    CHECK_EQ(file_size("FORMEL.BLB"), blob_size);
    CHECK_STR(embedded_in(t, 3), neu);

    /* A new record's blob goes with its confirm or its cancel. */
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "verworfen"), 0);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt')"), "26");
    CHECK_EQ(RynTableAppendCancel(t), 0);
    CHECK_EQ(file_size("FORMEL.BLB"), blob_size);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "vier"), 0);
    CHECK_STR(solved(t, "EMBEDBLOB(BILD, 'neu.txt')"), "26");
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    CHECK_STR(embedded_in(t, 4), neu);

    /* LINKBLOB and READMEMO in an edit that is cancelled: nothing of the edit stays. */
    static const char* const writers[] = {"LINKBLOB(BILD, 'bild.gif')",
                                          "READMEMO(NOTIZ, 'neu.txt', 1)"};
    for (int i = 0; i < 2; ++i) {
        CHECK_EQ(RynTableSetRecNo(t, 1), 1);
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", "GEAENDERT"), 0);
        CHECK_STR(solved(t, writers[i]), "0");
        CHECK_STR(solved(t, "TITEL"), "GEAENDERT");
        CHECK_EQ(RynTableEditCancel(t), 0);
        CHECK_STR(title_of(t, 1), "eins");
        CHECK_STR(record_shows(t, 1), "alt eins|ALT-EINS");
    }
    /* Confirmed, both stay with the edit's other changes. */
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "GEAENDERT"), 0);
    CHECK_STR(solved(t, writers[0]), "0");
    CHECK_STR(solved(t, writers[1]), "0");
    CHECK_STR(solved(t, "READMEMO(NOTIZ, 'neu.txt')"), "0");
    CHECK_EQ(RynTableEditConfirm(t), 0);
    write_both(t, 2, "noch zwei", "NOCH-ZWEI", 1);
    CHECK_STR(title_of(t, 1), "GEAENDERT");
    CHECK_STR(solved(t, "GETLINKEDFILE(BILD)"), "bild.gif");
    CHECK_STR(solved(t, "MEMOSTR(NOTIZ)"), "Neuer Text Zweite Zeile Neuer Text Zweite Zeile ");
    CHECK_STR(record_shows(t, 2), "noch zwei|NOCH-ZWEI");

    /* Outside an edit both write the record; a record that another table edits is
     * refused with 105 and stays as it is. */
    TableHdl other = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableSetRecNo(other, 2), 2);
    CHECK_EQ(RynTableEdit(other), 0);
    CHECK_EQ(RynTableSetRecNo(t, 2), 2);
    CHECK_STR(solved(t, writers[0]), "error -105");
    CHECK_STR(solved(t, writers[1]), "105");
    CHECK_EQ(RynTableEditCancel(other), 0);
    CHECK_STR(record_shows(t, 2), "noch zwei|NOCH-ZWEI");
    CHECK_EQ(RynTableSetRecNo(t, 2), 2);
    CHECK_STR(solved(t, writers[0]), "0");
    CHECK_STR(solved(t, writers[1]), "0");
    write_both(t, 3, "neu drei", "NEU-DREI", 1);
    CHECK_EQ(RynTableSetRecNo(t, 2), 2);
    CHECK_STR(solved(t, "GETLINKEDFILE(BILD)"), "bild.gif");
    CHECK_STR(solved(t, "MEMOSTR(NOTIZ)"), "Neuer Text Zweite Zeile ");

    /* The memo's entities decoded (code 3A of the general class, which has no keyword):
     * the same rule. */
    write_both(t, 3, "A &amp; B", "NEU-DREI", 1);
    unsigned char decode[256];
    CHECK_EQ(RynTokenize(t, decode, "MEMOSTR(NOTIZ)"), 0);
    unsigned char* code = memchr(decode + 1, 0x39, decode[0]);
    CHECK(code != NULL && code[-1] == 0xCF);
    if (code != NULL) *code = 0x3A;
    char out[40];
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynSolve(t, out, decode, sizeof out, 0), 0);
    CHECK_EQ(RynTableEditCancel(t), 0);
    CHECK_STR(record_shows(t, 3), "A &amp; B|NEU-DREI");
    CHECK_EQ(RynSolve(t, out, decode, sizeof out, 0), 0);
    CHECK_STR(record_shows(t, 3), "A & B|NEU-DREI");

    /* After a reopen every record still shows its own. */
    RynTableDelete(other);
    RynTableDelete(t);
    RynRltnCloseAll();
    CHECK_EQ(RynRltnOpen("FORMEL.DAT", "", 0, 0xFFFF), 1);
    t = RynTableCreate(1);
    /* (A file reference's blob starts with its kind word, 9 for kind 5.) */
    CHECK_STR(record_shows(t, 1),
              "Neuer Text\r\nZweite Zeile\r\nNeuer Text\r\nZweite Zeile\r\n|\t");
    CHECK_STR(solved(t, "GETLINKEDFILE(BILD)"), "bild.gif");
    CHECK_STR(record_shows(t, 3), "A & B|NEU-DREI");
    CHECK_STR(title_of(t, 3), "drei");
    CHECK_STR(embedded_in(t, 4), neu);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A named pipe (no writer, no reader) or a folder under the name of the file that a memo
 * or blob function reads or writes: refused at once, never waited on, and the record keeps
 * its memo and blob. */
static void pipes_and_folders_in_a_files_place(void) {
    CHECK_EQ(harness_create("ROHRE.DAT", doc_fields, 3), 0);
    int16_t r = RynRltnOpen("ROHRE.DAT", "", 0, 0xFFFF);
    TableHdl t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "eins"), 0);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    write_both(t, 1, "alter Text", "ALT", 1);
    CHECK_EQ(mkfifo("ROHR.TXT", 0600), 0);
    CHECK_EQ(mkdir("ORDNER.TXT", 0700), 0);
    static const struct {
        const char* formula; /* %s: the name */
        const char* refused; /* NULL: an error number */
    } cases[] = {
        {"READMEMO(NOTIZ, '%s', 1)", NULL},
        {"COPYMEMO(NOTIZ, '%s')", NULL},
        {"EXECPROG('%s')", NULL},
        {"EMBEDBLOB(BILD, '%s')", "0"},
        {"MEMO2HTML(NOTIZ, '%s', '', '', '', '')", "1"},
    };
    for (int n = 0; n < 2; ++n) {
        const char* name = n == 0 ? "ROHR.TXT" : "ORDNER.TXT";
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            char formula[120];
            snprintf(formula, sizeof formula, cases[k].formula, name);
            CHECK_EQ(RynTableSetRecNo(t, 1), 1);
            CHECK_EQ(RynTableEdit(t), 0);
            alarm(20);
            const char* answer = solved(t, formula);
            alarm(0);
            if (cases[k].refused == NULL) {
                CHECK(atoi(answer) > 0);
            } else {
                CHECK_STR(answer, cases[k].refused);
            }
            RynTableEditConfirm(t);
            CHECK_STR(record_shows(t, 1), "alter Text|ALT");
        }
    }
    struct stat st;
    CHECK(stat("ROHR.TXT", &st) == 0 && S_ISFIFO(st.st_mode));
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A relation's records (titles given) with a memo and a blob each ("<memo>", "<BLOB>"). */
static TableHdl filled_table(const char* file, const char* const* titles, int count) {
    CHECK_EQ(harness_create(file, doc_fields, 3), 0);
    TableHdl t = RynTableCreate((uint8_t)RynRltnOpen(file, "", 0, 0xFFFF));
    for (int i = 0; i < count; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", titles[i]), 0);
        CHECK_EQ(RynTableAppendConfirm(t), 0);
        char memo[40], bytes[40];
        snprintf(memo, sizeof memo, "alt %s", titles[i]);
        snprintf(bytes, sizeof bytes, "ALT-%s", titles[i]);
        write_both(t, i + 1, memo, bytes, 1);
    }
    return t;
}

static const char* memo_of(TableHdl t, int32_t rec) {
    static char memo[100];
    CHECK_EQ(RynTableSetRecNo(t, rec), rec);
    int32_t length = RynTableInitGetMemo(t, "NOTIZ");
    int16_t got = length > 0 ? RynTableGetMemoBlock(memo, sizeof memo - 1) : 0;
    memo[got > 0 ? got : 0] = 0;
    RynTableDoneGetMemo();
    return memo;
}

/* A record written from its relation's buffer (WRITEREC) gives back the memo and blob that
 * the stored record named and the written one does not, so that rounds of new ones need no
 * more room.  While another table edits the record they stay: its confirm writes them
 * back.  No memo or blob is given back twice (by the write and again by an edit's confirm
 * or by READMEMO and LINKBLOB): the new ones of the other records stay their own, also
 * after a reopen. */
static void record_writes_give_back_chains(void) {
    static const char neu[] = "Neuer Text\r\n";
    static const char andere[] = "Ganz anderer Text\r\n";
    harness_write_file("neu.txt", neu, strlen(neu));
    harness_write_file("andere.txt", andere, strlen(andere));
    static const char* const titles[] = {"eins", "zwei", "drei", "vier"};
    TableHdl t = filled_table("SCHREIB.DAT", titles, 4);
    const int r = RynGetRltnHdl("SCHREIB");
    char formula[120];
    long memo_size = 0, blob_size = 0;
    for (int round = 0; round < 3; ++round) {
        for (int n = 1; n <= 4; ++n) {
            CHECK_EQ(RynTableSetRecNo(t, n), n);
            snprintf(formula, sizeof formula,
                     "NOTIZ := NOTIZ; EMBEDBLOB(BILD, 'neu.txt'); WRITEREC(%d, %d)", r, n);
            char number[8];
            snprintf(number, sizeof number, "%d", n);
            CHECK_STR(solved(t, formula), number);
        }
        if (round == 1) memo_size = file_size("SCHREIB.MMO"), blob_size = file_size("SCHREIB.BLB");
    }
    CHECK_EQ(file_size("SCHREIB.MMO"), memo_size);
    CHECK_EQ(file_size("SCHREIB.BLB"), blob_size);
    for (int n = 1; n <= 4; ++n) {
        char memo[40];
        snprintf(memo, sizeof memo, "alt %s", titles[n - 1]);
        CHECK_STR(memo_of(t, n), memo);
        CHECK_STR(embedded_in(t, n), neu);
    }

    /* Record 1 written while another table edits it: the edit's confirm keeps its image. */
    TableHdl c = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableSetRecNo(c, 1), 1);
    CHECK_EQ(RynTableEdit(c), 0);
    CHECK_EQ(RynTableSetStr(c, "TITEL", "GEAENDERT"), 0);
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    snprintf(formula, sizeof formula,
             "NOTIZ := NOTIZ; EMBEDBLOB(BILD, 'andere.txt'); WRITEREC(%d, 1)", r);
    CHECK_STR(solved(t, formula), "1");
    CHECK_EQ(RynTableEditConfirm(c), 0);
    RynTableDelete(c);
    CHECK_STR(memo_of(t, 1), "alt eins");
    CHECK_STR(embedded_in(t, 1), neu);
    /* READMEMO and LINKBLOB rewrite the record: its old memo and blob go, once. */
    CHECK_EQ(RynTableSetRecNo(t, 1), 1);
    CHECK_STR(solved(t, "READMEMO(NOTIZ, 'neu.txt', 1) + LINKBLOB(BILD, 'bild.gif')"), "0");
    /* New records and new memos and blobs of the others take the blocks given back. */
    static const char* const added[] = {"fuenf", "sechs", "sieben"};
    for (int i = 0; i < 3; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", added[i]), 0);
        put_memo_only(t, added[i]);
        put_blob_only(t, (const unsigned char*)added[i], strlen(added[i]));
        CHECK_EQ(RynTableAppendConfirm(t), 0);
    }
    for (int round = 0; round < 3; ++round) {
        for (int n = 2; n <= 4; ++n) {
            char memo[40], bytes[40];
            snprintf(memo, sizeof memo, "runde %d %s", round, titles[n - 1]);
            snprintf(bytes, sizeof bytes, "RUNDE-%d-%s", round, titles[n - 1]);
            write_both(t, n, memo, bytes, 1);
        }
    }
    for (int reopened = 0; reopened < 2; ++reopened) {
        CHECK_STR(title_of(t, 1), "GEAENDERT");
        CHECK_STR(memo_of(t, 1), neu);
        CHECK_STR(solved(t, "GETLINKEDFILE(BILD)"), "bild.gif");
        for (int n = 2; n <= 4; ++n) {
            char shown[80];
            snprintf(shown, sizeof shown, "runde 2 %s|RUNDE-2-%s", titles[n - 1], titles[n - 1]);
            CHECK_STR(record_shows(t, n), shown);
        }
        for (int i = 0; i < 3; ++i) {
            char shown[40];
            snprintf(shown, sizeof shown, "%s|%s", added[i], added[i]);
            CHECK_STR(record_shows(t, 5 + i), shown);
        }
        RynTableDelete(t);
        RynRltnCloseAll();
        t = RynTableCreate((uint8_t)RynRltnOpen("SCHREIB.DAT", "", 0, 0xFFFF));
    }
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A formula that writes the record its own table edits (WRITEREC): the edit's confirm or
 * cancel afterwards gives back no memo or blob the stored record names, and none twice, so
 * that the other records keep theirs through later writes. */
static void record_written_during_its_edit(void) {
    static const char* const titles[] = {"eins", "zwei", "drei"};
    TableHdl t = filled_table("WAEHREND.DAT", titles, 3);
    const int r = RynGetRltnHdl("WAEHREND");
    harness_write_file("geschrieben.txt", "geschrieben\r\n", 13);
    harness_write_file("danach.txt", "danach\r\n", 8);
    char formula[80];
    snprintf(formula, sizeof formula, "READMEMO(NOTIZ, 'geschrieben.txt', 1); WRITEREC(%d, 1)", r);
    for (int confirm = 0; confirm < 2; ++confirm) {
        CHECK_EQ(RynTableSetRecNo(t, 1), 1);
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_STR(solved(t, formula), "1");
        CHECK_STR(solved(t, "READMEMO(NOTIZ, 'danach.txt', 1)"), "0");
        CHECK_EQ(confirm ? RynTableEditConfirm(t) : RynTableEditCancel(t), 0);
        CHECK_STR(memo_of(t, 1), confirm ? "danach\r\n" : "geschrieben\r\n");
        for (int round = 0; round < 2; ++round) {
            for (int n = 2; n <= 3; ++n) {
                char memo[40], bytes[40], shown[90];
                snprintf(memo, sizeof memo, "runde %d.%d %s", confirm, round, titles[n - 1]);
                snprintf(bytes, sizeof bytes, "RUNDE-%d-%d", round, n);
                write_both(t, n, memo, bytes, 1);
                snprintf(shown, sizeof shown, "%s|%s", memo, bytes);
                CHECK_STR(record_shows(t, n), shown);
            }
        }
        CHECK_STR(memo_of(t, 1), confirm ? "danach\r\n" : "geschrieben\r\n");
    }
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Streams a text into the memo and bytes into the blob of another relation's fields
 * ("ANHANG.NOTIZ", "ANHANG.BILD") through table h. */
static void put_into_other(TableHdl h, const char* memo, const char* bytes) {
    CHECK_EQ(RynTableInitPutMemo(h, "ANHANG_NOTIZ-"), 0);
    CHECK_EQ(RynTablePutMemoBlock(memo, (uint16_t)strlen(memo)), (int16_t)strlen(memo));
    CHECK_EQ(RynTableDonePutMemo(h, "ANHANG_NOTIZ-"), 0);
    CHECK_EQ(RynTableInitPutBlob(h, "ANHANG_BILD-", (uint32_t)strlen(bytes)), 0);
    CHECK_EQ(RynTablePutBlobBlock(bytes, (uint16_t)strlen(bytes)), (int16_t)strlen(bytes));
    CHECK_EQ(RynTableDonePutBlob(h, "ANHANG_BILD-"), 0);
}

static TableHdl holder_table(void) {
    TableHdl h = RynTableCreate((uint8_t)RynRltnOpen("HALTER.DAT", "", 0, 0xFFFF));
    CHECK(h > 0);
    CHECK_EQ(RynTableSetRecNo(h, 1), 1);
    return h;
}

/* Records 2 and 3 of ANHANG get new memos and blobs, which take the blocks given back. */
static void rewrite_the_others(TableHdl a, const char* round) {
    for (int n = 2; n <= 3; ++n) {
        char memo[60], bytes[60], shown[130];
        snprintf(memo, sizeof memo, "%s %d mit etwas mehr Text", round, n);
        snprintf(bytes, sizeof bytes, "%s-%d-MIT-MEHR-BYTES", round, n);
        write_both(a, n, memo, bytes, 1);
        snprintf(shown, sizeof shown, "%s|%s", memo, bytes);
        CHECK_STR(record_shows(a, n), shown);
    }
}

/* A memo or blob streamed into a field of another relation goes into that relation's
 * record buffer: the record as stored keeps its own until that buffer is written
 * (WRITEREC), whose write gives the old ones back, once.  A record whose buffer is not
 * written (the streaming table's edit cancelled, the station killed) keeps its own, also
 * once the other records have taken the blocks given back. */
static void other_relations_fields(void) {
    static const char* const titles[] = {"eins", "zwei", "drei"};
    TableHdl a = filled_table("ANHANG.DAT", titles, 3);
    const int r = RynGetRltnHdl("ANHANG");
    CHECK_EQ(harness_create("HALTER.DAT", doc_fields, 3), 0);
    TableHdl h = RynTableCreate((uint8_t)RynRltnOpen("HALTER.DAT", "", 0, 0xFFFF));
    CHECK_EQ(RynTableAppend(h), 0);
    CHECK_EQ(RynTableSetStr(h, "TITEL", "Halter"), 0);
    CHECK_EQ(RynTableAppendConfirm(h), 0);

    CHECK_EQ(RynTableSetRecNo(a, 1), 1);
    put_into_other(h, "nie gespeichert", "NIE-GESPEICHERT");
    CHECK_EQ(RynTableEdit(h), 0);
    put_into_other(h, "verworfen", "VERWORFEN");
    CHECK_EQ(RynTableEditCancel(h), 0);
    rewrite_the_others(a, "erste");
    CHECK_STR(record_shows(a, 1), "alt eins|ALT-eins");

    char formula[40];
    snprintf(formula, sizeof formula, "WRITEREC(%d, 1)", r);
    long memo_size = 0, blob_size = 0;
    for (int round = 0; round < 3; ++round) {
        CHECK_EQ(RynTableSetRecNo(a, 1), 1);
        put_into_other(h, "gespeichert", "GESPEICHERT");
        CHECK_STR(solved(h, formula), "1");
        if (round == 0) memo_size = file_size("ANHANG.MMO"), blob_size = file_size("ANHANG.BLB");
    }
    CHECK_EQ(file_size("ANHANG.MMO"), memo_size);
    CHECK_EQ(file_size("ANHANG.BLB"), blob_size);
    rewrite_the_others(a, "zweite");
    CHECK_STR(record_shows(a, 1), "gespeichert|GESPEICHERT");
    RynTableDelete(a);
    RynTableDelete(h);
    RynRltnCloseAll();

    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        TableHdl other = RynTableCreate((uint8_t)RynRltnOpen("ANHANG.DAT", "", 0, 0xFFFF));
        RynTableSetRecNo(other, 1);
        put_into_other(holder_table(), "vor dem Ende", "VOR-DEM-ENDE");
        raise(SIGKILL);
    }
    int status = 0;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFSIGNALED(status));
    a = RynTableCreate((uint8_t)RynRltnOpen("ANHANG.DAT", "", 0, 0xFFFF));
    rewrite_the_others(a, "dritte");
    CHECK_STR(record_shows(a, 1), "gespeichert|GESPEICHERT");
    RynTableDelete(a);
    RynRltnCloseAll();
}

int main(void) {
    harness_enter();
    CHECK_EQ(harness_create("DOKU.DAT", doc_fields, 3), 0);
    int16_t r = RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF);
    CHECK_EQ(r, 1);
    TableHdl t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "TITEL", "Erstes"), 0);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    memo_blocks(t);
    memo_cases(t);
    blob_blocks(t);
    RynTableDelete(t);
    RynRltnCloseAll();
    cancelled_writes();
    killed_before_the_confirm();
    formula_writes_in_edits();
    record_writes_give_back_chains();
    other_relations_fields();
    record_written_during_its_edit();
    pipes_and_folders_in_a_files_place();
    return harness_leave();
}
