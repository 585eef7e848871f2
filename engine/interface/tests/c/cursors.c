/* Table cursors: life cycle, records (append, edit, delete), two cursors on one relation,
 * navigation along the access paths, formulas for the life of a cursor. */
#include "c_harness.h"

/* The position gives the record number the tests expect: Anna is record 2, Berta 4, Clara 9, Dora
   10. The names are distinct, which lets delete_until_empty count records by name. */
static const char* const ten[] = {"Karl", "Anna", "Otto", "Berta", "Ida",
                                  "Emil", "Gustav", "Hans", "Clara", "Dora"};

/* Shared by the helpers and tests below. Each read overwrites it, so a value has to be checked
   before the next call that fills it. */
static char text[300];

/* Hands out the shared buffer, not a copy: the result holds only until text is written again. */
static const char* name_of(TableHdl t) {
    RynTableGetStr(t, "NAME", text, 100);
    return text;
}

/* A negative value keeps progress from ever asking for a stop. */
static int stop_at = -1;
/* Answers 1 to ask for a stop once done reaches stop_at: with 3, the answer is 0 for 0 to 2 and 1
   from 3 on. */
static uint16_t progress(uint32_t done, uint32_t total) {
    (void)total;
    return stop_at >= 0 && done >= (uint32_t)stop_at ? 1 : 0;
}

/* Takes all 50 cursors to reach the limit, then checks that a refused create or clone answers -2
   and leaves an existing cursor where it stood. */
static void life_cycle(uint8_t r) {
    TableHdl handles[50];
    int made = 0;
    for (; made < 50; ++made) {
        handles[made] = RynTableCreate(r);
        /* Leaving before the increment keeps made at the number of valid handles, so the loop that
           deletes them does not touch a failed one. */
        if (handles[made] <= 0) break;
    }
    CHECK_EQ(made, 50);
    CHECK_EQ(RynTableSetRecNo(handles[0], 3), 3);
    CHECK_EQ(RynTableCreate(r), -2);
    CHECK_EQ(RynTableClone(handles[0]), -2);
    CHECK_EQ(RynTableGetRecNo(handles[0]), 3);
    /* Starts at 1: handles[0] stays as the source of the clone, and the others make room for it. */
    for (int i = 1; i < made; ++i) RynTableDelete(handles[i]);
    TableHdl clone = RynTableClone(handles[0]);
    CHECK(clone > 0);
    /* The clone belongs to the same relation but does not take over the position: the source
       stands on record 3, the clone on none. */
    CHECK_EQ(RynTableGetRecNo(clone), 0);
    CHECK_EQ(RynTableGetRltnHdl(clone), r);
    RynTableDelete(clone);
    RynTableDelete(handles[0]);
}

/* Ends with the ten records it began with, but BETRAG of record 2 stays changed. two_cursors then
   works on the same relation. */
