/* A host that closed standard input, output and error before it opens tables (as a service
 * may): the engine's files never take their numbers, so that what goes to the console (a
 * text copied to CON) cannot land in a table, an index or a memo. */
#include "c_harness.h"

#include <dirent.h>
#include <fcntl.h>

static unsigned char tokens[256];

static int16_t macro(TableHdl t, const char* text) {
    char out[128];
    int16_t r = RynTokenize(t, tokens, text);
    if (r != 0) return (int16_t)(1000 + r);
    return RynExecMacro(t, out, tokens, 100, 0);
}

/* Whether a file holds the marker. */
static int holds_marker(const char* name) {
    char bytes[65536];
    FILE* f = fopen(name, "rb");
    if (f == NULL) return 0;
    size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    for (size_t i = 0; i + 6 <= n; ++i) {
        if (memcmp(bytes + i, "MARKE!", 6) == 0) return 1;
    }
    return 0;
}

int main(void) {
    harness_enter();
    harness_write_file("text.txt", "MARKE!", 6);
    const int out = fcntl(1, F_DUPFD_CLOEXEC, 10), err = fcntl(2, F_DUPFD_CLOEXEC, 10);
    fflush(stdout);
    close(0);
    close(1);
    close(2);

    static const HarnessField fields[] = {
        {"NR", 9, 0, "NAME", NULL, 0},
        {"NAME", 1, 30, NULL, NULL, 0},
        {"NOTIZ", 7, 0, NULL, NULL, 0},
    };
    const int16_t created = harness_create("NOTIZEN.DAT", fields, 3);
    const int16_t r = RynRltnOpen("NOTIZEN.DAT", "", 0, 0xFFFF);
    TableHdl t = r > 0 ? RynTableCreate((uint8_t)r) : 0;
    int standard_taken = 0;
    for (int fd = 0; fd <= 2; ++fd) standard_taken += fcntl(fd, F_GETFD) != -1;
    int16_t appended = -1, loaded = -1, shown = -1;
    if (t != 0) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", "Anton");
        appended = RynTableAppendConfirm(t);
        loaded = macro(t, "COPYFILE('text.txt', 'RAMTEXT')");
        shown = macro(t, "COPYFILE('RAMTEXT', 'CON')");
        RynTableDelete(t);
    }
    RynRltnCloseAll();

    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    CHECK_EQ(created, 0);
    CHECK_EQ(r, 1);
    CHECK_EQ(standard_taken, 0);
    CHECK_EQ(appended, 0);
    CHECK_EQ(loaded, 0);
    CHECK_EQ(shown, 0);
    DIR* dir = opendir(".");
    struct dirent* entry;
    int files = 0;
    while (dir != NULL && (entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' || strcmp(entry->d_name, "text.txt") == 0) continue;
        ++files;
        const int marked = holds_marker(entry->d_name);
        if (marked) printf("the console text is in %s\n", entry->d_name);
        CHECK(!marked);
    }
    if (dir != NULL) closedir(dir);
    CHECK(files >= 3);

    /* The table reads back whole. */
    const int16_t again = RynRltnOpen("NOTIZEN.DAT", "", 0, 0xFFFF);
    CHECK_EQ(again, 1);
    if (again > 0) {
        TableHdl u = RynTableCreate((uint8_t)again);
        char name[40] = "";
        CHECK_EQ(RynTableFirst(u), 1);
        RynTableGetStr(u, "NAME", name, 39);
        CHECK_STR(name, "Anton");
        RynTableDelete(u);
    }
    return harness_leave();
}
