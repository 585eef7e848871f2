/* The host has used up the process's file handles, all of them or all but a few, while it
 * deletes a relation's files or restructures a relation.  Each run either fails with an
 * error and leaves every file as it was, or succeeds and leaves no file of the set it
 * removed: no index, memo or blob file of a deleted relation, no set that a restructure put
 * aside (which would refuse every later restructure of the relation).  Once the host gives
 * its handles back, every write works again: the records, memos and blobs written after a
 * shortage (fill) go in whole.  In multi-user mode, relations open while only a few handles
 * are left. */
#include "c_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

static const HarnessField doc_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 30, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
    {"BILD", 11, 0, NULL, NULL, 0},
};

/* The same fields, each taking the old field's values. */
static void same_fields(uint16_t n, FieldSpec* def, void* user) {
    HarnessFields list = {doc_fields, 4};
    (void)user;
    harness_field_proc(n, def, &list);
    def->Index = n;
}

static int held[1024];
static int held_count;

/* Takes every handle the process may still open, then gives `spare` of them back. */
static void use_up_handles(int spare) {
    int fd;
    held_count = 0;
    while (held_count < 1024 && (fd = open("/dev/null", O_RDONLY)) >= 0) held[held_count++] = fd;
    for (int k = 0; k < spare && held_count > 0; ++k) close(held[--held_count]);
}

static void give_back_handles(void) {
    while (held_count > 0) close(held[--held_count]);
}

/* How many files of the working directory begin with the prefix. */
static int files_with_prefix(const char* prefix) {
    int n = 0;
    DIR* dir = opendir(".");
    for (struct dirent* e; dir != NULL && (e = readdir(dir)) != NULL;) {
        n += strncmp(e->d_name, prefix, strlen(prefix)) == 0;
    }
    if (dir != NULL) closedir(dir);
    return n;
}

static void fill(const char* file) {
    CHECK_EQ(RynRltnOpen(file, "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    for (int i = 0; i < 10; ++i) {
        char name[16];
        snprintf(name, sizeof name, "Name %d", i);
        CHECK_EQ(harness_append(t, name, NULL), 0);
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
        RynTablePutMemoBlock("Notiz", 5);
        CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
        CHECK_EQ(RynTableInitPutBlob(t, "BILD", 3), 0);
        RynTablePutBlobBlock("abc", 3);
        CHECK_EQ(RynTableDonePutBlob(t, "BILD"), 0);
        CHECK_EQ(RynTableEditConfirm(t), 0);
    }
    RynTableDelete(t);
    RynRltnCloseAll();
}

int main(void) {
    harness_enter();
    struct rlimit limit;
    CHECK(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const struct rlimit old = limit;
    if (limit.rlim_cur > 1024) limit.rlim_cur = 1024;
    CHECK(setrlimit(RLIMIT_NOFILE, &limit) == 0);

    /* In multi-user mode each open relation keeps its user file's handle; the handles of
     * its other files go back to the pool as other relations need them, also the first
     * time a relation's user file and move log are made. */
    harness_join(1, "Eins");
    static const char* const shared[] = {"EINS.DAT", "ZWEI.DAT", "DREI.DAT", "VIER.DAT"};
    for (int i = 0; i < 4; ++i) CHECK_EQ(harness_create(shared[i], doc_fields, 4), 0);
    use_up_handles(8);
    for (int i = 0; i < 4; ++i) {
        const int16_t r = RynRltnOpen(shared[i], "", 0, 0xFFFF);
        if (r != i + 1) printf("FAIL open %s with few handles: %d\n", shared[i], r);
        CHECK_EQ(r, i + 1);
        if (r < 1) continue;
        TableHdl t = RynTableCreate((uint8_t)r);
        CHECK_EQ(harness_append(t, "Neu", NULL), 0);
        RynTableDelete(t);
    }
    give_back_handles();
    RynRltnCloseAll();
    NetParams alone;
    RynGetDefaultNetParams(&alone);
    RynSetNetParams(&alone);

    /* Deleting a closed relation's files. */
    for (int spare = 0; spare < 4; ++spare) {
        CHECK_EQ(harness_create("WEG.DAT", doc_fields, 4), 0);
        fill("WEG.DAT");
        const int before = files_with_prefix("WEG.");
        CHECK_EQ(before, 5);
        use_up_handles(spare);
        const int16_t deleted = RynDeleteDatFile("WEG.DAT", "", 0);
        give_back_handles();
        const int left = files_with_prefix("WEG.");
        if (deleted == 0 ? left != 0 : left != before) {
            printf("FAIL delete with %d spare handles: %d, %d files left\n", spare, deleted, left);
            CHECK(0);
        }
        if (left > 0) CHECK_EQ(RynDeleteDatFile("WEG.DAT", "", 0), 0);
        CHECK_EQ(files_with_prefix("WEG."), 0);
    }

    /* Restructuring an open relation; the next restructure, with handles to spare, works
     * and finds the records. */
    CHECK_EQ(harness_create("DOKU.DAT", doc_fields, 4), 0);
    fill("DOKU.DAT");
    for (int spare = 0; spare < 4; ++spare) {
        CHECK_EQ(RynRltnOpen("DOKU.DAT", "", 0, 0xFFFF), 1);
        use_up_handles(spare);
        const int16_t restructured = RynRltnRestructure(1, "", 0, 4, same_fields, NULL, NULL);
        give_back_handles();
        if (files_with_prefix("~") != 0) {
            printf("FAIL restructure with %d spare handles (%d) left files aside\n", spare,
                   restructured);
            CHECK(0);
        }
        CHECK_EQ(RynRltnRestructure(1, "", 0, 4, same_fields, NULL, NULL), 0);
        CHECK_EQ(RynRltnRecordCount(1), 10);
        RynRltnCloseAll();
    }

    CHECK(setrlimit(RLIMIT_NOFILE, &old) == 0);
    return harness_leave();
}
