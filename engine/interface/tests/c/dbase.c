/* dBase tables: a relation written as DBF and DBT byte for byte and read back, DBF files
 * with dBase IV and FPT memos made here by hand, and a table of malformed DBF files that
 * are refused without leaving a relation behind.  A host whose locale writes numbers with
 * a decimal comma still gets DBF numbers with the point that dBase files hold. */
#include "c_harness.h"

#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

static const HarnessField goods_fields[] = {
    {"NAME", 1, 12, NULL, NULL, 0},
    {"ANZAHL", 2, 0, NULL, NULL, 0},
    {"PREIS", 3, 2, NULL, NULL, 0},
    {"AKTIV", 5, 0, NULL, NULL, 0},
    {"DATUM", 6, 0, NULL, NULL, 0},
    {"Gr\xf6\xdf" "e-Wert", 2, 0, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
};

static unsigned char file_bytes[400000];

static long read_file(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) return -1;
    long n = (long)fread(file_bytes, 1, sizeof file_bytes, f);
    fclose(f);
    return n;
}

static void put_memo(TableHdl t, const char* text) {
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    CHECK_EQ(RynTablePutMemoBlock(text, (uint16_t)strlen(text)), (int16_t)strlen(text));
    CHECK_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
    CHECK_EQ(RynTableEditConfirm(t), 0);
}

static void append_goods(TableHdl t, const char* name, const char* count, const char* price,
                         const char* active, const char* date, const char* memo) {
    CHECK_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "NAME", name);
    RynTableSetStr(t, "ANZAHL", count);
    RynTableSetStr(t, "PREIS", price);
    RynTableSetStr(t, "AKTIV", active);
    RynTableSetStr(t, "DATUM", date);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    if (memo != NULL) put_memo(t, memo);
}

/* Another reader of dBase files finds every value. */
static const char read_back_script[] =
    "import datetime, sys\n"
    "from dbfread import DBF\n"
    "rows = list(DBF('waren.DBF', encoding='latin-1', char_decode_errors='strict'))\n"
    "assert len(rows) == 2, rows\n"
    "a, b = rows\n"
    "assert (a['NAME'], a['ANZAHL'], a['PREIS'], a['AKTIV']) == ('Apfel', 42, 12.5, True), a\n"
    "assert a['DATUM'] == datetime.date(2023, 12, 24) and a['GROESSEWER'] == 0, a\n"
    "assert a['NOTIZ'].startswith('Erste Zeile\\r\\nZweite'), a\n"
    "assert (b['NAME'], b['ANZAHL'], b['PREIS'], b['AKTIV']) == ('Birne', -7, 0.0, False), b\n"
    "assert b['DATUM'] is None and b['NOTIZ'] == '', b\n";

static void read_back_with_python(void) {
    harness_write_file("lesen.py", read_back_script, sizeof read_back_script - 1);
    CHECK_EQ(system("/usr/bin/python3 lesen.py"), 0);
}

static uint16_t cancel_at_second(uint32_t done, uint32_t total) {
    (void)total;
    return done >= 2 ? 1 : 0;
}

