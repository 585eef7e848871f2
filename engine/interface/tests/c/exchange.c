/* Restructuring and record exchange through the library: records and indexes kept, values
 * converted between field types, refused restructures leaving the relation as it was. */
#include "c_harness.h"

#include <sys/stat.h>

/* A field description for a restructure: the old data field it takes its values from. */
typedef struct NewField {
    HarnessField field;
    /* Counts the old data fields from 1. With 0 the field has no source and starts empty, as NEU
       does in the first restructure. */
    uint16_t source;
} NewField;

/* Carries the array together with its length through the single user pointer of the callback, so
   that new_field_proc can check the number it is asked for. */
typedef struct NewFields {
    const NewField* fields;
    uint16_t count;
} NewFields;

/* Answers the library's question for field n by handing the harness a list of one field and asking
   it for number 1. HarnessFields takes plain HarnessField entries, so the NewField array with its
   extra source member cannot be passed on directly. */
static void new_field_proc(uint16_t n, FieldSpec* def, void* user) {
    const NewFields* list = (const NewFields*)user;
    /* Fields are numbered from 1, hence the n - 1 below; for a number outside the list def stays
       as the library passed it. */
    if (n < 1 || n > list->count) return;
    HarnessField one = list->fields[n - 1].field;
    HarnessFields single = {&one, 1};
    harness_field_proc(1, def, &single);
    /* Set after the harness has filled def, so that the source number stands whatever the harness
       puts there. */
    def->Index = list->fields[n - 1].source;
}

/* Restructures the relation r to the given fields and passes on the library's result. The list
   lives on this stack frame, so the user pointer is good only during the call. */
static int16_t restructure(uint8_t r, const NewField* fields, uint16_t count) {
    NewFields list = {fields, count};
    return RynRltnRestructure(r, "", 0, count, new_field_proc, &list, NULL);
}

/* Reads a field of the current record without its leading blanks. The result points into one
   static buffer, so the next call overwrites it: compare or copy it before asking for another
   field. */
static const char* field_text(TableHdl t, const char* field) {
    static char text[300];
    /* Emptied first, so that a read that writes nothing gives an empty string and not the text of
       the call before. */
    text[0] = '\0';
    /* The size leaves out the terminator: the library may write size + 1 bytes, here 300 at the
       most. */
    RynTableGetStr(t, field, text, sizeof text - 1);
    char* p = text;
    while (*p == ' ') ++p;
    return p;
}

/* Restructures the same relation twice. The second run builds on the result of the first, on its
   field numbers, its indexes and the record appended in between, so the steps cannot be reordered. */
static void restructure_keeps_records_and_indexes(void) {
    static const char* const names[] = {"Berta", "Anton", "Carla"};
    uint8_t r = harness_names_table("LEUTE.DAT", names, 3);
    CHECK(r > 0);
    /* BETRAG is old field 3 and NAME old field 2. The first restructure keeps both as sources, the
       second drops the one that came from BETRAG; that decides which index survives. */
    CHECK_EQ(RynRltnCreateIndex(r, "BETRAGIX", "BETRAG", 0, NULL), 0);
    CHECK_EQ(RynRltnCreateIndex(r, "NAMEIX", "NAME:10", 0, NULL), 0);

    /* Name longer, the number carried as text, a new empty field. */
    static const NewField first[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 40, NULL, NULL, 0}, 2},
        {{"BETRAGTEXT", 1, 12, NULL, NULL, 0}, 3},
        {{"NEU", 1, 10, NULL, NULL, 0}, 0},
    };
    /* Made and moved to the last record before the restructure, to show that a handle from before
       it can still be moved and read afterwards. */
    TableHdl kept = RynTableCreate(r);
    CHECK_EQ(RynTableLast(kept), 1);
    CHECK_EQ(restructure(r, first, 4), 0);
    /* A table of the relation keeps its handle and reads the new structure. */
    CHECK_EQ(RynTableFirst(kept), 1);
    /* The new name finds the old value: Berta's amount of 10, now held as text. */
    CHECK_STR(field_text(kept, "BETRAGTEXT"), "10");
    CHECK_EQ(RynTableDelete(kept), 0);
    /* No working relation stays open beside the restructured one. */
    CHECK_EQ(RynGetNumRelations(), 1);
    CHECK_EQ(RynRltnRecordCount(r), 3);
    char list[300];
    CHECK_EQ(RynRltnGetIndexNames(r, list, sizeof list - 1), 0);
    CHECK(strstr(list, "BETRAGIX.IND") != NULL);
    CHECK(strstr(list, "NAMEIX.IND") != NULL);
    TableHdl t = RynTableCreate(r);
    CHECK(t > 0);
    CHECK_EQ(RynTableGetNumFields(t), 4);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_STR(field_text(t, "NR"), "1");
    CHECK_STR(field_text(t, "NAME"), "Berta");
    CHECK_STR(field_text(t, "BETRAGTEXT"), "10");
    CHECK_STR(field_text(t, "NEU"), "");
    /* The carried index is built over the new records: Anton comes first. */
    CHECK_EQ(RynTableSetAccess(t, "NAMEIX.IND", 0), 0);
    CHECK(RynTableFirst(t) >= 0);
    CHECK_STR(field_text(t, "NAME"), "Anton");
    /* Anton was entered second and keeps number 2, although the index now puts him first. */
    CHECK_STR(field_text(t, "NR"), "2");
    /* The auto numbers go on where they stood. */
    CHECK_EQ(harness_append(t, "Dora", NULL), 0);
    /* Three records used the numbers 1 to 3, so Dora gets 4; a counter started afresh would give 1
       again. */
    CHECK_EQ(RynTableGetAutoNo(t), 4);
    RynTableDelete(t);
    /* These names are LEUTE.DAT with a ~ in place of its first letter, and the same with one more
       ~ in front; neither file may remain after the restructure. */
    CHECK(!harness_exists("~EUTE.DAT"));
    CHECK(!harness_exists("~~EUTE.DAT"));

    /* A field the index is built on goes: the index goes with it; the others follow their
     * renumbered fields. */
    static const NewField second[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NEU", 1, 10, NULL, NULL, 0}, 4},
        {{"NAME", 1, 40, NULL, NULL, 0}, 2},
    };
    /* The sources count in the structure that the first restructure made: NEU was field 4 there
       and NAME field 2. Field 3, BETRAGTEXT, is named by no entry and so disappears, and BETRAGIX
       with it. */
    CHECK_EQ(restructure(r, second, 3), 0);
    CHECK_EQ(RynRltnGetIndexNames(r, list, sizeof list - 1), 0);
    CHECK(strstr(list, "BETRAGIX") == NULL);
    CHECK(strstr(list, "NAMEIX.IND") != NULL);
    CHECK(!harness_exists("BETRAGIX.IND"));
    CHECK_EQ(RynRltnGetIndexDesc(r, "NAMEIX.IND", list, sizeof list - 1, 0), 0);
    /* The index was created with NAME:10, but its description now reads plain NAME. */
    CHECK_STR(list, "NAME");
    t = RynTableCreate(r);
    /* The three first records and Dora. */
    CHECK_EQ(RynTableRecordCount(t), 4);
    CHECK_EQ(RynTableSetAccess(t, "NAMEIX.IND", 0), 0);
    CHECK(RynTableLast(t) >= 0);
    CHECK_STR(field_text(t, "NAME"), "Dora");
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Runs one refused restructure after another on the same relation; a refusal that damaged it would
   also upset the checks that follow. */