static void records(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    CHECK_EQ(RynTableAppendDuplicate(t), -11); /* no current record */
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableAppendConfirm(t), -33); /* nothing but the auto number */
    CHECK_EQ(RynTableRecordCount(t), 10);
    /* The auto number given back by the cancel is used again. */
    CHECK_EQ(RynTableAppend(t), 0);
    int32_t number = RynTableGetAutoNo(t);
    CHECK_EQ(RynTableAppendCancel(t), 0);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableGetAutoNo(t), number);
    RynTableSetStr(t, "NAME", "Zeno");
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    CHECK_EQ(RynTableGetRecNo(t), 11);
    /* The copied NAME is content enough, so this append can be confirmed without setting a field,
       unlike the empty one above. */
    CHECK_EQ(RynTableAppendDuplicate(t), 0);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    CHECK_EQ(RynTableRecordCount(t), 12);
    CHECK_STR(name_of(t), "Zeno");

    CHECK_EQ(RynTableSetRecNo(t, 2), 2);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableIsDirtyRecord(t), 0);
    CHECK_EQ(RynTableEditConfirm(t), -38); /* unchanged: the edit is closed */
    CHECK_EQ(RynTableIsDirtyRecord(t), 1);
    CHECK_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "BETRAG", "77");
    /* During an edit the previous value stays readable: 20 is the stored amount while 77 is still
       pending. */
    CHECK_EQ(RynTableGetPrevStr(t, "BETRAG", text, 10), 0);
    CHECK_STR(text, "20");
    CHECK_EQ(RynTableEditConfirm(t), 0);
    /* A move by 0 stays on record 2 and answers 1, so the next read checks the confirmed value. */
    CHECK_EQ(RynTableMoveBy(t, 0), 1);
    CHECK_EQ(RynTableGetStr(t, "BETRAG", text, 10), 0);
    CHECK_STR(text, "77");
    CHECK_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "BETRAG", "78");
    CHECK_EQ(RynTableEditCancel(t), 0);
    CHECK_EQ(RynTableGetStr(t, "BETRAG", text, 10), 0);
    CHECK_STR(text, "77");
    /* A record preset from an ID text; a protected change around an edit. */
    CHECK_EQ(RynTableAppendWithIDInfo(t, "Zorro"), 0);
    CHECK_STR(name_of(t), "Zorro");
    CHECK_EQ(RynTableAppendCancel(t), 0);
    /* Cancelling the append returns the cursor to the record it stood on before. */
    CHECK_EQ(RynTableGetRecNo(t), 2);
    CHECK_EQ(RynTableStartCommit(t), 0);
    CHECK_EQ(RynTableEdit(t), 0);
    CHECK_EQ(RynTableStartCommit(t), 0);
    RynTableSetStr(t, "BETRAG", "79");
    CHECK_EQ(RynTableEditConfirm(t), 0);
    CHECK_EQ(RynTableStartProtected(t), 0);
    RynTableSetRecNo(t, 7);
    CHECK_EQ(RynTableEndProtected(t), 0);
    CHECK_EQ(RynTableStartReport(t, 0), 0);
    CHECK_EQ(RynTableEndReport(t), 0);
    /* Delete the two appended records again. */
    RynTableSetRecNo(t, 12);
    CHECK(RynTableDeleteRecord(t) >= 0);
    /* Number 11 goes after 12 because a deletion moves the last record into the gap: with 11
       deleted first, the other copy would become 11 and there would be no 12 left. */
    RynTableSetRecNo(t, 11);
    CHECK(RynTableDeleteRecord(t) >= 0);
    CHECK_EQ(RynTableRecordCount(t), 10);
    RynTableDelete(t);
}

/* Puts two cursors on one record to check that an edit by one locks out the other, and that
   confirmed changes and deletions reach the other cursor. */
static void two_cursors(uint8_t r) {
    TableHdl a = RynTableCreate(r), b = RynTableCreate(r);
    RynTableSetRecNo(a, 4);
    RynTableSetRecNo(b, 4);
    CHECK_EQ(RynTableEdit(a), 0);
    /* Fetches any older error, so that the -105 below can only come from the refused edit of b. */
    RynGetLastError(text, 80);
    CHECK_EQ(RynTableEdit(b), -1);
    CHECK_EQ(RynGetLastError(text, 80), -105);
    CHECK_EQ(RynTableDeleteRecord(b), -31); /* a edits it */
    RynTableSetStr(a, "BETRAG", "444");
    /* A pending change is not reported; only the confirm makes b dirty. */
    CHECK_EQ(RynTableIsDirty(b), 0);
    CHECK_EQ(RynTableEditConfirm(a), 0);
    CHECK_EQ(RynTableIsDirty(b), 1);
    /* Asking clears the flag, so the second answer is 0. The cursor that wrote the change is not
       told of it. */
    CHECK_EQ(RynTableIsDirty(b), 0);
    CHECK_EQ(RynTableIsDirty(a), 0);
    CHECK_EQ(RynTableGetStr(b, "BETRAG", text, 10), 0);
    CHECK_STR(text, "444");

    /* Deleting the record another cursor stands on moves that cursor. */
    RynTableSetRecNo(b, 10);
    CHECK_STR(name_of(b), "Dora");
    RynTableSetRecNo(a, 10);
    CHECK(RynTableDeleteRecord(a) >= 0);
    CHECK_EQ(RynTableGetRecNo(b), 9); /* the last record: back by one */
    CHECK_EQ(RynTableMoveBy(b, 0), 1);
    CHECK_STR(name_of(b), "Clara");
    /* Nine records remain, so b stands on the last one. When a deletes record 2, Clara moves from
       9 to 2 and b follows her. */
    RynTableSetRecNo(b, 9);
    RynTableSetRecNo(a, 2);
    CHECK(RynTableDeleteRecord(a) >= 0);
    CHECK_EQ(RynTableGetRecNo(b), 2); /* the last record moved into the gap */
    CHECK_STR(name_of(b), "Clara");
    RynTableDelete(a);
    RynTableDelete(b);
}

