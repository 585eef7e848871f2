/* Tables at the ends of their numbers: a table file that holds 2^31 - 1 records (a sparse
 * file past 2 GiB, of one-byte records) takes the record that reaches that count and then
 * none more.  The append past it answers the write error and leaves the count, the file and
 * every record as they were, at the next open too: the record count never turns negative,
 * which would make the table read as one whose records live only in an index. */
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
static int claim_records(uint32_t count, long long headerSize, int recordSize) {
    const int fd = open("GROSS.DAT", O_RDWR);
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
    CHECK(claim_records(INT32_MAX - 1, headerSize, recordSize));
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
    return harness_leave();
}