static void refused_restructures(void) {
    static const char* const names[] = {"Anton"};
    uint8_t r = harness_names_table("REST.DAT", names, 1);
    static const NewField same[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
    };
    char text[100];
    /* Neither 0 nor 9 is the handle of an open relation here; the field list itself is good, so
       the handle alone causes the refusal. */
    CHECK_EQ(restructure(0, same, 2), -21);
    CHECK_EQ(restructure(9, same, 2), -21);
    /* A bad ID description, and a field that cannot be created. */
    static const NewField badId[] = {
        {{"NR", 9, 0, "GIBTESNICHT", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
    };
    /* The ID description names a field that the new structure lacks. This has a result of its own,
       -18, where the other refusals here give -21. */
    CHECK_EQ(restructure(r, badId, 2), -18);
    static const NewField badField[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
        {{"ART", 8, 0, "", NULL, 0}, 0},
    };
    CHECK_EQ(restructure(r, badField, 3), -21);
    /* A number field fed from texts that do not read as numbers. */
    static const NewField badValues[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 2, 0, NULL, NULL, 0}, 2},
    };
    /* The field list is valid in itself; the refusal comes from the stored value, since Anton
       cannot become a number. The check for ~EST.DAT then makes sure that no half-made copy is
       left. */
    CHECK_EQ(restructure(r, badValues, 2), -21);
    CHECK(!harness_exists("~EST.DAT"));
    /* Every refusal left the relation whole and usable. */
    TableHdl t = RynTableCreate(r);
    CHECK_EQ(RynTableRecordCount(t), 1);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_STR(field_text(t, "NAME"), "Anton");
    /* Appending shows that the relation can still be written, not just read. */
    CHECK_EQ(harness_append(t, "Berta", "5"), 0);
    RynTableDelete(t);
    RynRltnCloseAll();

    /* Without the index right. */
    r = (uint8_t)RynRltnOpen("REST.DAT", "", 0, 3);
    /* The same list that is otherwise valid, so that the missing right is the sole reason. The
       call gives the general -21; the last error tells the cause, -66. */
    CHECK_EQ(restructure(r, same, 2), -21);
    CHECK_EQ(RynGetLastError(text, 80), -66);
    RynRltnCloseAll();
}

