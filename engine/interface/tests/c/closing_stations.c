/* Stations in multi-user mode append to one relation while the others hold it open, so that
 * their confirms are queued (0, record number 0), and each then closes with RynRltnCloseAll
 * while it still holds its table.  Every confirmed record is in the table afterwards, or
 * the close answers an error that names the file it could not be written to. */
#include "c_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#define STATIONS 4
#define RECORDS 50

/* Waits up to a minute for a byte on the pipe: 1 when it came. */
static int await(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 60000) == 1 && read(fd, &byte, 1) == 1;
}

/* What a station does: its name, how many records it appends (named after it), and
 * whether it appends "Doppelt" first, which the unique index takes only once. */
typedef struct Plan {
    int k;
    int records;
    int duplicate;
} Plan;

typedef struct Pipes {
    int ready[2], go[2], appended[2], close_now[2];
} Pipes;

/* One station: joins, holds a table, appends when told, closes when told.  Exit code 0:
 * all confirmed and the close answered 0; 1: the close answered -1 with the last error 30
 * naming the table file; anything else is a failure. */
static int station(const Plan* plan, const Pipes* p) {
    char user[16], name[32];
    snprintf(user, sizeof user, "Platz%d", plan->k);
    harness_join((uint32_t)(201 + plan->k), user);
    if (RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF) != 1) return 50;
    TableHdl t = RynTableCreate(1);
    if (t <= 0) return 51;
    if (write(p->ready[1], "r", 1) != 1 || !await(p->go[0])) return 52;
    int queued = 0;
    if (plan->duplicate) {
        if (harness_append(t, "Doppelt", "2") != 0) return 54;
        queued += RynTableGetRecNo(t) == 0;
    }
    for (int i = 0; i < plan->records; ++i) {
        snprintf(name, sizeof name, "S%d-%02d", plan->k, i);
        if (harness_append(t, name, "1") != 0) return 55;
        queued += RynTableGetRecNo(t) == 0;
    }
    /* The others held the relation: nothing was written yet. */
    if (queued != plan->records + plan->duplicate) return 56;
    if (write(p->appended[1], "a", 1) != 1 || !await(p->close_now[0])) return 53;
    const int16_t closed = RynRltnCloseAll();
    char text[200] = "";
    const int16_t error = RynGetLastError(text, sizeof text);
    if (closed == 0 && error == 0) return 0;
    if (closed == -1 && error == -30 && strstr(text, "NAMEN.DAT") != NULL) return 1;
    printf("station %d: close %d, error %d %s\n", plan->k, closed, error, text);
    return 57;
}

/* Runs the stations side by side, all appending while all hold the relation, then all
 * closing; the number of stations whose exit code was each of 0 and 1 (-1: a failure). */
static void run_stations(const Plan* plans, int n, int* closed_well, int* refused) {
    Pipes p;
    CHECK(pipe(p.ready) == 0 && pipe(p.go) == 0 && pipe(p.appended) == 0 &&
          pipe(p.close_now) == 0);
    pid_t children[STATIONS];
    fflush(stdout);
    for (int k = 0; k < n; ++k) {
        children[k] = fork();
        /* Nothing is open in the parent: each station opens its files itself. */
        if (children[k] == 0) _exit(station(&plans[k], &p));
        CHECK(children[k] > 0);
    }
    int all = 1;
    for (int k = 0; k < n; ++k) all = all && await(p.ready[0]);
    CHECK(all);
    CHECK(write(p.go[1], "gggg", (size_t)n) == n);
    for (int k = 0; k < n; ++k) all = all && await(p.appended[0]);
    CHECK(all);
    CHECK(write(p.close_now[1], "cccc", (size_t)n) == n);

    /* Every station ends within two minutes, or the test fails. */
    *closed_well = *refused = 0;
    time_t until = time(NULL) + 120;
    for (int k = 0; k < n; ++k) {
        int status = -1;
        pid_t done = 0;
        while ((done = waitpid(children[k], &status, WNOHANG)) == 0 && time(NULL) < until) {
            poll(NULL, 0, 20);
        }
        if (done != children[k]) {
            printf("FAIL station %d did not end\n", k);
            kill(children[k], SIGKILL);
            waitpid(children[k], &status, 0);
        }
        const int code = done == children[k] && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code > 1 || code < 0) printf("FAIL station %d: exit %d\n", k, code);
        *closed_well += code == 0;
        *refused += code == 1;
    }
    for (int i = 0; i < 2; ++i) {
        close(p.ready[i]);
        close(p.go[i]);
        close(p.appended[i]);
        close(p.close_now[i]);
    }
}

/* How many of the station's records the table holds, each found by its key and read back. */
static int records_of(TableHdl t, int k, int records) {
    int found = 0;
    for (int i = 0; i < records; ++i) {
        char name[32], text[32] = "";
        uint8_t exact = 0;
        snprintf(name, sizeof name, "S%d-%02d", k, i);
        int32_t n = RynTableFindRec(t, "NAMEN.ID", name, &exact);
        found += n > 0 && exact && RynTableSetRecNo(t, n) == n &&
                 RynTableGetStr(t, "NAME", text, sizeof text) == 0 && strcmp(text, name) == 0;
    }
    return found;
}

int main(void) {
    harness_enter();
    CHECK_EQ(harness_names_table("NAMEN.DAT", NULL, 0), 1);
    CHECK(RynRltnCreateIndex(1, "EINZIG", "NAME", 1, NULL) >= 0); /* unique */
    RynRltnCloseAll();

    int closed_well = 0, refused = 0;
    const Plan four[STATIONS] = {
        {0, RECORDS, 0}, {1, RECORDS, 0}, {2, RECORDS, 0}, {3, RECORDS, 0}};
    run_stations(four, STATIONS, &closed_well, &refused);
    CHECK_EQ(closed_well, STATIONS);
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynRltnRecordCount(1), STATIONS * RECORDS);
    TableHdl t = RynTableCreate(1);
    for (int k = 0; k < STATIONS; ++k) CHECK_EQ(records_of(t, k, RECORDS), RECORDS);
    RynTableDelete(t);
    CHECK_EQ(RynRltnCloseAll(), 0);
    /* The last station removed the multi-user files. */
    CHECK(!harness_exists("NAMEN.NET") && !harness_exists("NAMEN.MOV"));

    /* Two stations queue the same key: the second close cannot write it and says so; all
     * else it confirmed is written. */
    const Plan two[2] = {{4, 3, 1}, {5, 3, 1}};
    run_stations(two, 2, &closed_well, &refused);
    CHECK_EQ(closed_well, 1);
    CHECK_EQ(refused, 1);
    CHECK_EQ(RynRltnOpen("NAMEN.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynRltnRecordCount(1), STATIONS * RECORDS + 7);
    t = RynTableCreate(1);
    CHECK_EQ(records_of(t, 4, 3) + records_of(t, 5, 3), 6);
    uint8_t exact = 0;
    CHECK(RynTableFindRec(t, "NAMEN.ID", "Doppelt", &exact) > 0 && exact);
    RynTableDelete(t);
    return harness_leave();
}
