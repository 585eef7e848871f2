/* A plug-in for the tests, built in several kinds (PLUGIN_KIND_*), each declaring the
   class PLUGIN_CLASS:
     INVERT    inverts every byte of the picture data of the BMP it is given, answers True
     FALSE     leaves the file alone, answers False (0)
     GARBAGE   leaves the file alone, answers 12345
     DELETE    deletes the file, answers True
     RENAME    renames the file to upper case letters, answers True
     REPLACE   writes a text file in place of the picture, answers True
     NONAME    gives no name (a null pointer)
   Calls are counted in a file named by the environment variable TEST_PLUGIN_LOG, one line
   per call, when it is set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static void note(const char* what) {
    const char* log = getenv("TEST_PLUGIN_LOG");
    if (!log) return;
    FILE* f = fopen(log, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", PLUGIN_CLASS, what);
    fclose(f);
}

EXPORT const char* PlugInClass(void) {
    return PLUGIN_CLASS;
}

EXPORT void PlugInCreate(void) {
    note("create");
}

EXPORT void PlugInDestroy(void) {
    note("destroy");
}

EXPORT const char* getname(void) {
    note("getname");
#ifdef PLUGIN_KIND_NONAME
    return NULL;
#else
    return PLUGIN_NAME;
#endif
}

#ifdef PLUGIN_KIND_INVERT
static int invertBmp(const char* path) {
    FILE* f = fopen(path, "r+b");
    if (!f) return 0;
    unsigned char header[14];
    if (fread(header, 1, 14, f) != 14 || header[0] != 'B' || header[1] != 'M') {
        fclose(f);
        return 0;
    }
    const long offset =
        (long)header[10] | (long)header[11] << 8 | (long)header[12] << 16 | (long)header[13] << 24;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    if (offset < 14 || offset > size) {
        fclose(f);
        return 0;
    }
    unsigned char* data = malloc((size_t)(size - offset) + 1);
    fseek(f, offset, SEEK_SET);
    const size_t n = fread(data, 1, (size_t)(size - offset), f);
    for (size_t i = 0; i < n; ++i) data[i] = (unsigned char)~data[i];
    fseek(f, offset, SEEK_SET);
    fwrite(data, 1, n, f);
    free(data);
    fclose(f);
    return 1;
}
#endif

EXPORT int DisplayForm(const char* path) {
    note("DisplayForm");
#if defined(PLUGIN_KIND_INVERT)
    return invertBmp(path) ? -1 : 0;
#elif defined(PLUGIN_KIND_FALSE)
    (void)path;
    return 0;
#elif defined(PLUGIN_KIND_GARBAGE)
    (void)path;
    return 12345;
#elif defined(PLUGIN_KIND_DELETE)
    remove(path);
    return -1;
#elif defined(PLUGIN_KIND_RENAME)
    char upper[4096];
    snprintf(upper, sizeof upper, "%s", path);
    char* base = strrchr(upper, '/');
    for (char* p = base ? base + 1 : upper; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    rename(path, upper);
    return -1;
#elif defined(PLUGIN_KIND_REPLACE)
    FILE* f = fopen(path, "wb");
    if (f) {
        fputs("this is no picture", f);
        fclose(f);
    }
    return -1;
#else
    (void)path;
    return -1;
#endif
}