/* A relation with a relation field keeps its link table and the entries in it. */
static void restructure_with_link_table(void) {
    static const HarnessField hobby[] = {
        {"NR", 9, 0, "NAME", NULL, 0},
        {"NAME", 1, 20, NULL, NULL, 0},
    };
    static const HarnessField person[] = {
        {"NR", 9, 0, "NAME", NULL, 0},
        {"NAME", 1, 20, NULL, NULL, 0},
        {"HOBBYS", 12, 0, "HOBBY", NULL, 0},
    };
    CHECK_EQ(harness_create("HOBBY.DAT", hobby, 2), 0);
    CHECK_EQ(harness_create("PERSON.DAT", person, 3), 0);
    CHECK_EQ(RynRltnOpen("HOBBY.DAT", "", 0, 0xFFFF), 1);
    /* The answer is 3 although PERSON itself is used as handle 2 below: the link table HOBBYS.REL
       is opened along with it. For a relation with a relation field this result must not be taken
       as its handle. */
    CHECK_EQ(RynRltnOpen("PERSON.DAT", "", 0, 0xFFFF), 3);
    /* Looked up by name and kept, so that the handle can be compared after the restructure. */
    uint8_t links = RynGetRltnHdl("HOBBYS.REL");
    TableHdl p = RynTableCreate(2);
    RynTableAppend(p);
    RynTableSetStr(p, "NAME", "Anna");
    CHECK_EQ(RynTableAppendConfirm(p), 0);
    TableHdl e = RynTableCreate(links);
    /* Makes the single entry that is counted in the link table after the restructure and found
       again through PERSON. */
    CHECK_EQ(RynTableChangeRelEntry(e, 1, 0, 5), 0);
    RynTableDelete(e);
    RynTableDelete(p);
    static const NewField wider[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
        {{"HOBBYS", 12, 0, "HOBBY", NULL, 0}, 3},
        {{"ALTER", 2, 0, NULL, NULL, 0}, 0},
    };
    /* HOBBYS takes old field 3 as its source, which keeps it tied to its link table; ALTER is new
       and has none. */
    CHECK_EQ(restructure(2, wider, 4), 0);
    CHECK_EQ(RynGetNumRelations(), 3);
    /* The link table must come through with the same handle, since callers may hold it, and with
       its one entry. */
    CHECK_EQ(RynGetRltnHdl("HOBBYS.REL"), links);
    CHECK_EQ(RynRltnRecordCount(links), 1);
    p = RynTableCreate(2);
    CHECK_EQ(RynTableFirst(p), 1);
    CHECK_STR(field_text(p, "NAME"), "Anna");
    TableHdl rel = RynTableCreateRelTable(p, "HOBBYS");
    CHECK(rel > 0);
    int rows = 0;
    /* A negative status ends the walk. The limit of 10 stops the loop if the move never reports
       the end, and the count then fails the check. */
    for (int32_t st = RynTableFirst(rel); st >= 0 && rows < 10; st = RynTableMoveBy(rel, 1)) ++rows;
    CHECK_EQ(rows, 1);
    RynTableDelete(rel);
    RynTableDelete(p);
    RynRltnCloseAll();
}

/* ---- Import, export and replacement ---------------------------------------------------- */

static const HarnessField customer_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},   {"NAME", 1, 20, NULL, NULL, 0},
    {"ORT", 1, 15, NULL, NULL, 0},   {"BETRAG", 3, 2, NULL, NULL, 0},
    {"ANZAHL", 2, 0, NULL, NULL, 0}, {"NOTIZ", 7, 0, NULL, NULL, 0},
};

/* Creates and opens a relation with the customer fields and returns its handle, or 0 when either
   step fails. With filled set it gets three records, whose values the expected export files
   repeat. */
static uint8_t customers(const char* file, int filled) {
    if (harness_create(file, customer_fields, 6) != 0) return 0;
    int16_t r = RynRltnOpen(file, "", 0, 0xFFFF);
    if (r <= 0) return 0;
    if (filled) {
        TableHdl t = RynTableCreate((uint8_t)r);
        /* In the order NAME, ORT, BETRAG, ANZAHL. Amounts go in with a decimal comma and come out
           with a point: 12,5 is exported as 12.50. NR is left to the automatic numbering. */
        static const char* const rows[][4] = {
            {"M\xfcller", "K\xf6ln", "12,5", "3"},
            {"Bauer \"Hans\"", "Ulm", "", "10"},
            {"Zander", "Ulm", "0,25", "-4"},
        };
        for (int i = 0; i < 3; ++i) {
            RynTableAppend(t);
            RynTableSetStr(t, "NAME", rows[i][0]);
            RynTableSetStr(t, "ORT", rows[i][1]);
            /* The second record gets no amount at all, and the exports show it as 0.00. */
            if (rows[i][2][0] != '\0') RynTableSetStr(t, "BETRAG", rows[i][2]);
            RynTableSetStr(t, "ANZAHL", rows[i][3]);
            RynTableAppendConfirm(t);
        }
        RynTableDelete(t);
    }
    return (uint8_t)r;
}

/* Reads at most size - 1 bytes and ends them with a NUL. The answer 0 means a missing file as well
   as an empty one. */
static size_t read_file(const char* name, char* buffer, size_t size) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) return 0;
    size_t n = fread(buffer, 1, size - 1, f);
    buffer[n] = '\0';
    fclose(f);
    return n;
}

/* Compares as C strings, so the expected text must hold no NUL byte. On a difference the content
   is printed, as the check alone would not show it. */