static void navigation(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    /* The access index is -1 in record number order, 1 for NEU.ID here and -2 on the mark path. */
    CHECK_EQ(RynTableGetAccessIndex(t), -1);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_EQ(RynTableGetRecNo(t), 1);
    /* A move beyond either end answers -11 and leaves the cursor where it was. */
    CHECK_EQ(RynTableMoveBy(t, -1), -11);
    CHECK_EQ(RynTableGetRecNo(t), 1);
    CHECK_EQ(RynTableMoveBy(t, 3), 1);
    CHECK_EQ(RynTableGetRecNo(t), 4);
    CHECK_EQ(RynTableLast(t), 1);
    CHECK_EQ(RynTableMoveBy(t, 1), -11);
    CHECK_EQ(RynTableGetRecNo(t), 10);
    /* A number beyond the end is cut to the last record, while 0 is refused. */
    CHECK_EQ(RynTableSetRecNo(t, 99), 10);
    CHECK_EQ(RynTableSetRecNo(t, 0), -11);

    /* By index: names in order. */
    CHECK_EQ(RynTableSetAccess(t, "neu.id", 0), 0);
    CHECK_EQ(RynTableGetAccessIndex(t), 1);
    CHECK_EQ(RynTableGetAccess(t, text, 20), 0);
    CHECK_STR(text, "NEU.ID");
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_STR(name_of(t), "Anna");
    CHECK_EQ(RynTableMoveBy(t, 2), 1);
    CHECK_STR(name_of(t), "Clara");
    CHECK_EQ(RynTableMoveBy(t, -1), 1);
    CHECK_STR(name_of(t), "Berta");
    CHECK_EQ(RynTableLast(t), 1);
    CHECK_STR(name_of(t), "Otto");
    CHECK_EQ(RynTableMoveBy(t, 1), -11);
    CHECK_STR(name_of(t), "Otto");
    /* The number still means the record, not the place on the index: 4 is Berta, and the next name
       after hers is Clara. */
    CHECK_EQ(RynTableSetRecNo(t, 4), 4);
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    CHECK_STR(name_of(t), "Clara");
    CHECK_EQ(RynTableSetAccess(t, "GIBTESNICHT", 0), -15);
    CHECK_EQ(RynTableSetAccess(t, "NEU", 0), -15); /* an index is named with its extension */
    /* The refused paths have left the index in force. */
    CHECK_EQ(RynTableGetAccessIndex(t), 1);

    /* Marks and the mark path. */
    for (int32_t n = 2; n <= 6; n += 2) {
        RynTableSetRecNo(t, n);
        CHECK_EQ(RynTableToggleMark(t), 0);
    }
    CHECK_EQ(RynTableGetNumMarks(t), 3);
    /* -1 asks about the current record, which is 6 after the loop. */
    CHECK_EQ(RynTableIsMarked(t, -1), 1);
    CHECK_EQ(RynTableIsMarked(t, 3), 0);
    CHECK_EQ(RynTableSetAccess(t, "markierung", 0), -15);
    CHECK_EQ(RynTableGetAccessIndex(t), 1);
    CHECK_EQ(RynTableSortMarkedRecs(t, "-NAME"), 0); /* Emil, Berta, Anna */
    /* The failed sort keeps the earlier order: the path below still starts with Emil. */
    CHECK_EQ(RynTableSortMarkedRecs(t, "GIBTESNICHT"), 98);
    CHECK_EQ(RynTableSetAccess(t, "markierung", 1), 0);
    CHECK_EQ(RynTableGetAccessIndex(t), -2);
    /* On the mark path the record count is that of the path, and the number of marks reads 0 until
       the path is left; then it is 3 again. */
    CHECK_EQ(RynTableRecordCount(t), 3);
    CHECK_EQ(RynTableGetNumMarks(t), 0);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_STR(name_of(t), "Emil");
    CHECK_EQ(RynTableMoveBy(t, 1), 1);
    CHECK_STR(name_of(t), "Berta");
    CHECK_EQ(RynTableSetRecNo(t, 3), -11); /* not on the path */
    CHECK_EQ(RynTableSetAccess(t, "Nummer", 1), 0);
    CHECK_EQ(RynTableGetNumMarks(t), 3);
    CHECK_EQ(RynTableRecordCount(t), 10);
    /* Marks are stepped in record number order, 1 forward and 0 back: from Berta, record 4, to 6,
       no further, then back to 4. */
    CHECK_EQ(RynTableGotoMark(t, 1), 1);
    CHECK_EQ(RynTableGetRecNo(t), 6);
    CHECK_EQ(RynTableGotoMark(t, 1), -11);
    CHECK_EQ(RynTableGotoMark(t, 0), 1);
    CHECK_EQ(RynTableGetRecNo(t), 4);
    /* Clears the marks, not just that of the current record: otherwise the step forward from 4
       would still find 6. */
    CHECK_EQ(RynTableUnmark(t), 0);
    CHECK_EQ(RynTableGotoMark(t, 1), -11);

    /* The state of the relation and the cursor, handed both ways. */
    RynTableSetRecNo(t, 5);
    TableHdl u = RynTableCreate(r);
    /* The position travels through the relation: t leaves its state there and u, which has not
       been positioned itself, picks it up. */
    RynTableRestore(t);
    RynTableAttach(u);
    CHECK_EQ(RynTableGetRecNo(u), 5);
    CHECK_STR(name_of(u), "Ida");
    RynTableDelete(u);

    /* A continuous read puts the cursor back where it was. */
    CHECK_EQ(RynTableStartContinousRead(t), 0);
    RynTableSetRecNo(t, 8);
    CHECK_EQ(RynTableEndContinousRead(t), 0);
    CHECK_EQ(RynTableGetRecNo(t), 5);
    CHECK_EQ(RynPushState(), 0);
    CHECK_EQ(RynPopState(), 0);
    RynTableDelete(t);
}

