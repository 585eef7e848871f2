/* A host killed in the middle of a change: an append that splits the root of the number
 * index or of the ID index, and edits that rename the indexed name and rewrite the memo,
 * each stopped right after each of its pwrite calls in turn.  The next opener walks every
 * confirmed record through every index, the change done whole or not at all. */
#define _GNU_SOURCE
#include "c_harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

/* The library's writes pass through here: after `writes_left` of them the process dies, as
 * a process killed at that moment would. */
static long writes_left;

typedef ssize_t (*write_at_fn)(int, const void*, size_t, off_t);

static ssize_t counted_write(const char* name, int fd, const void* bytes, size_t n, off_t at) {
    write_at_fn next = NULL;
    *(void**)(&next) = dlsym(RTLD_NEXT, name);
    if (next == NULL) return -1;
    ssize_t done = next(fd, bytes, n, at);
    if (writes_left > 0 && --writes_left == 0) raise(SIGKILL);
    return done;
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at) {
    return counted_write("pwrite", fd, bytes, n, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off64_t at) {
    return counted_write("pwrite64", fd, bytes, n, at);
}

/* NR (N, ID index over NAME), NAME (S 12), ORT (S 20), BETRAG (I). */
static const HarnessField customer_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 12, NULL, NULL, 0},
    {"ORT", 1, 20, NULL, NULL, 0},
    {"BETRAG", 2, 0, NULL, NULL, 0},
};

/* NR (N, ID index over NAME), NAME (S 12), NOTIZ (M). */
static const HarnessField note_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 12, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
};

/* Copies every file of one folder into another. */
static void copy_folder(const char* from, const char* to) {
    DIR* dir = opendir(from);
    if (dir == NULL) return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        char source[300], target[300];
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

/* Writes a memo text through the memo stream. */
static int put_memo(TableHdl t, const char* field, const char* text) {
    const uint16_t n = (uint16_t)strlen(text);
    return RynTableInitPutMemo(t, field) == 0 && RynTablePutMemoBlock(text, n) == (int16_t)n &&
           RynTableDonePutMemo(t, field) == 0;
}

static TableHdl open_table(const char* file) {
    int16_t r = RynRltnOpen(file, "", 0, 0xFFFF);
    return r > 0 ? RynTableCreate((uint8_t)r) : -1;
}

static int16_t append_customer(TableHdl t, int i) {
    char name[16], value[16];
    snprintf(name, sizeof name, "K%04d", i);
    snprintf(value, sizeof value, "%d", i % 1000);
    if (RynTableAppend(t) != 0) return -1000;
    RynTableSetStr(t, "NAME", name);
    RynTableSetStr(t, "ORT", "Hamburg");
    RynTableSetStr(t, "BETRAG", value);
    return RynTableAppendConfirm(t);
}

/* Walks the table through an index: the records reached, -1 when the walk ends with an
 * error or steps back in the index's order (`field` holds the order: NR or NAME). */
static int walk(TableHdl t, const char* index, const char* field) {
    if (RynTableSetAccess(t, index, 0) != 0) return -1;
    int32_t r = RynTableFirst(t);
    if (r == -11) return 0;
    const int by_number = strcmp(field, "NR") == 0;
    char last[64] = "", text[64];
    int n = 0;
    for (; r >= 0; r = RynTableMoveBy(t, 1)) {
        if (RynTableGetStr(t, field, text, sizeof text) != 0) return -1;
        if (n > 0 && (by_number ? atol(text) <= atol(last) : strcmp(text, last) <= 0)) return -1;
        snprintf(last, sizeof last, "%s", text);
        ++n;
    }
    return r == -11 ? n : -1;
}

/* Runs `change` in a child that dies right after its k-th write; 1 when it completed. */
static int run_killed_at(const char* file, long k, int (*change)(TableHdl)) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        TableHdl t = open_table(file);
        writes_left = k;
        _exit(t >= 0 && change(t) ? 0 : 1);
    }
    int status = -1;
    if (child <= 0 || waitpid(child, &status, 0) != child) return 0;
    if (WIFEXITED(status)) {
        CHECK_EQ(WEXITSTATUS(status), 0);
        return 1;
    }
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return 0;
}

/* Kills `change` at each of its writes in turn, each time on the files as they are now;
 * after each kill, and once it completes, `check` looks at the table the next opener
 * finds and answers 1 when it is whole (else it says what is wrong). */
static void kill_at_each_write(const char* file, int (*change)(TableHdl),
                               int (*check)(TableHdl t, long k, int completed)) {
    copy_folder(".", "base");
    int completed = 0;
    long k = 1;
    for (; k < 100 && !completed; ++k) {
        copy_folder("base", ".");
        completed = run_killed_at(file, k, change);
        if (check(open_table(file), k, completed)) {
            ++harness_passed;
        } else {
            ++harness_failed;
        }
        RynRltnCloseAll();
    }
    CHECK(completed);
    CHECK(k > 4);
}