static void check_file(const char* name, const char* expected) {
    static char data[4096];
    read_file(name, data, sizeof data);
    if (strcmp(data, expected) != 0) printf("FAIL %s holds:\n%s\n", name, data);
    CHECK(strcmp(data, expected) == 0);
}

#include <dirent.h>

/* Counts the entries of the working directory, with "." and ".." and folders among them, so only
   the difference between two counts means something. A directory that cannot be opened gives -1. */
static int count_files(void) {
    int n = 0;
    DIR* d = opendir(".");
    if (d == NULL) return -1;
    while (readdir(d) != NULL) ++n;
    closedir(d);
    return n;
}

/* Every new export refuses a table handle that names no table, and writes no further than
 * size + 1 bytes of a buffer. */
static void bad_tables(void) {
    static const TableHdl bad[] = {0, -1, 51, 99};
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        char buffer[8];
        memset(buffer, 'x', sizeof buffer);
        static const char column[] = {3, 1, 1, 0};
        CHECK_EQ(RynTableGetBrowserCol(bad[i], column, buffer, 4), -101);
        /* With size 4 the call may write bytes 0 to 4; byte 5 is the first that must stay
           untouched. */
        CHECK_EQ(buffer[5], 'x');
        CHECK_EQ(RynTableImport(bad[i], "", "X.TXT", 0, 0, NULL, 1), -101);
        CHECK_EQ(RynTableExport(bad[i], NULL, NULL, 0, 0, 0, NULL), -101);
        CHECK_EQ(RynTableCheckReplacement(bad[i], "A = 1"), -101);
        CHECK_EQ(RynTableReplace(bad[i], NULL, NULL, NULL, 1), -101);
    }
    /* Nil and unknown texts on a real table. */
    static const char* const names[] = {"Anton"};
    uint8_t r = harness_names_table("NIL.DAT", names, 1);
    TableHdl t = RynTableCreate(r);
    /* Without a file name there is nothing to export and the answer is 0; with a name, the unknown
       format 9 is an error. */
    CHECK_EQ(RynTableExport(t, NULL, NULL, 0, 0, 0, NULL), 0);
    CHECK(RynTableExport(t, NULL, "A.TXT", 9, 0, 0, NULL) < 0);
    CHECK_EQ(RynTableImport(t, NULL, "FEHLT.TXT", 0, 0, NULL, 0), -2);
    CHECK(RynTableCheckReplacement(t, NULL) <= 0);
    CHECK_EQ(RynTableReplace(t, NULL, NULL, NULL, 0), 0);
    CHECK_EQ(RynTableGetBrowserCol(t, NULL, NULL, 0), 0);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Exports the same three records in each text format and compares the bytes, then imports some of
   the files again. After that come selections, the mark path, relation files and refused target
   names, all with t and the records it started with. */
