/* Memo texts and blobs streamed in blocks of several sizes, their edge cases, and block
 * sizes beyond what one call moves. */
#include "c_harness.h"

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
    return harness_leave();
}
