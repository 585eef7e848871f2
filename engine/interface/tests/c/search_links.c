/* Search by condition and by index key, marks, lookups, linked records and tables,
 * relation entries. */
#include "c_harness.h"

/* Exercises a table engine through its C interface, checking numeric results and answers written
   as text. main builds one six-record name table that the search, mark and link checks share; the
   last two groups close everything and create relations of their own. Within a group the order of
   calls matters, since most checks rely on the record position, marks or rows that earlier ones
   left. Text answers mostly pass through one shared buffer, so a result must be checked before the
   next call overwrites it. */
static char text[300];
/* The callback takes only the two counts, so what it saw and how it should answer travel through
   these variables. A check that sets always_stop must clear it again, or later calls given this
   callback stop too. */
static int progress_calls;
static int last_done_equals_total;
static int always_stop;

static uint16_t progress(uint32_t done, uint32_t total) {
    ++progress_calls;
    /* A report of 0 of 0 does not count as finished, so the flag proves that a run really reached
       its end. */
    last_done_equals_total = done == total && done != 0;
    return always_stop ? 1 : 0;
}

static const char* name_of(TableHdl t) {
    RynTableGetStr(t, "NAME", text, 100);
    return text;
}

/* Record numbers below follow the list in main: Meier is 1, 4 and 5, Schulz 2 and 3, Mueller 6.
   The checks rely on BETRAG being ten times the record number. */
static void search(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    /* Continuing needs an earlier search on this table; a fresh one answers -19. */
    CHECK_EQ(RynTableSearchContinue(t, NULL), -19);
    /* Starting from record 2 shows that a search without a match, which answers 0, does not move
       the table. An unknown field is an error instead, -7. */
    RynTableSetRecNo(t, 2);
    CHECK_EQ(RynTableSearch(t, "BETRAG > 1000", NULL), 0);
    CHECK_EQ(RynTableGetRecNo(t), 2);
    CHECK_EQ(RynTableSearch(t, "GIBTESNICHT > 1", NULL), -7);
    CHECK_EQ(RynTableSearch(t, "NAME = \"Meier\"", NULL), 1);
    CHECK_EQ(RynTableSearchContinue(t, NULL), 4);
    CHECK_STR(name_of(t), "Meier");
    CHECK_EQ(RynTableSearchContinue(t, NULL), 5);
    /* Running out of matches gives -11, and the table stays on the last match, record 5. */
    CHECK_EQ(RynTableSearchContinue(t, NULL), -11);
    CHECK_EQ(RynTableGetRecNo(t), 5);
    /* A search that the host stops is no match; the table stays. */
    always_stop = 1;
    /* Record 6 would match BETRAG = 60, but the callback stops the search first, so the answer is
       0 and the table remains on 3. A stopped continue answers -11, like one that has run out. */
    RynTableSetRecNo(t, 3);
    CHECK_EQ(RynTableSearch(t, "BETRAG = 60", progress), 0);
    CHECK_EQ(RynTableGetRecNo(t), 3);
    CHECK_EQ(RynTableSearch(t, "BETRAG >= 10", NULL), 1);
    CHECK_EQ(RynTableSearchContinue(t, progress), -11);
    CHECK_EQ(RynTableGetRecNo(t), 1);
    always_stop = 0;

    /* 9 is neither of the expected answers, so the first lookup must really write the flag. */
    uint8_t exact = 9;
    /* A partial key finds the first entry that begins with it: "Mei" gives record 1 with exact 0,
       the full "Meier" the same record with exact 1. The "Zz" row expects the 1 that the Schulz
       row already left, so it does not show whether a failed lookup writes the flag. */
    static const struct {
        const char* key;
        int32_t record;
        uint8_t exact;
    } finds[] = {{"Mei", 1, 0}, {"Meier", 1, 1}, {"Schulz", 2, 1}, {"Zz", -11, 1}};
    for (size_t i = 0; i < sizeof finds / sizeof finds[0]; ++i) {
        CHECK_EQ(RynTableFindRec(t, "leute.id", finds[i].key, &exact), finds[i].record);
        CHECK_EQ(exact, finds[i].exact);
    }
    CHECK_EQ(RynTableFindRec(t, "LEUTE.XX", "Mei", &exact), -16);
    CHECK_EQ(RynTableGetRecNo(t), 1); /* the table is not moved */
    RynTableSetRecNo(t, 1);
    /* The lookup also sets where continuing starts. From here it steps through the index entry by
       entry, so after the Meiers it reaches record 6, which does not have the key. */
    CHECK_EQ(RynTableFindRec(t, "LEUTE.ID", "Meier", &exact), 1);
    CHECK_EQ(RynTableSearchContinue(t, NULL), 4); /* the next Meier in index order */
    CHECK_EQ(RynTableSearchContinue(t, NULL), 5);
    CHECK_EQ(RynTableSearchContinue(t, NULL), 6); /* Mueller */
    RynTableDelete(t);
}

