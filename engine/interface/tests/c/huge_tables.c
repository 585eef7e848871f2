/* Tables at the ends of their numbers: a table file that holds 2^31 - 1 records (a sparse
 * file past 2 GiB, of one-byte records) takes the record that reaches that count and then
 * none more.  The append past it answers the write error and leaves the count, the file and
 * every record as they were, at the next open too: the record count never turns negative,
 * which would make the table read as one whose records live only in an index.
 *
 * A table file past 4 GiB (records of 4096 bytes): a change of a stored record logs the
 * record's old image under its 32-bit byte position, so a record that lies beyond that is
 * refused with the write error and stays as it was; the record below the limit is changed
 * and rolled back as always, and no rollback ever writes over another record. */
#define _FILE_OFFSET_BITS 64
#include "c_harness.h"

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/stat.h>

static const HarnessField one_byte[] = {{"K", 1, 1, NULL, NULL, 0}};

static uint32_t stored_count(void) {
    unsigned char head[4] = {0, 0, 0, 0};
    const int fd = open("GROSS.DAT", O_RDONLY);
    if (fd >= 0) {
        if (pread(fd, head, 4, 0) != 4) head[0] = head[1] = head[2] = head[3] = 0;
        close(fd);
    }
    return (uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16 |
           (uint32_t)head[3] << 24;
}

/* Stores the count in the header and makes the file (sparse) as long as those records
 * need: 1 when it went well. */
static int claim_records(const char* file, uint32_t count, long long headerSize,
                         int recordSize) {
    const int fd = open(file, O_RDWR);
    if (fd < 0) return 0;
    const unsigned char head[4] = {count & 0xFF, count >> 8 & 0xFF, count >> 16 & 0xFF,
                                   count >> 24 & 0xFF};
    const int ok = pwrite(fd, head, 4, 0) == 4 &&
                   ftruncate(fd, (off_t)(headerSize + (long long)count * recordSize)) == 0;
    close(fd);
    return ok;
}

static int16_t append_key(TableHdl t, const char* key) {
    if (RynTableAppend(t) != 0) return -1000;
    RynTableSetStr(t, "K", key);
    return RynTableAppendConfirm(t);
}

/* Opens GROSS.DAT and checks its count and its first record. */
/* Sixteen text fields of 255 characters: records of 4096 bytes. */
static char wide_names[16][4];
static HarnessField wide_fields[16];

static int16_t solve(TableHdl t, const char* formula) {
    static unsigned char tokens[256];
    char out[128] = "";
    const int16_t r = RynTokenize(t, tokens, formula);
    return r != 0 ? (int16_t)(1000 + r) : RynSolve(t, out, tokens, 100, 0);
}

static int16_t rename_record(TableHdl t, int32_t n, const char* text) {
    if (RynTableSetRecNo(t, n) != n || RynTableEdit(t) != 0) return -1000;
    RynTableSetStr(t, "A", text);
    const int16_t r = RynTableEditConfirm(t);
    if (r != 0) RynTableEditCancel(t);
    return r;
}

static void check_text(TableHdl t, int32_t n, const char* expected) {
    char text[300] = "?";
    CHECK_EQ(RynTableSetRecNo(t, n), n);
    RynTableGetStr(t, "A", text, sizeof text);
    CHECK_STR(text, expected);
}

/* Records past the 4 GiB that a logged byte position reaches. */
static void past_four_gib(void) {
    for (int i = 0; i < 16; ++i) {
        snprintf(wide_names[i], sizeof wide_names[i], "%c", 'A' + i);
        wide_fields[i].name = wide_names[i];
        wide_fields[i].type = 1;
        wide_fields[i].length = 255;
    }
    CHECK_EQ(harness_create("BREIT.DAT", wide_fields, 16), 0);
    CHECK_EQ(RynRltnOpen("BREIT.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    CHECK_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "A", "erster");
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    RynTableDelete(t);
    RynRltnCloseAll();
    struct stat st;
    CHECK(stat("BREIT.DAT", &st) == 0);
    /* Record 2^20 ends at 4 GiB - 1 - 4096 + the header; record 2^20 + 1 starts past it,
     * at 2^32 + the header: cut to 32 bits that is where record 1 starts. */
    const int32_t below = 1 << 20, past = below + 1;
    CHECK(claim_records("BREIT.DAT", (uint32_t)past, (long long)st.st_size - 4096, 4096));
    CHECK_EQ(RynRltnOpen("BREIT.DAT", "", 0, 0xFFFF), 1);
    t = RynTableCreate(1);
    CHECK_EQ(RynTableRecordCount(t), past);
    CHECK_EQ(rename_record(t, below, "unten"), 0);
    CHECK(rename_record(t, past, "oben") < 0);
    char text[200] = "";
    CHECK(RynGetLastError(text, sizeof text) != 0 && strstr(text, "Schreibfehler") != NULL);
    /* A protected change that is rolled back. */
    CHECK_EQ(solve(t, "TRANSON(1)"), 0);
    CHECK_EQ(rename_record(t, below, "neu"), 0);
    CHECK(rename_record(t, past, "neu") < 0);
    CHECK_EQ(solve(t, "ROLLBACK(1)"), 0);
    CHECK_EQ(solve(t, "TRANSOFF(1)"), 0);
    check_text(t, 1, "erster");
    check_text(t, below, "unten");
    check_text(t, past, "");
    RynTableDelete(t);
    CHECK_EQ(RynRltnCloseAll(), 0);
    CHECK(!harness_exists("BREIT.TRA"));
}

static TableHdl open_counted(int32_t count) {
    CHECK_EQ(RynRltnOpen("GROSS.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    char key[4] = "";
    CHECK_EQ(RynTableRecordCount(t), count);
    CHECK_EQ(RynTableFirst(t), 1);
    RynTableGetStr(t, "K", key, sizeof key);
    CHECK_STR(key, "a");
    return t;
}

int main(void) {
    harness_enter();
    CHECK_EQ(harness_create("GROSS.DAT", one_byte, 1), 0);
    CHECK_EQ(RynRltnOpen("GROSS.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    CHECK_EQ(append_key(t, "a"), 0);
    CHECK_EQ(append_key(t, "b"), 0);
    RynTableDelete(t);
    RynRltnCloseAll();
    struct stat st;
    CHECK(stat("GROSS.DAT", &st) == 0);
    const int recordSize = 1;
    const long long headerSize = (long long)st.st_size - 2 * recordSize;

    /* One below the largest count: the append that reaches it is whole. */
    CHECK(claim_records("GROSS.DAT", INT32_MAX - 1, headerSize, recordSize));
    t = open_counted(INT32_MAX - 1);
    CHECK_EQ(append_key(t, "y"), 0);
    CHECK_EQ(RynTableRecordCount(t), INT32_MAX);
    RynTableDelete(t);
    CHECK_EQ(RynRltnCloseAll(), 0);
    CHECK_EQ(stored_count(), INT32_MAX);

    /* At the largest count: the next append fails, alone and in multi-user mode. */
    for (int net = 0; net < 2; ++net) {
        if (net) harness_join(1, "Eins");
        t = open_counted(INT32_MAX);
        CHECK_EQ(RynTableLast(t), 1);
        CHECK_EQ(RynTableGetRecNo(t), INT32_MAX);
        char key[4] = "";
        RynTableGetStr(t, "K", key, sizeof key);
        CHECK_STR(key, "y");
        CHECK(append_key(t, "z") < 0);
        char text[200] = "";
        CHECK(RynGetLastError(text, sizeof text) != 0 && strstr(text, "GROSS.DAT") != NULL);
        RynTableAppendCancel(t);
        CHECK_EQ(RynTableRecordCount(t), INT32_MAX);
        RynTableDelete(t);
        RynRltnCloseAll();
        CHECK_EQ(stored_count(), INT32_MAX);
        CHECK(stat("GROSS.DAT", &st) == 0);
        CHECK_EQ(st.st_size, headerSize + (long long)INT32_MAX * recordSize);
        t = open_counted(INT32_MAX);
        RynTableDelete(t);
        RynRltnCloseAll();
    }
    NetParams alone;
    RynGetDefaultNetParams(&alone);
    RynSetNetParams(&alone);
    past_four_gib();
    return harness_leave();
}