/* A formula set through one cursor applies to the relation, and deleting the cursor undoes its
   change. That is why other has to go before t. */
static void formulas(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    CHECK_EQ(RynTableSetFormula(t, "GIBTESNICHT", "1", 0), -10);
    CHECK_EQ(RynTableSetFormula(t, "BETRAG", "GIBTESNICHT + 1", 0), -50);
    CHECK_EQ(RynTableSetFormula(t, "BETRAG", "", 0), 0);
    CHECK_EQ(RynTableSetFormula(t, "BETRAG", "NR * 100", 0), 0);
    CHECK_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "NAME", "Fritz");
    CHECK_EQ(RynTableGetStr(t, "BETRAG", text, 10), 0);
    /* NR is the next auto number, 11 after ten records, so NR * 100 gives 1100. Each cancel gives
       the number back, and the later append gets 11 again. */
    CHECK_STR(text, "1100");
    CHECK_EQ(RynTableAppendCancel(t), 0);
    TableHdl other = RynTableCreate(r);
    CHECK_EQ(RynTableSetFormula(other, "BETRAG", "", 0), 0); /* removes it */
    CHECK_EQ(RynTableAppend(other), 0);
    RynTableSetStr(other, "NAME", "Fritz");
    CHECK_EQ(RynTableGetStr(other, "BETRAG", text, 10), 0);
    CHECK_STR(text, "0");
    RynTableAppendCancel(other);
    RynTableDelete(other); /* gives back the formula t set */
    CHECK_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "NAME", "Fritz");
    CHECK_EQ(RynTableGetStr(t, "BETRAG", text, 10), 0);
    CHECK_STR(text, "1100");
    RynTableAppendCancel(t);
    RynTableDelete(t); /* no formula any more */
    t = RynTableCreate(r);
    RynTableAppend(t);
    RynTableSetStr(t, "NAME", "Fritz");
    RynTableGetStr(t, "BETRAG", text, 10);
    CHECK_STR(text, "0");
    RynTableAppendCancel(t);
    RynTableDelete(t);
}

