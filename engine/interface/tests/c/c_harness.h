/*
 * A small harness for C hosts of libvortelle.so: checks that count passes and failures,
 * a fresh temporary working directory per program, and helpers that describe fields for
 * RynRltnCreate.  Include it first; it includes only the C library, POSIX and vortelle.h.
 */
#ifndef VORTELLE_C_HARNESS_H
#define VORTELLE_C_HARNESS_H

#define _XOPEN_SOURCE 700

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vortelle.h"

static int harness_passed;
static int harness_failed;
static char harness_dir[64];

#define CHECK(cond)                                                          \
    do {                                                                     \
        if (cond) {                                                          \
            ++harness_passed;                                                \
        } else {                                                             \
            ++harness_failed;                                                \
            printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);           \
        }                                                                    \
    } while (0)

#define CHECK_EQ(actual, expected)                                                    \
    do {                                                                              \
        long long harness_a = (long long)(actual), harness_e = (long long)(expected); \
        if (harness_a == harness_e) {                                                 \
            ++harness_passed;                                                         \
        } else {                                                                      \
            ++harness_failed;                                                         \
            printf("FAIL %s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__,     \
                   #actual, harness_a, harness_e);                                    \
        }                                                                             \
    } while (0)

#define CHECK_STR(actual, expected)                                                       \
    do {                                                                                  \
        const char* harness_a = (actual);                                                 \
        const char* harness_e = (expected);                                               \
        if (strcmp(harness_a, harness_e) == 0) {                                          \
            ++harness_passed;                                                             \
        } else {                                                                          \
            ++harness_failed;                                                             \
            printf("FAIL %s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__,     \
                   #actual, harness_a, harness_e);                                        \
        }                                                                                 \
    } while (0)

/* Makes and enters a fresh temporary directory. */
static inline void harness_enter(void) {
    const char* base = getenv("TMPDIR");
    snprintf(harness_dir, sizeof harness_dir, "%s/vortelle_XXXXXX",
             base != NULL && strlen(base) < 40 ? base : "/tmp");
    if (mkdtemp(harness_dir) == NULL || chdir(harness_dir) != 0) {
        printf("FAIL cannot make a temporary directory\n");
        exit(1);
    }
}

static inline int harness_remove(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

/* Closes everything, removes the directory and prints the summary; the exit code. */
static inline int harness_leave(void) {
    RynRltnCloseAll();
    if (chdir("/") == 0) nftw(harness_dir, harness_remove, 16, FTW_DEPTH | FTW_PHYS);
    printf("%d passed, %d failed\n", harness_passed, harness_failed);
    return harness_failed == 0 ? 0 : 1;
}

/* Whether a file or directory of that name exists. */
static inline int harness_exists(const char* name) {
    return access(name, F_OK) == 0;
}

/* Joins the multi-user mode as this station: the working directory is shared, and the
 * net directory is "netz" below it. */
static inline void harness_join(uint32_t station, const char* user) {
    char dir[100];
    NetParams params;
    RynGetDefaultNetParams(&params);
    if (getcwd(dir, sizeof dir) == NULL) {
        printf("FAIL cannot read the working directory\n");
        exit(1);
    }
    snprintf(params.NetModeDirs, sizeof params.NetModeDirs, "%s", dir);
    snprintf(params.NetDir, sizeof params.NetDir, "%s/netz", dir);
    params.StationId = station;
    snprintf(params.UserName, sizeof params.UserName, "%s", user);
    RynSetNetParams(&params);
}

/* Waits for a child process: 1 when it ended with exit code 0. */
static inline int harness_child_succeeded(pid_t child) {
    int status = -1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

/* Writes a file of these bytes. */
static inline void harness_write_file(const char* name, const void* bytes, size_t n) {
    FILE* f = fopen(name, "wb");
    if (f == NULL) return;
    fwrite(bytes, 1, n, f);
    fclose(f);
}

/* One field description. */
typedef struct HarnessField {
    const char* name;
    uint16_t type;
    uint16_t length;        /* S: length, F: decimals */
    const char* typeText;   /* choices, ID description, linked relation */
    const char* formula;    /* formula or range text */
    uint8_t attributes;
} HarnessField;

typedef struct HarnessFields {
    const HarnessField* fields;
    uint16_t count;
} HarnessFields;

static inline void harness_field_proc(uint16_t n, FieldSpec* def, void* user) {
    const HarnessFields* list = (const HarnessFields*)user;
    if (n < 1 || n > list->count) return;
    const HarnessField* f = &list->fields[n - 1];
    strncpy(def->Name, f->name, sizeof def->Name - 1);
    def->Type = f->type;
    def->Attributes = f->attributes;
    if (f->typeText != NULL) strncpy(def->TypeText, f->typeText, sizeof def->TypeText - 1);
    if (f->formula != NULL) strncpy(def->Formula, f->formula, sizeof def->Formula - 1);
    if (f->type == 9) {
        def->Size.AutoStart = 1;
    } else {
        def->Size.Length = f->length;
    }
}

static inline int16_t harness_create(const char* file, const HarnessField* fields, uint16_t count) {
    HarnessFields list = {fields, count};
    return RynRltnCreate(file, "", 0, count, harness_field_proc, &list, 0);
}

/* A table of NR (N, ID index over NAME), NAME (S 30) and BETRAG (I). */
static const HarnessField harness_names_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 30, NULL, NULL, 0},
    {"BETRAG", 2, 0, NULL, NULL, 0},
};

/* Appends one record (name, value) through a table: the confirm's result. */
static inline int16_t harness_append(TableHdl t, const char* name, const char* value) {
    if (RynTableAppend(t) != 0) return -1000;
    RynTableSetStr(t, "NAME", name);
    if (value != NULL) RynTableSetStr(t, "BETRAG", value);
    return RynTableAppendConfirm(t);
}

/* Creates and opens a names table holding the given names (value = 10 x position). */
static inline uint8_t harness_names_table(const char* file, const char* const* names, int count) {
    if (harness_create(file, harness_names_fields, 3) != 0) return 0;
    int16_t r = RynRltnOpen(file, "", 0, 0xFFFF);
    if (r <= 0) return 0;
    TableHdl t = RynTableCreate((uint8_t)r);
    for (int i = 0; i < count; ++i) {
        char value[16];
        snprintf(value, sizeof value, "%d", 10 * (i + 1));
        harness_append(t, names[i], value);
    }
    RynTableDelete(t);
    return (uint8_t)r;
}

/* NAMEN.DAT with Anton (10) and Berta (20) as relation 1, and two tables on it: *last on
 * Berta, *first on Anton.  1 when all went well. */
static inline int harness_two_tables(TableHdl* last, TableHdl* first) {
    static const char* const names[] = {"Anton", "Berta"};
    uint8_t r = harness_names_table("NAMEN.DAT", names, 2);
    if (r != 1) return 0;
    *last = RynTableCreate(r);
    *first = RynTableCreate(r);
    return RynTableLast(*last) == 1 && RynTableFirst(*first) == 1;
}

#endif
