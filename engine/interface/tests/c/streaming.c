/* Memo texts and blobs streamed in blocks of several sizes, their edge cases, and block
 * sizes beyond what one call moves. */
#include "c_harness.h"

#include <signal.h>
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
    return harness_leave();
}