/* Runs last on its table because it leaves only four of the ten records. */
static void delete_marked(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    CHECK_EQ(RynTableMark(t, "BETRAG >= 50", 1, NULL), 6);
    stop_at = 3;
    /* The stopped run answers 0 as well, so only the record count shows that nothing was deleted. */
    CHECK_EQ(RynTableDeleteMarkedRecs(t, progress, 1), 0);
    CHECK_EQ(RynTableRecordCount(t), 10); /* cancelled and taken back */
    /* The next run passes the same callback and would be stopped too if this stayed at 3. */
    stop_at = -1;
    CHECK_EQ(RynTableUnmark(t), 0);
    CHECK_EQ(RynTableMark(t, "BETRAG >= 50", 1, NULL), 6);
    CHECK_EQ(RynTableDeleteMarkedRecs(t, progress, 0), 0);
    CHECK_EQ(RynTableRecordCount(t), 4);
    CHECK_EQ(RynTableGetNumMarks(t), 0);
    CHECK_EQ(RynTableMark(t, "BETRAG >= 50", 0, NULL), 0);
    RynTableDelete(t);
}

static void delete_until_empty(void) {
    uint8_t r = harness_names_table("REST.DAT", ten, 10);
    TableHdl t = RynTableCreate(r);
    int seen[10] = {0};
    CHECK_EQ(RynTableFirst(t), 1);
    int guard = 0;
    /* The guard ends the loop after 20 rounds if deletions fail and the count does not fall; ten
       rounds are enough otherwise. */
    while (RynTableRecordCount(t) > 0 && guard++ < 20) {
        /* Called only to fill text, which the loop below compares. */
        name_of(t);
        for (int i = 0; i < 10; ++i) {
            if (strcmp(text, ten[i]) == 0) ++seen[i];
        }
        /* Nothing moves the cursor between deletions, so each one must leave it on a remaining
           record. A name skipped or met twice shows up in seen. */
        CHECK(RynTableDeleteRecord(t) >= 0);
    }
    for (int i = 0; i < 10; ++i) CHECK_EQ(seen[i], 1);
    /* An empty relation has its own answer, -201, instead of the -11 for a move past the end. */
    CHECK_EQ(RynTableFirst(t), -201);
    CHECK_EQ(RynTableLast(t), -201);
    CHECK_EQ(RynTableGetRecNo(t), 0);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Numbers that a field's type cannot hold are refused with "Bereichsueberlauf" and the
 * field keeps its value; those that fit are stored whole. */
static void numbers(void) {
    static const HarnessField fields[] = {
        {"ZAHL", 3, 1, NULL, NULL, 0},
        {"KLEIN", 2, 0, NULL, NULL, 0},
        {"BYTE", 4, 0, NULL, NULL, 0},
    };
    CHECK_EQ(harness_create("ZAHLEN.DAT", fields, 3), 0);
    int16_t r = RynRltnOpen("ZAHLEN.DAT", "", 0, 0xFFFF);
    CHECK(r > 0);
    TableHdl t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableAppend(t), 0);
    /* The rows run in order on one open append, so a refused value must show what the row before
       it left. ZAHL keeps 40 significant bits: near 1e20 the steps are 2^27 = 134217728, and the
       stored number lies 51380224 below, less than half a step. */
    static const struct {
        const char* field;
        const char* value;
        int16_t result;
        const char* shown;
    } cases[] = {
        {"ZAHL", "12,5", 0, "12.50"},
        {"ZAHL", "1e39", -7, "12.50"},
        {"ZAHL", "100000000000000000000", 0, "99999999999948619776.00"}, /* 40 bits */
        {"KLEIN", "-32768", 0, "-32768"},
        {"KLEIN", "40000", -7, "-32768"},
        {"KLEIN", "100000000000000000000", -7, "-32768"},
        {"BYTE", "200", 0, "200"},
        {"BYTE", "-9", -7, "200"},
        {"BYTE", "256", -7, "200"},
    };
    char message[100];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Clears the error of the row before, so that a stored value can be checked for 0. */
        RynGetLastError(message, sizeof message);
        CHECK_EQ(RynTableSetStr(t, cases[i].field, cases[i].value), cases[i].result);
        CHECK_EQ(RynGetLastError(message, sizeof message), cases[i].result == 0 ? 0 : -81);
        CHECK_EQ(RynTableGetStr(t, cases[i].field, text, 100), 0);
        CHECK_STR(text, cases[i].shown);
    }
    CHECK_EQ(RynTableSetStr(t, "BYTE", "-1"), -7);
    CHECK_EQ(RynGetLastError(message, sizeof message), -81);
    /* The literal is split because b and e are hex digits and would otherwise be read as part of
       the \xfc escape. */
    CHECK_STR(message, "Bereichs\xfc" "berlauf: BYTE");
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* A program's deletion tells the table cursors on the relation, unless its notify flag is
 * 0. */