/* The records before the append in flight. */
static int append_base;

static int append_next(TableHdl t) {
    return append_customer(t, (int)RynTableRecordCount(t) + 1) == 0;
}

/* base or base + 1 records (base + 1 once the append completed), all of them through the
 * record number index and the ID index, in order. */
static int check_append(TableHdl t, long k, int completed) {
    const int count = (int)RynTableRecordCount(t);
    const int by_number = walk(t, "KUNDEN.INR", "NR");
    const int by_name = walk(t, "KUNDEN.ID", "NAME");
    if ((count == append_base + 1 || (count == append_base && !completed)) &&
        by_number == count && by_name == count) {
        return 1;
    }
    printf("FAIL append after %d records killed after write %ld: %d records, %d by number, "
           "%d by name\n", append_base, k, count, by_number, by_name);
    return 0;
}

/* The customers table is brought to `base` records; its next append is killed at each
 * write in turn. */
static void append_killed_at_each_write(int base) {
    TableHdl t = open_table("KUNDEN.DAT");
    for (int i = (int)RynTableRecordCount(t) + 1; i <= base; ++i) append_customer(t, i);
    CHECK_EQ(RynTableRecordCount(t), base);
    RynRltnCloseAll();
    append_base = base;
    kill_at_each_write("KUNDEN.DAT", append_next, check_append);
}

/* The edit in flight: record `edit_record` gets the name `edit_name` and a new memo. */
static int edit_record;
static char edit_name[16];
static char old_name[16];

static int edit_note(TableHdl t) {
    char memo[400];
    snprintf(memo, sizeof memo, "Neu geschrieben fuer %s: %0300d", edit_name, edit_record);
    return RynTableSetRecNo(t, edit_record) >= 0 && RynTableEdit(t) == 0 &&
           RynTableSetStr(t, "NAME", edit_name) == 0 && put_memo(t, "NOTIZ", memo) &&
           RynTableEditConfirm(t) == 0;
}

/* All 300 records through both indexes, the edited one under its old name or its new
 * one (the new one once the edit completed), and found by that name. */
static int check_edit(TableHdl t, long k, int completed) {
    char name[64] = "";
    RynTableSetAccess(t, "Nummer", 0);
    RynTableSetRecNo(t, edit_record);
    RynTableGetStr(t, "NAME", name, sizeof name);
    const int by_number = walk(t, "NOTIZEN.INR", "NR");
    const int by_name = walk(t, "NOTIZEN.ID", "NAME");
    uint8_t exact = 0;
    const int32_t found = RynTableFindRec(t, "NOTIZEN.ID", name, &exact);
    const int named = strcmp(name, edit_name) == 0 || (!completed && strcmp(name, old_name) == 0);
    if (RynTableRecordCount(t) == 300 && by_number == 300 && by_name == 300 &&
        found == edit_record && named) {
        return 1;
    }
    printf("FAIL edit of record %d killed after write %ld: %d records, %d by number, %d by "
           "name, \"%s\" found at %d\n", edit_record, k, (int)RynTableRecordCount(t), by_number,
           by_name, name, (int)found);
    return 0;
}

/* 300 notes; a few of them get names that sort elsewhere and a longer memo, each edit
 * killed at each of its writes in turn. */
static void edits_killed_at_each_write(void) {
    CHECK_EQ(harness_create("NOTIZEN.DAT", note_fields, 3), 0);
    TableHdl t = open_table("NOTIZEN.DAT");
    for (int i = 1; i <= 300; ++i) {
        char name[16], memo[64];
        snprintf(name, sizeof name, "N%04d", i);
        snprintf(memo, sizeof memo, "Notiz %d", i);
        if (RynTableAppend(t) != 0) break;
        RynTableSetStr(t, "NAME", name);
        if (!put_memo(t, "NOTIZ", memo) || RynTableAppendConfirm(t) != 0) break;
    }
    CHECK_EQ(RynTableRecordCount(t), 300);
    RynRltnCloseAll();
    static const int records[] = {17, 290, 1, 150, 222};
    for (size_t e = 0; e < sizeof records / sizeof records[0]; ++e) {
        edit_record = records[e];
        snprintf(edit_name, sizeof edit_name, "%c%04d", e % 2 == 0 ? 'Z' : 'A', edit_record);
        snprintf(old_name, sizeof old_name, "N%04d", edit_record);
        kill_at_each_write("NOTIZEN.DAT", edit_note, check_edit);
    }
}

int main(void) {
    harness_enter();
    CHECK(mkdir("base", 0700) == 0);
    CHECK_EQ(harness_create("KUNDEN.DAT", customer_fields, 4), 0);
    /* The 51st append splits the root of the record number index (50 keys to a page), the
     * 215th the root of the ID index (214 names to a page). */
    append_killed_at_each_write(50);
    append_killed_at_each_write(214);
    edits_killed_at_each_write();
    return harness_leave();
}
