/* dBase III tables with a DBT memo file and FoxPro tables with an FPT memo file written
 * by another dBase library (python3-dbf), memos over 64 KB included, imported and read
 * back value by value.  The import takes the bytes as they stand, so texts are written in
 * the DOS code page. */
#include "c_harness.h"

static const char write_script[] =
    "import dbf\n"
    "t = dbf.Table('kunden', 'NAME C(20); ANZAHL N(6,0); PREIS N(10,2); NOTIZ M',"
    " dbf_type='db3', codepage='cp850')\n"
    "t.open(mode=dbf.READ_WRITE)\n"
    "t.append(('M\\xfcller', 42, 12.5, 'Erste Zeile\\r\\nZweite'))\n"
    "t.append(('Meier', -7, 0, 'x' * 70000))\n"
    "t.close()\n"
    "f = dbf.Table('fox', 'NAME C(20); NOTIZ M', dbf_type='fp', codepage='cp1252')\n"
    "f.open(mode=dbf.READ_WRITE)\n"
    "f.append(('Apfel', 'y' * 70000))\n"
    "f.append(('Birne', 'kurz'))\n"
    "f.close()\n";

static char memo[70100];

/* The memo of the table's current record: its length, the text in memo. */
static int32_t read_memo(TableHdl t) {
    int32_t n = RynTableInitGetMemo(t, "NOTIZ");
    int32_t at = 0;
    while (n > 0 && at < n && at < (int32_t)sizeof memo - 1) {
        int16_t got = RynTableGetMemoBlock(memo + at, 30000);
        if (got <= 0) break;
        at += got;
    }
    RynTableDoneGetMemo();
    memo[at < (int32_t)sizeof memo ? at : 0] = '\0';
    return n;
}

static int all_same(const char* text, char c, size_t n) {
    if (strlen(text) != n) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != c) return 0;
    }
    return 1;
}

static TableHdl open_table(const char* file) {
    int16_t r = RynRltnOpen(file, "", 0, 0xFFFF);
    CHECK(r > 0);
    return r > 0 ? RynTableCreate((uint8_t)r) : 0;
}

int main(void) {
    harness_enter();
    FILE* f = fopen("schreiben.py", "wb");
    fputs(write_script, f);
    fclose(f);
    CHECK_EQ(system("/usr/bin/python3 schreiben.py"), 0);

    char text[100];
    CHECK_EQ(RynConvertFromDBase("kunden.dbf", "KUNDEN.DAT", NULL), 0);
    TableHdl t = open_table("KUNDEN.DAT");
    CHECK_EQ(RynTableRecordCount(t), 2);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_EQ(RynTableGetStr(t, "NAME", text, 60), 0);
    CHECK_STR(text, "M\xfcller");
    CHECK_EQ(RynTableGetStr(t, "ANZAHL", text, 60), 0);
    CHECK_STR(text + strspn(text, " "), "42");
    CHECK_EQ(RynTableGetStr(t, "PREIS", text, 60), 0);
    CHECK_STR(text + strspn(text, " "), "12.50");
    CHECK_EQ(read_memo(t), 19);
    CHECK_STR(memo, "Erste Zeile\r\nZweite");
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    CHECK_EQ(RynTableGetStr(t, "ANZAHL", text, 60), 0);
    CHECK_STR(text + strspn(text, " "), "-7");
    CHECK_EQ(read_memo(t), 70000);
    CHECK(all_same(memo, 'x', 70000));
    RynTableDelete(t);
    RynRltnCloseAll();

    CHECK_EQ(RynConvertFromDBase("fox.dbf", "FOX.DAT", NULL), 0);
    t = open_table("FOX.DAT");
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_EQ(RynTableGetStr(t, "NAME", text, 60), 0);
    CHECK_STR(text, "Apfel");
    CHECK_EQ(read_memo(t), 70000);
    CHECK(all_same(memo, 'y', 70000));
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    CHECK_EQ(read_memo(t), 4);
    CHECK_STR(memo, "kurz");
    RynTableDelete(t);
    return harness_leave();
}