static void program_deletions(void) {
    uint8_t r = harness_names_table("WEG.DAT", ten, 5);
    TableHdl a = RynTableCreate(r), b = RynTableCreate(r);
    CHECK_EQ(RynTableSetRecNo(b, 2), 2);
    /* Takes away any change already reported, so that the first row starts from 0. */
    RynTableIsDirty(b);
    static unsigned char tokens[256];
    /* Deletes from the end, 5, 4, 3, so no record moves into a gap and b stays on Anna, record 2.
       Without the third argument the cursors are told, as with 1. */
    static const struct {
        const char* formula;
        int dirty;
    } cases[] = {
        {"DELREC(%d, 5, 0)", 0},
        {"DELREC(%d, 4)", 1},
        {"DELREC(%d, 3, 1)", 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char formula[40];
        snprintf(formula, sizeof formula, cases[i].formula, r);
        CHECK_EQ(RynTokenize(a, tokens, formula), 0);
        CHECK_EQ(RynSolve(a, text, tokens, 100, 0), 0);
        /* This question also clears the flag for the next row. */
        CHECK_EQ(RynTableIsDirty(b), cases[i].dirty);
    }
    CHECK_EQ(RynTableRecordCount(b), 2);
    CHECK_STR(name_of(b), "Anna");
    RynTableDelete(a);
    RynTableDelete(b);
    RynRltnCloseAll();
}

int main(void) {
    harness_enter();
    uint8_t r = harness_names_table("LEUTE.DAT", ten, 10);
    CHECK_EQ(r, 1);
    life_cycle(r);
    records(r);
    two_cursors(r);
    RynRltnCloseAll();
    /* A new table is needed here: two_cursors left eight records, and navigation counts on ten. */
    r = harness_names_table("NEU.DAT", ten, 10);
    navigation(r);
    formulas(r);
    delete_marked(r);
    RynRltnCloseAll();
    delete_until_empty();
    numbers();
    program_deletions();
    return harness_leave();
}