static void exports_golden(void) {
    uint8_t r = customers("KUNDEN.DAT", 1);
    TableHdl t = RynTableCreate(r);
    static const struct {
        /* Format 0 separates values by semicolons, 1 by commas, 2 puts each value on a line of its
           own, 3 quotes the values and separates them by commas. With ansi 1 the umlauts stay as
           stored (0xFC), with 0 they become DOS characters (0x81). */
        uint8_t format, ansi, header;
        /* NR and NOTIZ do not appear in the output. Quotes inside a value are written as they are,
           not doubled, even in format 3. */
        const char* bytes;
    } cases[] = {
        {0, 1, 1,
         "NAME;ORT;BETRAG;ANZAHL\r\nM\xfcller;K\xf6ln;12.50;3\r\nBauer \"Hans\";Ulm;0.00;10\r\n"
         "Zander;Ulm;0.25;-4\r\n"},
        {0, 0, 0,
         "M\x81ller;K\x94ln;12.50;3\r\nBauer \"Hans\";Ulm;0.00;10\r\nZander;Ulm;0.25;-4\r\n"},
        {1, 1, 0,
         "M\xfcller,K\xf6ln,12.50,3\r\nBauer \"Hans\",Ulm,0.00,10\r\nZander,Ulm,0.25,-4\r\n"},
        {2, 1, 1,
         "NAME\r\nORT\r\nBETRAG\r\nANZAHL\r\nM\xfcller\r\nK\xf6ln\r\n12.50\r\n3\r\n"
         "Bauer \"Hans\"\r\nUlm\r\n0.00\r\n10\r\nZander\r\nUlm\r\n0.25\r\n-4\r\n"},
        {3, 1, 1,
         "\"NAME\",\"ORT\",\"BETRAG\",\"ANZAHL\"\r\n\"M\xfcller\",\"K\xf6ln\",\"12.50\",\"3\"\r\n"
         "\"Bauer \"Hans\"\",\"Ulm\",\"0.00\",\"10\"\r\n\"Zander\",\"Ulm\",\"0.25\",\"-4\"\r\n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char name[32];
        snprintf(name, sizeof name, "AUS%zu.TXT", i);
        CHECK_EQ(RynTableExport(t, "", name, cases[i].format, cases[i].ansi, cases[i].header, NULL),
                 0);
        check_file(name, cases[i].bytes);
        /* ... and back: every format reads its own output. */
        if (cases[i].header) continue;
        /* The import has no flag for a header, so a title line would be read as a record. Of the
           cases, numbers 1 and 2 have no header and make the way back. */
        char target[32];
        snprintf(target, sizeof target, "EIN%zu.DAT", i);
        uint8_t back = customers(target, 0);
        TableHdl u = RynTableCreate(back);
        /* An exchange with a table whose relation is not the current one is refused with -101. So
           u is attached here, and t again at the end of the round for the next export. */
        RynTableAttach(u);
        CHECK_EQ(RynTableImport(u, "", name, cases[i].format, cases[i].ansi, NULL, 1), 0);
        CHECK_EQ(RynTableRecordCount(u), 3);
        RynTableLast(u);
        CHECK_STR(field_text(u, "BETRAG"), "0.25");
        CHECK_STR(field_text(u, "ANZAHL"), "-4");
        RynTableFirst(u);
        CHECK_STR(field_text(u, "NAME"), "M\xfcller");
        /* The number is not in the file; the new relation gives it out afresh. */
        CHECK_STR(field_text(u, "NR"), "1");
        RynTableDelete(u);
        RynRltnClose(back);
        RynTableAttach(t);
    }
    /* A selection, and the records of the mark path. */
    CHECK_EQ(RynTableExport(t, "ORT = \"Ulm\"", "ULM.TXT", 1, 1, 0, NULL), 0);
    check_file("ULM.TXT", "Bauer \"Hans\",Ulm,0.00,10\r\nZander,Ulm,0.25,-4\r\n");
    /* An expression that cannot be parsed gives a positive result, while errors in files or values
       are negative. */
    CHECK_EQ(RynTableExport(t, "(", "X.TXT", 1, 1, 0, NULL) > 0, 1);
    /* The marked records, on the mark path. */
    CHECK_EQ(RynTableMark(t, "ANZAHL < 5", 1, NULL), 2);
    CHECK_EQ(RynTableSetAccess(t, "Markierung", 1), 0);
    CHECK_EQ(RynTableExport(t, "", "MARKEN.TXT", 0, 1, 0, NULL), 0);
    check_file("MARKEN.TXT", "M\xfcller;K\xf6ln;12.50;3\r\nZander;Ulm;0.25;-4\r\n");
    /* Back to the path by number; on the mark path the exports below would still see the marked
       records alone. */
    CHECK_EQ(RynTableSetAccess(t, "Nummer", 0), 0);
    /* A relation file both ways (format 4). */
    CHECK_EQ(RynTableExport(t, "ANZAHL > 0", "KOPIE.DAT", 4, 0, 0, NULL), 0);
    uint8_t copy = (uint8_t)RynRltnOpen("KOPIE.DAT", "", 0, 0xFFFF);
    CHECK_EQ(RynRltnRecordCount(copy), 2);
    RynRltnClose(copy);
    uint8_t into = customers("ZURUECK.DAT", 0);
    TableHdl u = RynTableCreate(into);
    /* Only the current relation takes part in an exchange. */
    CHECK_EQ(RynTableImport(u, "", "KOPIE.DAT", 4, 0, NULL, 0), -101);
    RynTableAttach(u);
    CHECK_EQ(RynTableImport(u, "", "KOPIE.DAT", 4, 0, NULL, 0), 0);
    CHECK_EQ(RynTableRecordCount(u), 2);
    CHECK_EQ(RynTableLast(u), 1);
    CHECK_STR(field_text(u, "NAME"), "Bauer \"Hans\"");
    /* An export named like a file of an open relation is refused with the write error and
     * leaves the file as it was: the relation keeps its records. */
    static const struct {
        const char* file;
        /* ZURUECK.DAT belongs to u, not to the exporting table: the refusal covers the files of
           other open relations too. Format 4 is tried as well, since it writes a relation file and
           not text. */
        uint8_t format;
    } kept[] = {{"KUNDEN.DAT", 0}, {"KUNDEN.DAT", 4}, {"KUNDEN.MMO", 2}, {"KUNDEN.ID", 1},
                {"ZURUECK.DAT", 3}};
    RynTableAttach(t);
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
        static char before[8192], after[8192];
        /* Taken before the export, so that the bytes can be compared afterwards; a length of 0
           would make that comparison empty, hence the check that follows. */
        const size_t n = read_file(kept[i].file, before, sizeof before);
        CHECK(n > 0);
        CHECK_EQ(RynTableExport(t, "", kept[i].file, kept[i].format, 1, 1, NULL), -3);
        char said[100] = "";
        RynGetLastError(said, sizeof said);
        CHECK(strstr(said, kept[i].file) != NULL);
        CHECK(read_file(kept[i].file, after, sizeof after) == n && memcmp(before, after, n) == 0);
    }
    CHECK_EQ(RynTableRecordCount(t), 3);
    CHECK_EQ(RynTableRecordCount(u), 2);
    RynTableDelete(u);
    RynTableDelete(t);
    RynRltnCloseAll();
    /* Opened anew, so that the count comes from the files on disk and not from the state of the
       relation that was open. */
    r = (uint8_t)RynRltnOpen("KUNDEN.DAT", "", 0, 0xFFFF);
    CHECK_EQ(RynRltnRecordCount(r), 3);
    RynRltnCloseAll();
}