static void export_and_import(void) {
    CHECK_EQ(harness_create("WAREN.DAT", goods_fields, 7), 0);
    int16_t r = RynRltnOpen("WAREN.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    append_goods(t, "Apfel", "42", "12.5", "JA", "24.12.2023", "Erste Zeile\r\nZweite");
    append_goods(t, "Birne", "-7", "0", "NEIN", "", NULL);
    RynTableDelete(t);
    RynRltnCloseAll();

    CHECK_EQ(RynConvertToDBase("WAREN", "waren.xyz", NULL), 0);
    long n = read_file("waren.DBF");
    if (n < 0) return;
    const long header = 8 * 32 + 1, record = 1 + 12 + 10 + 15 + 1 + 8 + 10 + 10;
    CHECK_EQ(n, header + 2 * record + 1);
    CHECK_EQ(file_bytes[0], 131);
    CHECK(memcmp(file_bytes + 1, "\x5a\x06\x1a\x02\x00\x00\x00", 7) == 0);
    CHECK_EQ(file_bytes[8] | file_bytes[9] << 8, header);
    CHECK_EQ(file_bytes[10] | file_bytes[11] << 8, record);
    /* Descriptors: name, type, offset, length, decimals. */
    CHECK(memcmp(file_bytes + 32, "NAME\0\0\0\0\0\0\0C\0\0\0\0\x0c\0", 18) == 0);
    CHECK(memcmp(file_bytes + 64, "ANZAHL\0\0\0\0\0N\x0c\0\0\0\x0a\0", 18) == 0);
    CHECK(memcmp(file_bytes + 96, "PREIS\0\0\0\0\0\0N\x16\0\0\0\x0f\x02", 18) == 0);
    CHECK(memcmp(file_bytes + 128 + 11, "L", 1) == 0);
    CHECK(memcmp(file_bytes + 160 + 11, "D", 1) == 0);
    CHECK(memcmp(file_bytes + 192, "GROESSEWER\0N", 12) == 0);
    CHECK(memcmp(file_bytes + 224 + 11, "M\x38\0\0\0\x0a\0", 7) == 0);
    CHECK_EQ(file_bytes[header - 1], 0x0D);
    CHECK(memcmp(file_bytes + header,
                 " Apfel               42          12.50T20231224         0         1", record) == 0);
    CHECK(memcmp(file_bytes + header + record,
                 " Birne               -7           0.00F                 0         2", record) == 0);
    CHECK_EQ(file_bytes[n - 1], 0x1A);
    /* The memo file: next free block, then one block per memo ended by 0x1A. */
    CHECK_EQ(read_file("waren.DBT"), 3 * 512);
    CHECK_EQ(file_bytes[0], 3);
    CHECK(memcmp(file_bytes + 512, "Erste Zeile\r\nZweite", 19) == 0);
    CHECK_EQ(file_bytes[1023], 0x1A);
    CHECK_EQ(file_bytes[1024], 0x1A);
    read_back_with_python();

    /* Back into a new relation. */
    CHECK_EQ(RynConvertFromDBase("waren", "ZURUECK", NULL), 0);
    CHECK_EQ(RynConvertFromDBase("waren", "ZURUECK", NULL), -1); /* it exists */
    r = RynRltnOpen("ZURUECK.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    CHECK_EQ(RynRltnRecordCount((uint8_t)r), 2);
    t = RynTableCreate((uint8_t)r);
    char text[200];
    static const char* const first[][2] = {{"NAME", "Apfel"},   {"ANZAHL", "42"},
                                           {"PREIS", "12.50"},  {"AKTIV", "JA  "},
                                           {"DATUM", "24.12.2023"}};
    CHECK_EQ(RynTableFirst(t), 1);
    for (int i = 0; i < 5; ++i) {
        RynTableGetStr(t, first[i][0], text, sizeof text - 1);
        CHECK_STR(text, first[i][1]);
    }
    int32_t length = RynTableInitGetMemo(t, "NOTIZ");
    int16_t got = RynTableGetMemoBlock(text, sizeof text);
    RynTableDoneGetMemo();
    CHECK(length >= 19 && got >= 19 && memcmp(text, "Erste Zeile\r\nZweite", 19) == 0);
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    RynTableGetStr(t, "AKTIV", text, sizeof text - 1);
    CHECK_STR(text, "NEIN");
    RynTableGetStr(t, "ANZAHL", text, sizeof text - 1);
    CHECK_STR(text, "-7");
    RynTableDelete(t);
    RynRltnCloseAll();

    /* A cancelled export erases the DBF; a cancelled import leaves no relation. */
    CHECK_EQ(RynConvertToDBase("WAREN", "ABBRUCH", cancel_at_second), 114);
    CHECK(!harness_exists("ABBRUCH.DBF"));
    CHECK_EQ(RynConvertFromDBase("waren", "ABBRUCH", cancel_at_second), 114);
    CHECK(!harness_exists("ABBRUCH.DAT"));
    CHECK_EQ(RynConvertToDBase("FEHLT", "FEHLT", NULL), 3);
}

static void empty_without_memo(void) {
    static const HarnessField fields[] = {{"NAME", 1, 5, NULL, NULL, 0}};
    CHECK_EQ(harness_create("LEER.DAT", fields, 1), 0);
    CHECK_EQ(RynConvertToDBase("LEER", "LEER", NULL), 0);
    CHECK_EQ(read_file("LEER.DBF"), 65 + 1);
    CHECK_EQ(file_bytes[0], 3);
    CHECK_EQ(file_bytes[64], 0x0D);
    CHECK_EQ(file_bytes[65], 0x1A);
    CHECK(!harness_exists("LEER.DBT"));
    /* A named pipe as the target is refused at once: written, it would fill up and wait
     * for a reader for ever. */
    int16_t r = RynRltnOpen("LEER.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    int appended = 0; /* more than a pipe takes without a reader */
    for (int i = 0; i < 12000; ++i) {
        if (RynTableAppend(t) != 0) break;
        RynTableSetStr(t, "NAME", "Pipe");
        if (RynTableAppendConfirm(t) != 0) break;
        ++appended;
    }
    CHECK_EQ(appended, 12000);
    RynTableDelete(t);
    RynRltnCloseAll();
    CHECK_EQ(mkfifo("SENKE.DBF", 0600), 0);
    alarm(20);
    CHECK_EQ(RynConvertToDBase("LEER", "SENKE", NULL), -1);
    alarm(0);
    CHECK(harness_exists("SENKE.DBF"));
}

/* ---- Hand-made DBF files ---------------------------------------------------------------- */

typedef struct Column {
    const char* name;
    char type;
    uint8_t length, decimals;
} Column;

/* Builds a DBF image; returns its size.  Records are given as whole record texts. */
static size_t make_dbf(unsigned char* out, uint8_t version, const Column* columns, int count,
                       const char* const* records, uint32_t records_declared) {
    size_t header = 32 + 32 * (size_t)count + 1, length = 1;
    for (int i = 0; i < count; ++i) length += columns[i].length;
    memset(out, 0, header);
    out[0] = version;
    out[4] = (uint8_t)records_declared, out[5] = (uint8_t)(records_declared >> 8);
    out[8] = (uint8_t)header, out[9] = (uint8_t)(header >> 8);
    out[10] = (uint8_t)length, out[11] = (uint8_t)(length >> 8);
    for (int i = 0; i < count; ++i) {
        unsigned char* d = out + 32 + 32 * i;
        memcpy(d, columns[i].name, strlen(columns[i].name));
        d[11] = (unsigned char)columns[i].type;
        d[16] = columns[i].length;
        d[17] = columns[i].decimals;
    }
    out[header - 1] = 0x0D;
    size_t at = header;
    for (int k = 0; records[k] != NULL; ++k) {
        memcpy(out + at, records[k], length);
        at += length;
    }
    out[at++] = 0x1A;
    return at;
}

static unsigned char image[400000];
static char big_text[70001];

static void hand_made_memos(void) {
    static const Column columns[] = {
        {"BETRAG", 'N', 10, 2}, {"MENGE", 'N', 4, 0}, {"KLEIN", 'N', 2, 0},
        {"OK", 'L', 1, 0},      {"MEMO", 'M', 10, 0},
    };
    /* dBase IV: the memo lies past block 65535 in a sparse file; its length counts the
     * 8-byte block header.  A line of 100 characters comes back as two lines. */
    static const char* const records[] = {
        "     123.45   7 3?     70000",
        "       0.00 -12  T          ",
        NULL,
    };
    size_t n = make_dbf(image, 0x8B, columns, 5, records, 2);
    harness_write_file("VIER.DBF", image, n);
    char line[120];
    memset(line, 'x', 100);
    memcpy(line + 40, " ", 1);
    line[100] = 0;
    unsigned char block[8 + 100] = {0xFF, 0xFF, 0x08, 0x00, 108, 0, 0, 0};
    memcpy(block + 8, line, 100);
    FILE* f = fopen("vier.dbt", "wb");
    fwrite("\x00\x00\x01\x00", 1, 4, f);
    fseek(f, 70000L * 512, SEEK_SET);
    fwrite(block, 1, sizeof block, f);
    fwrite("\x1a\x1a", 1, 2, f);
    fclose(f);
    CHECK_EQ(RynConvertFromDBase("VIER", "VIER", NULL), 0);
    int16_t r = RynRltnOpen("VIER.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    char text[200];
    CHECK_EQ(RynTableFirst(t), 1);
    static const char* const values[][2] = {
        {"BETRAG", "123.45"}, {"MENGE", "7"}, {"KLEIN", "3"}, {"OK", "JA  "}};
    for (int i = 0; i < 4; ++i) {
        RynTableGetStr(t, values[i][0], text, sizeof text - 1);
        CHECK_STR(text, values[i][1]);
    }
    int32_t length = RynTableInitGetMemo(t, "MEMO");
    int16_t got = RynTableGetMemoBlock(text, sizeof text);
    RynTableDoneGetMemo();
    /* Wrapped before the blank (kept as a soft break): the 100 characters come back. */
    CHECK_EQ(length, 100);
    CHECK(got == 100 && memcmp(text, line, 100) == 0);
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    RynTableGetStr(t, "MENGE", text, sizeof text - 1);
    CHECK_STR(text, "-12");
    RynTableGetStr(t, "BETRAG", text, sizeof text - 1);
    CHECK_STR(text, "0.00");
    RynTableDelete(t);
    RynRltnCloseAll();

    /* FPT: big-endian block size and memo length, a memo over 64 KB. */
    static const Column fox_columns[] = {{"TEXT", 'M', 10, 0}};
    static const char* const fox_records[] = {"          1", NULL};
    n = make_dbf(image, 0xF5, fox_columns, 1, fox_records, 1);
    harness_write_file("FUCHS.DBF", image, n);
    for (int i = 0; i < 70000; ++i) big_text[i] = (i % 70 == 69) ? '\r' : (char)('a' + i % 26);
    unsigned char fpt[64 + 8] = {0, 0, 0, 2, 0, 0, 0, 64};
    fpt[64 + 3] = 1;
    fpt[64 + 4] = 0, fpt[64 + 5] = 1, fpt[64 + 6] = 0x11, fpt[64 + 7] = 0x70; /* 70000 */
    f = fopen("FUCHS.FPT", "wb");
    fwrite(fpt, 1, sizeof fpt, f);
    fwrite(big_text, 1, 70000, f);
    fwrite("trailing bytes past the length", 1, 30, f);
    fclose(f);
    CHECK_EQ(RynConvertFromDBase("FUCHS", "FUCHS", NULL), 0);
    r = RynRltnOpen("FUCHS.DAT", "", 0, 0xFFFF);
    t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableFirst(t), 1);
    /* 1000 lines of 69 characters, each ended by CR LF. */
    CHECK_EQ(RynTableInitGetMemo(t, "TEXT"), 1000 * 71);
    RynTableDoneGetMemo();
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Short whole numbers keep their sign; dates and numbers that no field can take are
 * counted and named in the last error, the rest of the record is imported. */
static void numbers_and_dates(void) {
    static const Column columns[] = {
        {"EINS", 'N', 1, 0}, {"ZWEI", 'N', 2, 0}, {"TAG", 'D', 8, 0}, {"WERT", 'N', 5, 1}};
    static const char* const records[] = {
        " 9-920240229  1.5",
        " 09920230230*****",
        " 5-12023-1-1   -2",
        NULL,
    };
    size_t n = make_dbf(image, 0x03, columns, 4, records, 3);
    harness_write_file("ZAHLEN.DBF", image, n);
    char message[100];
    RynGetLastError(message, sizeof message);
    CHECK_EQ(RynConvertFromDBase("ZAHLEN", "ZAHLEN", NULL), 0);
    CHECK_EQ(RynGetLastError(message, sizeof message), -8);
    CHECK_STR(message, "Import-Fehler: 2 Datumswerte, 1 Zahl geleert (ZAHLEN.DBF)");
    int16_t r = RynRltnOpen("ZAHLEN.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableRecordCount(t), 3);
    static const char* const expected[3][4] = {
        {"9", "-9", "29.02.2024", "1.5"},
        {"0", "99", "", "0.0"},
        {"5", "-1", "", "-2.0"},
    };
    static const char* const names[4] = {"EINS", "ZWEI", "TAG", "WERT"};
    char text[100];
    for (int k = 0; k < 3; ++k) {
        CHECK_EQ(RynTableSetRecNo(t, k + 1), k + 1);
        for (int i = 0; i < 4; ++i) {
            RynTableGetStr(t, names[i], text, sizeof text - 1);
            CHECK_STR(text, expected[k][i]);
        }
    }
    RynTableDelete(t);
    RynRltnCloseAll();
}

static void malformed_files(void) {
    static const Column columns[] = {{"NAME", 'C', 5, 0}, {"MEMO", 'M', 10, 0}};
    static const char* const records[] = {" Hallo         0", NULL};
    struct {
        const char* what;
        size_t offset; /* byte to change, 0 = none */
        unsigned char value;
        size_t cut;    /* bytes dropped from the end */
        int fpt_zero;  /* an FPT memo file with block size 0 */
        const char* memo_block;
    } cases[] = {
        {"short header", 0, 0, 0, 0, NULL},
        {"record length not matching", 10, 20, 0, 0, NULL},
        {"zero-length field", 32 + 16, 0, 0, 0, NULL},
        {"no end of the descriptors", 96, 'X', 0, 0, NULL},
        {"more records than the file holds", 4, 9, 0, 0, NULL},
        {"header length beyond the file", 9, 0x40, 0, 0, NULL},
        {"FPT block size 0", 0, 0, 0, 1, "         1"},
        {"memo block out of range", 0, 0, 0, 0, "     99999"},
        {"memo block not a number", 0, 0, 0, 0, "      x1  "},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char record[17];
        memcpy(record, records[0], 17);
        if (cases[i].memo_block != NULL) memcpy(record + 6, cases[i].memo_block, 10);
        const char* recs[] = {record, NULL};
        size_t n = make_dbf(image, 0x83, columns, 2, recs, 1);
        if (cases[i].offset != 0) image[cases[i].offset] = cases[i].value;
        if (i == 0) n = 20;
        remove("KAPUTT.DBT");
        remove("KAPUTT.FPT");
        harness_write_file("KAPUTT.DBF", image, n - cases[i].cut);
        if (cases[i].fpt_zero) {
            harness_write_file("KAPUTT.FPT", "\0\0\0\1\0\0\0\0", 8);
        } else {
            harness_write_file("KAPUTT.DBT", "\1\0\0\0", 4);
        }
        int16_t result = RynConvertFromDBase("KAPUTT", "KAPUTT", NULL);
        if (result != -1) printf("FAIL %s: %d\n", cases[i].what, result);
        CHECK_EQ(result, -1);
        CHECK(!harness_exists("KAPUTT.DAT"));
        CHECK(!harness_exists("KAPUTT.MMO"));
    }
    CHECK_EQ(RynConvertFromDBase("GIBTSNICHT", "NEU", NULL), -1);
    CHECK(!harness_exists("NEU.DAT"));
    /* A named pipe as the table or its memo file is refused at once, not waited on. */
    CHECK_EQ(mkfifo("ROHR.DBF", 0600), 0);
    alarm(20);
    CHECK_EQ(RynConvertFromDBase("ROHR", "ROHR", NULL), -1);
    CHECK(!harness_exists("ROHR.DAT"));
    size_t n = make_dbf(image, 0x83, columns, 2, records, 1);
    harness_write_file("KAPUTT.DBF", image, n);
    remove("KAPUTT.FPT");
    remove("KAPUTT.DBT");
    CHECK_EQ(mkfifo("KAPUTT.DBT", 0600), 0);
    CHECK_EQ(RynConvertFromDBase("KAPUTT", "KAPUTT", NULL), -1);
    alarm(0);
    CHECK(!harness_exists("KAPUTT.DAT"));
}

/* A disk that takes no byte (a file size limit of 0) fails the import at the table's first
 * write: it leaves no file behind, so that the import can be made again once there is
 * room. */
static void import_on_a_full_disk(void) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none = {0, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
        _exit(RynConvertFromDBase("waren", "VOLL", NULL) == -1 ? 0 : 1);
    }
    int status = -1;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    static const char* const files[] = {"VOLL.DAT", "VOLL.ID", "VOLL.INR", "VOLL.MMO",
                                        "VOLL.BLB", "VOLL.REL"};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        if (harness_exists(files[i])) printf("FAIL %s left behind\n", files[i]);
        CHECK(!harness_exists(files[i]));
    }
    CHECK_EQ(RynConvertFromDBase("waren", "VOLL", NULL), 0);
}

/* Makes a German locale in "loc" of the working directory and sets its numbers for the
 * process: 1 when that worked (the system may lack the means to make one). */
static int german_numbers(void) {
    char dir[200];
    if (getcwd(dir, sizeof dir - 8) == NULL || mkdir("loc", 0700) != 0) return 0;
    strcat(dir, "/loc");
    char command[300];
    snprintf(command, sizeof command, "localedef -i de_DE -f UTF-8 %s/de_DE.UTF-8 >/dev/null 2>&1", dir);
    /* (warnings give a non-zero status with the locale made all the same) */
    if (system(command) == -1 || !harness_exists("loc/de_DE.UTF-8/LC_NUMERIC")) return 0;
    setenv("LOCPATH", dir, 1);
    return setlocale(LC_NUMERIC, "de_DE.UTF-8") != NULL && strcmp(localeconv()->decimal_point, ",") == 0;
}

static void decimal_comma_locale(void) {
    if (!german_numbers()) {
        printf("(no locale with a decimal comma can be made here: not tried)\n");
        return;
    }
    CHECK_EQ(harness_create("KOMMA.DAT", goods_fields, 7), 0);
    int16_t r = RynRltnOpen("KOMMA.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    append_goods(t, "Apfel", "42", "12.5", "JA", "24.12.2023", NULL);
    RynTableDelete(t);
    RynRltnCloseAll();
    CHECK_EQ(RynConvertToDBase("KOMMA", "komma", NULL), 0);
    const long header = 8 * 32 + 1, record = 1 + 12 + 10 + 15 + 1 + 8 + 10 + 10;
    CHECK_EQ(read_file("komma.DBF"), header + record + 1);
    CHECK(memcmp(file_bytes + header, " Apfel               42          12.50T20231224", 47) == 0);
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

int main(void) {
    harness_enter();
    decimal_comma_locale();
    export_and_import();
    empty_without_memo();
    hand_made_memos();
    numbers_and_dates();
    malformed_files();
    import_on_a_full_disk();
    return harness_leave();
}
