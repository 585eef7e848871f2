/* Two processes share one directory through the multi-user settings: the second station
 * appends while the first keeps the relation open; the first counts the change, sees the
 * record and loses none of its own.  While the second station reads, the first one's
 * append waits (0) and its edit is refused (-31); both go through afterwards.  A relation
 * that the first station works in is not made anew under it by the second (RynRltnCreate,
 * RynCopyStructure): that fails with error 103 and the records stay; once the first station
 * has closed it, it is made anew. */
#include "c_harness.h"

int main(void) {
    harness_enter();
    static const char* const names[] = {"Anton", "Berta"};
    CHECK_EQ(harness_names_table("NAMEN.DAT", names, 2), 1);
    RynRltnCloseAll();

    harness_join(101, "Erste");
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    TableHdl t = RynTableCreate(1);
    CHECK_EQ(RynRegisterModifications(), 0);

    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        /* The second station: its own engine state after the fork, its own id. */
        RynRltnCloseAll();
        harness_join(102, "Zweite");
        int ok = RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF) == 1;
        TableHdl c = RynTableCreate(1);
        ok = ok && harness_append(c, "Carla", "30") == 0;
        RynTableDelete(c);
        RynRltnCloseAll();
        _exit(ok ? 0 : 1);
    }
    CHECK(harness_child_succeeded(child));

    CHECK_EQ(RynRegisterModifications(), 1);
    CHECK_EQ(RynRegisterModifications(), 0);
    CHECK_EQ(RynRltnRecordCount(1), 3);
    CHECK_EQ(harness_append(t, "Dora", "40"), 0);
    CHECK_EQ(RynRltnRecordCount(1), 4);
    char text[64];
    static const char* const expected[] = {"Anton", "Berta", "Carla", "Dora"};
    for (int i = 0; i < 4; ++i) {
        CHECK_EQ(RynTableSetRecNo(t, i + 1), i + 1);
        CHECK_EQ(RynTableGetStr(t, "NAME", text, 60), 0);
        CHECK_STR(text, expected[i]);
    }

    /* The second station reads continuously until told to stop. */
    int ready[2], stop[2];
    CHECK(pipe(ready) == 0 && pipe(stop) == 0);
    fflush(stdout);
    child = fork();
    if (child == 0) {
        RynRltnCloseAll();
        harness_join(103, "Leser");
        int ok = RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF) == 1;
        TableHdl c = RynTableCreate(1);
        ok = ok && RynTableFirst(c) == 1 && RynTableStartContinousRead(c) == 0;
        char byte = ok ? 'r' : 'x';
        ok = write(ready[1], &byte, 1) == 1 && ok;
        ok = read(stop[0], &byte, 1) == 1 && ok;
        RynTableEndContinousRead(c);
        RynTableDelete(c);
        RynRltnCloseAll();
        _exit(ok ? 0 : 1);
    }
    char byte = 0;
    CHECK(read(ready[0], &byte, 1) == 1 && byte == 'r');
    CHECK_EQ(harness_append(t, "Emil", "50"), 0); /* waits in the table */
    CHECK_EQ(RynRltnRecordCount(1), 4);
    CHECK_EQ(RynTableSetRecNo(t, 2), 2);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableSetStr(t, "NAME", "Bertha"), 0);
    CHECK_EQ(RynTableEditConfirm(t), -31);
    CHECK(write(stop[1], "s", 1) == 1);
    CHECK(harness_child_succeeded(child));
    CHECK_EQ(RynTableEditConfirm(t), 0);
    RynRegisterModifications();
    CHECK_EQ(RynRltnRecordCount(1), 5);
    static const char* const after[] = {"Anton", "Bertha", "Carla", "Dora", "Emil"};
    for (int i = 0; i < 5; ++i) {
        CHECK_EQ(RynTableSetRecNo(t, i + 1), i + 1);
        CHECK_EQ(RynTableGetStr(t, "NAME", text, 60), 0);
        CHECK_STR(text, after[i]);
    }
    RynTableDelete(t);
    RynRltnCloseAll();

    /* The second station works in the relation while the first tries to make it anew. */
    fflush(stdout);
    child = fork();
    if (child == 0) {
        harness_join(104, "Bleibt");
        int ok = RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF) == 1;
        TableHdl c = RynTableCreate(1);
        char byte = ok ? 'r' : 'x';
        ok = write(ready[1], &byte, 1) == 1 && ok;
        ok = read(stop[0], &byte, 1) == 1 && ok;
        ok = ok && RynTableSetRecNo(c, 5) == 5 && RynTableGetStr(c, "NAME", text, 60) == 0 &&
             strcmp(text, "Emil") == 0;
        ok = ok && harness_append(c, "Fritz", "60") == 0;
        RynTableDelete(c);
        RynRltnCloseAll();
        _exit(ok ? 0 : 1);
    }
    CHECK(read(ready[0], &byte, 1) == 1 && byte == 'r');
    char error[200] = "";
    CHECK_EQ(harness_create("NAMEN.DAT", harness_names_fields, 3), -14);
    CHECK_EQ(RynGetLastError(error, sizeof error), -103);
    CHECK(strstr(error, "NAMEN.DAT") != NULL);
    CHECK_EQ(harness_create("ANDERS.DAT", harness_names_fields, 3), 0);
    CHECK_EQ(RynCopyStructure("ANDERS.DAT", "NAMEN.DAT", "", 0), -103);
    CHECK(write(stop[1], "s", 1) == 1);
    CHECK(harness_child_succeeded(child));
    RynRltnCloseAll();
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynRltnRecordCount(1), 6);
    RynRltnCloseAll();
    /* Closed everywhere, it is made anew. */
    CHECK_EQ(harness_create("NAMEN.DAT", harness_names_fields, 3), 0);
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynRltnRecordCount(1), 0);
    return harness_leave();
}