/* Follows one set of marks through the modes of RynTableMark, whose answer is the number of
   matching records, not the number of marks afterwards. */
static void marks(uint8_t r) {
    TableHdl t = RynTableCreate(r);
    /* Mode 1 adds marks: records 3 to 6 match, and repeating the call leaves four marks. */
    CHECK_EQ(RynTableMark(t, "BETRAG >= 30", 1, NULL), 4);
    CHECK_EQ(RynTableMark(t, "BETRAG >= 30", 1, NULL), 4);
    CHECK_EQ(RynTableGetNumMarks(t), 4);
    /* Mode 2 flips the marks of the matches. Records 5 and 6 lose theirs, leaving two, and the
       same call again brings them back to four. */
    CHECK_EQ(RynTableMark(t, "BETRAG >= 50", 2, NULL), 2);
    CHECK_EQ(RynTableGetNumMarks(t), 2);
    CHECK_EQ(RynTableMark(t, "BETRAG >= 50", 2, NULL), 2);
    CHECK_EQ(RynTableGetNumMarks(t), 4);
    /* Mode 3 takes marks away: of 3, 4, 5 and 6, the matches 4 and 5 go, which leaves 3 and 6. */
    CHECK_EQ(RynTableMark(t, "BETRAG >= 40 & BETRAG <= 50", 3, NULL), 2);
    CHECK_EQ(RynTableGetNumMarks(t), 2);
    CHECK_EQ(RynTableIsMarked(t, 3), 1);
    CHECK_EQ(RynTableIsMarked(t, 4), 0);
    RynTableSetRecNo(t, 3);
    /* Record number -1 asks about the current record, here 3. */
    CHECK_EQ(RynTableIsMarked(t, -1), 1);
    CHECK_EQ(RynTableMark(t, "BETRAG >", 1, NULL), -7);

    progress_calls = 0;
    CHECK_EQ(RynTableMark(t, "BETRAG > 0", 0, progress), 6);
    CHECK(progress_calls >= 2);
    CHECK(last_done_equals_total);
    always_stop = 1;
    progress_calls = 0;
    last_done_equals_total = 0;
    CHECK_EQ(RynTableMark(t, "BETRAG > 0", 0, progress), 0);
    /* The callback is called exactly twice although it asks to stop each time; neither the count
       nor the final report of a full run may appear. */
    CHECK_EQ(progress_calls, 2);
    CHECK(!last_done_equals_total);
    always_stop = 0;
    /* Record 3 still carries a mark from above. Without clearing it, the check that the doubles
       include record 3 would prove nothing. */
    CHECK_EQ(RynTableUnmark(t), 0);

    /* Doubles of the current index. */
    CHECK_EQ(RynTableMarkDoubles(t, NULL), 0); /* physical order: nothing */
    CHECK_EQ(RynTableSetAccess(t, "LEUTE.ID", 0), 0);
    CHECK_EQ(RynTableMarkDoubles(t, NULL), 3); /* the second and third Meier, one Schulz */
    CHECK_EQ(RynTableIsMarked(t, 4), 1);
    CHECK_EQ(RynTableIsMarked(t, 5), 1);
    CHECK_EQ(RynTableIsMarked(t, 3), 1);

    CHECK_EQ(RynTableGetFieldNo(t, "NAME"), 2);
    CHECK_EQ(RynTableGetFieldNo(t, "2"), 2);
    /* 0 means no such field, so numbers start at 1. A number written as text is accepted, a name
       with its relation in front is not. */
    CHECK_EQ(RynTableGetFieldNo(t, "LEUTE.NAME"), 0);
    CHECK_EQ(RynTableGetFieldNo(t, "GIBTESNICHT"), 0);
    double value = 0;
    RynTableSetRecNo(t, 2);
    CHECK_EQ(RynTableGetReal(t, "BETRAG", &value), 0);
    CHECK(value == 20.0);
    CHECK_EQ(RynTableGetReal(t, "NAME", &value), -7);
    CHECK_EQ(RynTableGetRltnName(t, text, 20, 0), 0);
    CHECK_STR(text, "LEUTE");
    RynTableDelete(t);
}

