/* Hosts that end without closing: relations, indexes and cursors left open at exit (and an
 * append never confirmed) end the process cleanly, and every confirmed record is in the
 * files, its indexes with it, for the next opener. */
#include "c_harness.h"

#include <sys/wait.h>

/* Runs body in a child that exits without RynRltnCloseAll; 1 when it ended with 0. */
static int careless_child(int (*body)(void)) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) exit(body() ? 0 : 1); /* as a return from main would */
    int status = -1;
    if (child <= 0 || waitpid(child, &status, 0) != child) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static int fifty_records(void) {
    static const char* const first[] = {"Anton", "Berta"};
    uint8_t r = harness_names_table("NAMEN.DAT", first, 2);
    if (r != 1) return 0;
    if (RynRltnCreateIndex(r, "BETRAG", "BETRAG", 0, NULL) < 0) return 0;
    TableHdl t = RynTableCreate(r);
    int ok = 1;
    for (int i = 3; i <= 50; ++i) {
        char name[16], value[16];
        snprintf(name, sizeof name, "N%02d", i);
        snprintf(value, sizeof value, "%d", 10 * i);
        ok = ok && harness_append(t, name, value) == 0;
    }
    /* A second cursor standing on a record, a third in an append never confirmed. */
    TableHdl reader = RynTableCreate(r);
    ok = ok && RynTableSetAccess(reader, "NAMEN.ID", 0) == 0 && RynTableLast(reader) == 1;
    TableHdl pending = RynTableCreate(r);
    ok = ok && RynTableAppend(pending) == 0 && RynTableSetStr(pending, "NAME", "Zombie") == 0;
    return ok;
}

static int net_station_append(void) {
    char dir[100];
    NetParams params;
    RynGetDefaultNetParams(&params);
    if (getcwd(dir, sizeof dir) == NULL) return 0;
    snprintf(params.NetModeDirs, sizeof params.NetModeDirs, "%s", dir);
    snprintf(params.NetDir, sizeof params.NetDir, "%s/netz", dir);
    params.StationId = 201;
    snprintf(params.UserName, sizeof params.UserName, "%s", "Vergesslich");
    RynSetNetParams(&params);
    if (RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF) != 1) return 0;
    TableHdl t = RynTableCreate(1);
    return harness_append(t, "N51", "510") == 0;
}

static void expect_records(int count) {
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    char text[64] = "";
    CHECK_EQ(RynTableRecordCount(t), count);
    CHECK_EQ(RynTableSetRecNo(t, count), count);
    CHECK_EQ(RynTableGetStr(t, "NAME", text, 60), 0);
    snprintf(text + 32, 16, "N%02d", count);
    CHECK_STR(text, text + 32);
    /* Both indexes hold every record, in order. */
    CHECK_EQ(RynTableSetAccess(t, "BETRAG.IND", 0), 0);
    CHECK_EQ(RynTableLast(t), 1);
    CHECK_EQ(RynTableGetRecNo(t), count);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_EQ(RynTableGetStr(t, "BETRAG", text, 60), 0);
    CHECK_STR(text, "10");
    uint8_t exact = 0;
    CHECK_EQ(RynTableFindRec(t, "NAMEN.ID", "N50", &exact), 50);
    CHECK_EQ(exact, 1);
    RynRltnCloseAll();
}

/* Appends the records N<from> to N<to>. */
static void append_numbered(TableHdl t, int from, int to) {
    for (int i = from; i <= to; ++i) {
        char name[16], value[16];
        snprintf(name, sizeof name, "N%02d", i);
        snprintf(value, sizeof value, "%d", 10 * i);
        CHECK_EQ(harness_append(t, name, value), 0);
    }
}

/* A child forked while relations are open ends with exit() while its parent goes on
 * appending, or first closes every relation (tidying what it took over): the relations
 * stay the parent's, nothing of the parent's work is cut off or erased, and the parent
 * goes on writing them.  Records from..from+3 are appended. */
static void forked_child_leaves_the_parents_relations(int from, int tidy) {
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    int go[2];
    CHECK(pipe(go) == 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        const int got = read(go[0], &byte, 1) == 1;
        if (tidy) RynRltnCloseAll();
        exit(got ? 0 : 1);
    }
    append_numbered(t, from, from + 2);
    CHECK(write(go[1], "x", 1) == 1);
    int status = -1;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(go[0]);
    close(go[1]);
    append_numbered(t, from + 3, from + 3);
    RynTableDelete(t);
    RynRltnCloseAll();
    expect_records(from + 3);
}

int main(void) {
    harness_enter();
    CHECK(careless_child(fifty_records));
    expect_records(50);
    /* A station of a shared directory: its append reaches the files, and it leaves no
     * open registration that keeps the next station out. */
    CHECK(careless_child(net_station_append));
    expect_records(51);
    forked_child_leaves_the_parents_relations(52, 0);
    forked_child_leaves_the_parents_relations(56, 1);
    return harness_leave();
}