/* Fills one relation step by step. The record numbers used below follow from the order of the
   imports: Q.TXT gives records 1 and 2, M.TXT 3 to 6. */
static void imports(void) {
    uint8_t r = customers("IMPORT.DAT", 0);
    TableHdl t = RynTableCreate(r);
    /* Quotes of format 3, a BEL memo, fewer and more values than fields. */
    static const char quoted[] =
        "\"Anna \"die\" Erste\",\"Bonn\",1.5,\"2\"\r\n"
        "\"Berta\",\"Ulm\",,\r\n";
    /* The terminating NUL is left out; it would be one more byte of data in the file. */
    harness_write_file("Q.TXT", quoted, sizeof quoted - 1);
    CHECK_EQ(RynTableImport(t, "", "Q.TXT", 3, 1, NULL, 0), 0);
    CHECK_EQ(RynTableRecordCount(t), 2);
    RynTableFirst(t);
    /* The quotes around die stay in the value, as no comma or line end follows them. */
    CHECK_STR(field_text(t, "NAME"), "Anna \"die\" Erste");
    /* Format 3 takes a number without quotes; a text without them is refused further down with
       -44. */
    CHECK_STR(field_text(t, "BETRAG"), "1.50");
    static const char memo[] =
        "Carla;Hof;;1;\x07"
        "Erste Zeile\r\nzweite\x07\r\n"
        "Dora\r\n"
        "Emil;Au;2;3;4;5;6\r\n"
        "\"Fritz \"\"F\"\"\";Rom\r\n";
    harness_write_file("M.TXT", memo, sizeof memo - 1);
    CHECK_EQ(RynTableImport(t, "", "M.TXT", 0, 1, NULL, 0), 0);
    CHECK_EQ(RynTableRecordCount(t), 6);
    CHECK_EQ(RynTableSetRecNo(t, 3), 3);
    CHECK_STR(field_text(t, "NAME"), "Carla");
    char text[64] = {0};
    /* 11 characters of "Erste Zeile" and 6 of "zweite": the line break between the BEL marks does
       not reach the memo. */
    CHECK_EQ(RynTableInitGetMemo(t, "NOTIZ"), 17);
    RynTableGetMemoBlock(text, 63);
    RynTableDoneGetMemo();
    CHECK_STR(text, "Erste Zeilezweite");
    RynTableSetRecNo(t, 4);
    /* The line holds a single value, and the fields after it stay empty. */
    CHECK_STR(field_text(t, "NAME"), "Dora");
    CHECK_STR(field_text(t, "ORT"), "");
    RynTableSetRecNo(t, 5);
    /* Emil's line has seven values. The fourth lands in ANZAHL as usual, and the surplus at the
       end does no harm. */
    CHECK_STR(field_text(t, "ANZAHL"), "3");
    RynTableSetRecNo(t, 6);
    /* In format 0 a doubled quote within a quoted value stands for one. */
    CHECK_STR(field_text(t, "NAME"), "Fritz \"F\"");
    CHECK_STR(field_text(t, "NR"), "6");

    /* Damaged files: a clear error and, under a protected change, nothing written. */
    static const struct {
        const char* bytes;
        /* Given apart from the bytes because one of the files contains a NUL, where strlen would
           stop too early. */
        size_t size;
        uint8_t format;
        int16_t result;
        int32_t added; /* records added without a protected change */
    } bad[] = {
        {"Gerd;Ulm;x;1\r\n", 14, 0, -44, 0},
        {"Gerd;Ulm;1;1\r\nHans;Ulm;1;y\r\n", 28, 0, -44, 1},
        {"Gerd;Ulm;1;1;\x07offen", 19, 0, -57, 0},
        {"Ge\0rd;Ulm\r\n", 11, 0, -44, 0},
        {"Gerd,\"Ulm\"\r\n", 12, 3, -44, 0},
        {"\"Gerd\",Ulm\r\n", 12, 3, -44, 0},
        {"Gerd;Ulm;1;1\nHans;Ulm\rIda\n", 26, 0, 0, 3},
        {"\r\n\r\n", 4, 0, 0, 2},
        {"Gerd;Ulm;1;1\r\n\x1a\x1a", 16, 0, 0, 1},          /* DOS end marks */
        {"Gerd;Ulm;1;1\r\n\x1aHans;Ulm;x\r\n", 27, 0, -44, 1}, /* a Ctrl-Z with text */
        {"Gerd;Ulm;1\x1a;x\r\n", 15, 0, -44, 0},             /* behind it is a */
        {"Gerd;Ulm;1;1;\x07of\x1a\x07\r\n", 20, 0, 0, 1},      /* character */
        {"Gerd\r\nUlm\r\n1\r\n", 14, 2, 0, 1},
        {"", 0, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        harness_write_file("BAD.TXT", bad[i].bytes, bad[i].size);
        /* Imports the file first without and then with a protected change. The count is taken anew
           each time, because the runs that succeed leave their records in the table. */
        for (uint8_t transaction = 0; transaction <= 1; ++transaction) {
            int32_t before = RynTableRecordCount(t);
            int16_t result = RynTableImport(t, "", "BAD.TXT", bad[i].format, 1, NULL, transaction);
            if (result != bad[i].result) printf("FAIL bad file %zu answers %d\n", i, result);
            CHECK_EQ(result, bad[i].result);
            /* Records are taken back only when the import fails and the change is protected. The
               second file shows it: Gerd is good and Hans fails at y, so one record stays without
               protection and none with it. */
            int32_t added = result != 0 && transaction ? 0 : bad[i].added;
            if (RynTableRecordCount(t) - before != added) printf("FAIL bad file %zu\n", i);
            CHECK_EQ(RynTableRecordCount(t) - before, added);
        }
    }
    /* An over-long value is cut to its field. */
    static char longName[400];
    memset(longName, 'x', 300);
    memcpy(longName + 300, ";Ulm\r\n", 6);
    harness_write_file("LONG.TXT", longName, 306);
    CHECK_EQ(RynTableImport(t, "", "LONG.TXT", 0, 1, NULL, 1), 0);
    RynTableLast(t);
    /* 300 characters go in and the 20 of the field remain; the next value still finds its own
       field. */
    CHECK_EQ(strlen(field_text(t, "NAME")), 20);
    CHECK_STR(field_text(t, "ORT"), "Ulm");
    /* A file that is no relation file: an error, and no file is left behind. */
    static const char garbage[] = "\x01\x02\x03 keine Relation";
    harness_write_file("KAPUTT.DAT", garbage, sizeof garbage - 1);
    /* Counted after KAPUTT.DAT is written, so that a difference can only come from the import. */
    int files = count_files();
    CHECK(RynTableImport(t, "", "KAPUTT.DAT", 4, 0, NULL, 1) < 0);
    CHECK_EQ(count_files(), files);
    /* Random bytes in every text format: an answer, never a crash, and under a protected
     * change either every record of the file or none. */
    srand(18);
    /* The fixed seed repeats the same sequence with the same C library, so a failing round can be
       run again. */
    for (int round = 0; round < 40; ++round) {
        static char noise[600];
        size_t size = (size_t)(rand() % (int)sizeof noise);
        static const char alphabet[] = {'a', '1', ';', ',', '"', '\r', '\n', 7, 0, ' ', '.', -4};
        for (size_t k = 0; k < size; ++k) {
            /* About a third of the bytes are fully random. The others come from separators,
               quotes, line ends and the like, so that the noise gets past the first value and into
               the less common paths. */
            noise[k] = rand() % 3 == 0 ? (char)rand() : alphabet[rand() % (int)sizeof alphabet];
        }
        harness_write_file("NOISE.TXT", noise, size);
        for (uint8_t format = 0; format <= 3; ++format) {
            int32_t before = RynTableRecordCount(t);
            int16_t result = RynTableImport(t, "", "NOISE.TXT", format, 1, NULL, 1);
            CHECK(result <= 0);
            /* A successful import may add whatever number of records the noise happens to form;
               only a failure has a fixed outcome. */
            if (result < 0) CHECK_EQ(RynTableRecordCount(t), before);
        }
    }
    /* The error tells how far the import came and where it stopped. */
    harness_write_file("BAD.TXT", "Gerd;Ulm;1;1\r\nHans;Ulm;1;y\r\n", 28);
    CHECK_EQ(RynTableImport(t, "", "BAD.TXT", 0, 1, NULL, 0), -44);
    CHECK(RynGetLastErrorPos(text, 60) >= -1);
    /* Gerd was stored before Hans failed, and the y stood in the fourth value, ANZAHL. */
    CHECK_STR(text, "Erfolgreich importiert: 1, Feld: ANZAHL");
    CHECK_EQ(RynTableImport(t, "", "FEHLT.TXT", 0, 1, NULL, 0), -2);
    /* A named pipe or a folder is no file to read or write: refused at once, not waited on
     * for a writer or a reader. */
    CHECK_EQ(mkfifo("ROHR.TXT", 0600), 0);
    CHECK_EQ(mkdir("ORDNER.TXT", 0700), 0);
    /* If a call did wait on the pipe, SIGALRM would end the process after 20 seconds instead of
       letting the test hang; alarm(0) below takes the timer back. */
    alarm(20);
    const int32_t count = RynTableRecordCount(t);
    for (int i = 0; i < 2; ++i) {
        const char* file = i == 0 ? "ROHR.TXT" : "ORDNER.TXT";
        CHECK_EQ(RynTableImport(t, "", file, 0, 1, NULL, 0), -2);
        CHECK_EQ(RynTableExport(t, "", file, 0, 1, 0, NULL), -2);
    }
    alarm(0);
    CHECK_EQ(RynTableRecordCount(t), count);
    CHECK_EQ(RynTableImport(t, "(", "BAD.TXT", 0, 1, NULL, 0) > 0, 1);
    RynTableDelete(t);
    RynRltnCloseAll();

    /* Without the right to add records. */
    r = (uint8_t)RynRltnOpen("IMPORT.DAT", "", 0, 2);
    t = RynTableCreate(r);
    /* Q.TXT was imported without error above, so the refusal comes from the rights the relation
       was opened with. */
    CHECK_EQ(RynTableImport(t, "", "Q.TXT", 3, 1, NULL, 0), -30);
    RynGetLastErrorPos(text, 60);
    CHECK_STR(text, "Neueingabe nicht erlaubt");
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Shared by the runs that use cancel_second; it must be set to 0 before each of them, or the
   cancel comes at the first report. */
static uint32_t progress_calls;
static uint16_t cancel_second(uint32_t done, uint32_t total) {
    (void)total;
    ++progress_calls;
    /* 1 asks the library to stop. That needs some work done and a second report, so the run is
       cancelled in the middle and has something to take back. */
    return done > 0 && progress_calls >= 2 ? 1 : 0;
}

static void cancels_and_replacements(void) {
    char text[100];
    uint8_t r = customers("LANG.DAT", 0);
    TableHdl t = RynTableCreate(r);
    /* 300 lines: the host cancels after the first report. */
    static char lines[300 * 32];
    size_t n = 0;
    /* A line such as "N299;Ort;1;299" takes 16 bytes with its line end, well within the 32
       reserved for each. Every line overwrites the NUL of the one before. */
    for (int i = 0; i < 300; ++i) n += (size_t)snprintf(lines + n, 32, "N%d;Ort;1;%d\r\n", i, i);
    harness_write_file("LANG.TXT", lines, n);
    progress_calls = 0;
    CHECK_EQ(RynTableImport(t, "", "LANG.TXT", 0, 1, cancel_second, 1), -114);
    /* The last argument asked for a protected change, so the records read before the cancel are
       gone again. */
    CHECK_EQ(RynTableRecordCount(t), 0);
    /* The selection applies to the records of the file: ANZAHL runs from 0 to 299, and the 100
       records below 100 come in. */
    CHECK_EQ(RynTableImport(t, "ANZAHL < 100", "LANG.TXT", 0, 1, NULL, 1), 0);
    CHECK_EQ(RynTableRecordCount(t), 100);

    /* Replacement. */
    CHECK_EQ(RynTableCheckReplacement(t, "ANZAHL = ANZAHL * 2"), 0);
    CHECK(RynTableCheckReplacement(t, "ANZAHL = ") < 0);
    CHECK_EQ(RynTableCheckReplacement(t, "ANZAHL = \"x\""), -44);
    CHECK_EQ(RynTableCheckReplacement(99, "ANZAHL = 1"), -101);
    /* The records 90 to 99 match, which makes 10, and the last one goes from 99 to 198. Both
       assignments are made in the same run. */
    CHECK_EQ(RynTableReplace(t, "ANZAHL >= 90", "ANZAHL = ANZAHL * 2, ORT = \"Neu\"", NULL, 0), 10);
    RynTableLast(t);
    CHECK_STR(field_text(t, "ANZAHL"), "198");
    CHECK_STR(field_text(t, "ORT"), "Neu");
    progress_calls = 0;
    /* A cancelled protected run answers 0, and the 198 is still there. */
    CHECK_EQ(RynTableReplace(t, "", "ANZAHL = 0", cancel_second, 1), 0);
    RynTableLast(t);
    CHECK_STR(field_text(t, "ANZAHL"), "198");
    /* A run that fails halfway under a protected change is taken back. */
    CHECK_EQ(RynRltnCreateIndex(r, "NAMEN", "NAME", 1, NULL), 0);
    /* Five records match. The first takes the new name, the second collides, and the protected run
       undoes the first as well. The result is 0, and the reason is left to the last error. */
    CHECK_EQ(RynTableReplace(t, "ANZAHL < 5", "NAME = \"Gleich\"", NULL, 1), 0);
    CHECK_EQ(RynGetLastError(text, 80), -30);
    RynTableFirst(t);
    CHECK_STR(field_text(t, "NAME"), "N0");
    /* The same run without protection keeps what was done before the collision: one record, and N0
       is now Gleich. */
    CHECK_EQ(RynTableReplace(t, "ANZAHL < 5", "NAME = \"Gleich\"", NULL, 0), 1);
    RynTableFirst(t);
    CHECK_STR(field_text(t, "NAME"), "Gleich");
    /* Another relation's fields are no replacement of this one. */
    uint8_t other = customers("ANDERE.DAT", 1);
    (void)other;
    CHECK_EQ(RynTableReplace(t, "", "ANZAHL = 1, ORT = ANDERE.ORT", NULL, 0), 0);
    CHECK_EQ(RynGetLastError(text, 80), -25);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Each test ends by closing all relations. restructure_with_link_table depends on that, as it
   expects its relations under the handles 1 and 2. */
int main(void) {
    harness_enter();
    restructure_keeps_records_and_indexes();
    refused_restructures();
    restructure_with_link_table();
    bad_tables();
    exports_golden();
    imports();
    cancels_and_replacements();
    return harness_leave();
}