static const HarnessField order_fields[] = {
    {"NR", 9, 0, "TEXT", NULL, 0},
    {"KUNDE", 10, 0, "LEUTE", NULL, 0},
    {"TEXT", 1, 20, NULL, NULL, 0},
};

static const HarnessField entry_fields[] = {
    {"EIGNER", 10, 0, "LEUTE", NULL, 0},
    {"PARTNER", 10, 0, "LEUTE", NULL, 0},
};

/* Needs people to be open as the only relation, since the orders must become number 2. The rows
   are linked by customer number, and later checks count on exactly two orders for customer 3. */
static void linked(uint8_t people) {
    CHECK_EQ(harness_create("AUFTRAG.DAT", order_fields, 3), 0);
    int16_t orders = RynRltnOpen("AUFTRAG.DAT", "", 0, 0xFFFF);
    CHECK_EQ(orders, 2);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    TableHdl o = RynTableCreate((uint8_t)orders);
    static const struct {
        const char* customer;
        const char* text;
    } rows[] = {{"3", "Tisch"}, {"1", "Stuhl"}, {"3", "Lampe"}, {"0", "Bank"}};
    for (size_t i = 0; i < 4; ++i) {
        CHECK_EQ(RynTableAppend(o), 0);
        CHECK_EQ(RynTableSetStr(o, "KUNDE", rows[i].customer), 0);
        CHECK_EQ(RynTableSetStr(o, "TEXT", rows[i].text), 0);
        CHECK_EQ(RynTableAppendConfirm(o), 0);
    }
    RynTableSetRecNo(o, 1);
    CHECK_EQ(RynTableGetLinkInfo(o, "KUNDE", text, 100), 0);
    CHECK_STR(text, "Schulz");
    CHECK_EQ(RynTableGetLinkInfo(o, "TEXT", text, 100), -7);
    /* Customer 0 stands for no link: the call succeeds with an empty text, whereas a field that is
       no link gives -7. */
    RynTableSetRecNo(o, 4);
    CHECK_EQ(RynTableGetLinkInfo(o, "KUNDE", text, 100), 0);
    CHECK_STR(text, "");

    /* The orders of the customer a table stands on. */
    TableHdl p = RynTableCreate(people);
    /* The watcher is registered for the orders before the append below, so its dirty flag can be
       seen going from 0 to 1. */
    TableHdl watcher = RynTableCreate(people);
    RynTableRegisterEmbeddedRltn(watcher, (uint8_t)orders);
    RynTableSetRecNo(p, 3);
    /* Customer 3 has orders 1 (Tisch) and 3 (Lampe). Sorted by TEXT, Lampe comes first although it
       was entered later. */
    TableHdl l = RynTableCreateLinkedTable(p, (uint8_t)orders, "TEXT");
    CHECK(l > 0);
    CHECK_EQ(RynTableRecordCount(l), 2);
    CHECK_EQ(RynTableGetAccessIndex(l), -2);
    CHECK_EQ(RynTableFirst(l), 1);
    CHECK_EQ(RynTableGetStr(l, "TEXT", text, 100), 0);
    CHECK_STR(text, "Lampe");
    CHECK_EQ(RynTableMoveBy(l, 1), 1);
    CHECK_EQ(RynTableGetStr(l, "TEXT", text, 100), 0);
    CHECK_STR(text, "Tisch");
    CHECK_EQ(RynRltnGetParentRltn((uint8_t)orders, text, 200), 1);
    CHECK_STR(text, "AUFTRAG[KUNDE]=LEUTE[NR]");
    CHECK_EQ(RynRltnGetParentRltn((uint8_t)orders, NULL, 0), 1);
    CHECK_EQ(RynRltnGetLinkIndex((uint8_t)orders), 2);

    /* An order appended through the linked table belongs to the customer. */
    CHECK_EQ(RynTableIsDirty(watcher), 0);
    CHECK_EQ(RynTableAppend(l), 0);
    /* KUNDE is deliberately not set here; the linked table fills in the 3 itself. */
    RynTableSetStr(l, "TEXT", "Regal");
    CHECK_EQ(RynTableAppendConfirm(l), 0);
    CHECK_EQ(RynTableGetStr(l, "KUNDE", text, 100), 0);
    CHECK_STR(text, "3");
    CHECK_EQ(RynTableIsDirty(watcher), 1);
    RynTableDelete(l);
    l = RynTableCreateLinkedTable(p, (uint8_t)orders, "");
    CHECK_EQ(RynTableRecordCount(l), 3);
    RynTableDelete(l);
    RynTableDelete(watcher);

    /* Relation entries: (owner, partner) pairs. */
    CHECK_EQ(harness_create("PAARE.DAT", entry_fields, 2), 0);
    int16_t pairs = RynRltnOpen("PAARE.DAT", "", 0, 0xFFFF);
    TableHdl e = RynTableCreate((uint8_t)pairs);
    /* Each step starts from the entry the previous one left, so the order is fixed. Old value 0
       inserts, new value 0 deletes, and an equal pair changes nothing. Old value 99 does not
       exist, so it gives -11 and partner 15 stays. */
    static const struct {
        int32_t old_value, new_value;
        int16_t result;
        int32_t count;
        const char* partner;
    } steps[] = {{0, 12, 0, 1, "12"}, {12, 15, 0, 1, "15"}, {15, 15, 0, 1, "15"},
                 {99, 16, -11, 1, "15"}, {15, 0, 0, 0, NULL}};
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        CHECK_EQ(RynTableChangeRelEntry(e, 7, steps[i].old_value, steps[i].new_value),
                 steps[i].result);
        CHECK_EQ(RynRltnRecordCount((uint8_t)pairs), steps[i].count);
        if (steps[i].partner != NULL) {
            CHECK_EQ(RynTableFirst(e), 1);
            CHECK_EQ(RynTableGetStr(e, "PARTNER", text, 20), 0);
            CHECK_STR(text, steps[i].partner);
            CHECK_EQ(RynTableGetStr(e, "EIGNER", text, 20), 0);
            CHECK_STR(text, "7");
        }
    }
    RynTableDelete(e);
    RynTableDelete(p);
    RynTableDelete(o);
    CHECK_EQ(RynUnBuildRelations(), 0);
}

static const HarnessField hobby_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 20, NULL, NULL, 0},
};

static const HarnessField person_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 20, NULL, NULL, 0},
    {"HOBBYS", 12, 0, "HOBBY", NULL, 0},
};

/* A relation field: its link table is made with the relation and opened with it; a
 * relation table shows the entries of the current record. */
static void relation_field(void) {
    /* Closing everything makes relation numbers start at 1 again, which the fixed numbers below
       depend on. */
    RynRltnCloseAll();
    CHECK_EQ(harness_create("HOBBY.DAT", hobby_fields, 2), 0);
    CHECK_EQ(harness_create("PERSON.DAT", person_fields, 3), 0);
    /* Checked before PERSON is opened, so the file can only come from creating the relation. */
    FILE* f = fopen("HOBBYS.REL", "rb");
    CHECK(f != NULL);
    if (f != NULL) fclose(f);
    CHECK_EQ(RynRltnOpen("HOBBY.DAT", "", 0, 0xFFFF), 1);
    /* The answer is the relation count, here with the link table opened along. */
    CHECK_EQ(RynRltnOpen("PERSON.DAT", "", 0, 0xFFFF), 3);
    CHECK_EQ(RynGetRltnHdl("PERSON"), 2);
    uint8_t links = RynGetRltnHdl("HOBBYS.REL");
    CHECK_EQ(links, 3);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    TableHdl p = RynTableCreate(2);
    for (int i = 0; i < 2; ++i) {
        RynTableAppend(p);
        RynTableSetStr(p, "NAME", i == 0 ? "Anna" : "Berta");
        CHECK_EQ(RynTableAppendConfirm(p), 0);
    }
    TableHdl e = RynTableCreate(links);
    /* The arguments are owner, old and new partner. Person 1 gets 5 and 7, person 2 gets 6, so the
       relation table for person 1 must show two rows. */
    CHECK_EQ(RynTableChangeRelEntry(e, 1, 0, 5), 0);
    CHECK_EQ(RynTableChangeRelEntry(e, 2, 0, 6), 0);
    CHECK_EQ(RynTableChangeRelEntry(e, 1, 0, 7), 0);
    RynTableSetRecNo(p, 1);
    TableHdl rel = RynTableCreateRelTable(p, "HOBBYS");
    CHECK(rel > 0);
    int rows = 0;
    /* A negative answer ends the walk; the limit of 10 keeps a walk that never ends from hanging
       the test. */
    for (int32_t s = RynTableFirst(rel); s >= 0 && rows < 10; s = RynTableMoveBy(rel, 1)) ++rows;
    CHECK_EQ(rows, 2);
    CHECK_EQ(RynTableCreateRelTable(p, "NAME"), -10);
    FieldSpec spec;
    memset(&spec, 0, sizeof spec);
    CHECK_EQ(RynTableGetFieldSpec(p, 3, &spec), 0);
    CHECK_EQ(spec.Type, 12);
    RynTableDelete(rel);
    RynTableDelete(e);
    RynTableDelete(p);
}

/* Compiles and evaluates a formula on the table's current record. Errors come back in parentheses,
   as in "(-58)", so they cannot be mistaken for a formula that yields the number itself. */
static const char* solve(TableHdl t, const char* formula) {
    static unsigned char tokens[256];
    if (RynTokenize(t, tokens, formula) != 0) return "(does not compile)";
    int16_t r = RynSolve(t, text, tokens, 100, 0);
    if (r != 0) snprintf(text, sizeof text, "(%d)", r);
    return text;
}

static const char* const names_of_pupils[] = {"Anna", "Ben", "Cora"};

/* The link table of a relation field is a relation index: RELINDEX makes its sides link
 * indexes, MARKREL marks the records linked to the current record. */
static void relation_index(void) {
    static const HarnessField pupil_fields[] = {
        {"NR", 9, 0, "NAME", NULL, 0},
        {"NAME", 1, 20, NULL, NULL, 0},
        {"KURSE", 12, 0, "FACH", NULL, 0},
    };
    RynRltnCloseAll();
    CHECK_EQ(harness_create("FACH.DAT", hobby_fields, 2), 0);
    CHECK_EQ(harness_create("SCHUELER.DAT", pupil_fields, 3), 0);
    CHECK_EQ(RynRltnOpen("FACH.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynRltnOpen("SCHUELER.DAT", "", 0, 0xFFFF), 3);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    TableHdl h = RynTableCreate(1);
    TableHdl p = RynTableCreate(2);
    static const char* const subjects[] = {"Latein", "Sport", "Chemie"};
    for (int i = 0; i < 3; ++i) {
        RynTableAppend(h);
        RynTableSetStr(h, "NAME", subjects[i]);
        CHECK_EQ(RynTableAppendConfirm(h), 0);
        RynTableAppend(p);
        RynTableSetStr(p, "NAME", names_of_pupils[i]);
        CHECK_EQ(RynTableAppendConfirm(p), 0);
    }
    /* Anna learns Latin and chemistry, Ben sports. */
    TableHdl e = RynTableCreate(3);
    CHECK_EQ(RynTableChangeRelEntry(e, 1, 0, 1), 0);
    CHECK_EQ(RynTableChangeRelEntry(e, 2, 0, 2), 0);
    CHECK_EQ(RynTableChangeRelEntry(e, 1, 0, 3), 0);
    /* Formulas on a pupil (p) or subject (h) record: rec 0 leaves it where it stands. */
    static const struct {
        int on_subject;
        int32_t rec;
        const char* formula;
        const char* result;
    } steps[] = {
        {0, 0, "RELINDEX(3, 1)", "0"},
        {0, 0, "RELINDEX(3, 2)", "0"},
        {0, 0, "RELINDEX(3, 3)", "58"},
        {0, 1, "MARKREL(2, 3)", "2"},
        {0, 0, "NMARKS(1)", "2"},
        {0, 0, "ISMARK(1, 1) + ISMARK(1, 3) * 10 + ISMARK(1, 2) * 100", "11"},
        {0, 2, "MARKREL(2, 3)", "1"},
        {0, 0, "NMARKS(1)", "3"},
        /* Mode 1 keeps the marks of the records linked to the current one. */
        {0, 0, "MARKREL(2, 3, 1)", "1"},
        {0, 0, "NMARKS(1) + ISMARK(1, 2) * 10", "11"},
        /* The other way round: the pupils of a subject. */
        {1, 3, "MARKREL(1, 3)", "1"},
        {1, 0, "ISMARK(2, 1)", "1"},
        /* A relation that is no relation index. */
        {0, 0, "MARKREL(2, 1)", "(-58)"},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        TableHdl on = steps[i].on_subject ? h : p;
        if (steps[i].rec != 0) CHECK_EQ(RynTableSetRecNo(on, steps[i].rec), steps[i].rec);
        CHECK_STR(solve(on, steps[i].formula), steps[i].result);
    }
    RynTableDelete(p);
    RynTableDelete(e);
    RynTableDelete(h);
}

int main(void) {
    harness_enter();
    /* The names are in record order and the expected numbers above depend on it. The hex escape
       ends at the l, which is no hex digit, so it yields the single byte FC. */
    const char* names[] = {"Meier", "Schulz", "Schulz", "Meier", "Meier", "M\xfcller"};
    uint8_t r = harness_names_table("LEUTE.DAT", names, 6);
    CHECK_EQ(r, 1);
    search(r);
    marks(r);
    linked(r);
    relation_field();
    relation_index();
    return harness_leave();
}
