/* Relations end to end: creation through a field procedure, texts in the ANSI code page
 * stored as OEM, reading back after reopening, field descriptions fed back to the
 * creation, the relation functions, refused field descriptions, and the conversions. */
#include "c_harness.h"

#include <sys/stat.h>

/* Row order is part of the test: end_to_end checks descriptions by position and reads field "2" as
   NAME. NR refers to NAME, PREIS carries a lower and an upper bound on two lines, and SUMME
   carries an expression over two other fields. */
static const HarnessField article_fields[] = {
    {"NR", 9, 0, "NAME", NULL, 0},
    {"NAME", 1, 30, NULL, NULL, 0},
    {"ANZAHL", 2, 0, NULL, NULL, 0},
    {"PREIS", 3, 2, NULL, "0\r\n1000", 2},
    {"DATUM", 6, 0, NULL, NULL, 0},
    {"NOTIZ", 7, 0, NULL, NULL, 0},
    {"BILD", 11, 0, NULL, NULL, 0},
    {"ART", 8, 0, "Neu,Alt,Defekt", NULL, 0},
    {"KUNDE", 10, 0, "KUNDEN", NULL, 0},
    {"SUMME", 3, 2, NULL, "ANZAHL * PREIS", 1},
};
/* Must equal the number of rows in article_fields: it is passed as the field count, sizes the
   array of copies and bounds the loops. */
#define ARTICLE_FIELDS 10

/* Filled by end_to_end from the open table and handed back through copy_proc, which gets no user
   pointer and so needs it at file scope. */
static FieldSpec copied[ARTICLE_FIELDS];

/* Field numbers count from 1, hence n - 1. A number outside the array leaves the description as it
   came. */
static void copy_proc(uint16_t n, FieldSpec* def, void* user) {
    (void)user;
    if (n >= 1 && n <= ARTICLE_FIELDS) *def = copied[n - 1];
}

/* Compares raw bytes, since a table file is binary and a string search would stop at its first
   zero. Only the first 65536 bytes are looked at; a file that cannot be opened counts as not
   containing the bytes. */
static int file_contains(const char* name, const char* bytes, size_t n) {
    FILE* f = fopen(name, "rb");
    if (f == NULL) return 0;
    static char data[65536];
    size_t size = fread(data, 1, sizeof data, f);
    fclose(f);
    /* The sum on the left keeps the comparison inside the bytes read. Written as size - n it would
       wrap around for a file shorter than the pattern. */
    for (size_t i = 0; i + n <= size; ++i) {
        if (memcmp(data + i, bytes, n) == 0) return 1;
    }
    return 0;
}

static void end_to_end(void) {
    CHECK_EQ(harness_create("ARTIKEL.DAT", article_fields, ARTICLE_FIELDS), 0);
    int16_t r = RynRltnOpen("ARTIKEL.DAT", "", 0, 0xFFFF);
    CHECK_EQ(r, 1);
    TableHdl t = RynTableCreate((uint8_t)r);
    CHECK(t > 0);
    CHECK_EQ(RynTableAppend(t), 0);
    CHECK_EQ(RynTableSetStr(t, "NAME", "M\xfcller & S\xf6hne"), 0);
    CHECK_EQ(RynTableSetStr(t, "ANZAHL", "3"), 0);
    CHECK_EQ(RynTableSetStr(t, "PREIS", "12,5"), 0);
    /* A refused value must leave the earlier one in place: PREIS is read back below as 12.50, and
       DATUM likewise keeps 24.12.2003 after the impossible 31 April. */
    CHECK_EQ(RynTableSetStr(t, "PREIS", "2000"), -7); /* outside the range */
    CHECK_EQ(RynTableSetStr(t, "DATUM", "24.12.2003"), 0);
    CHECK_EQ(RynTableSetStr(t, "DATUM", "31.04.2003"), -7);
    CHECK_EQ(RynTableSetStr(t, "ART", "Alt"), 0);
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    /* The table handle goes before its relation is closed; after that no relation may be left
       open, so that the reopening really reads from disk. */
    CHECK_EQ(RynTableDelete(t), 0);
    CHECK_EQ(RynRltnClose((uint8_t)r), 0);
    CHECK_EQ(RynGetNumRelations(), 0);

    /* The name was set with the ANSI bytes FC and F6 for its umlauts; on disk they must be the OEM
       bytes 81 and 94. The text is 14 bytes long in either code page. */
    CHECK(file_contains("ARTIKEL.DAT", "M\x81ller & S\x94hne", 14));
    r = RynRltnOpen("ARTIKEL.DAT", "", 0, 0xFFFF);
    CHECK_EQ(r, 1);
    t = RynTableCreate((uint8_t)r);
    CHECK_EQ(RynTableFirst(t), 1);
    char text[300];
    /* NR was never set, so its 1 comes from the engine. PREIS was entered with a comma and comes
       back with a point and two decimals. SUMME is computed as 3 * 12.50 = 37.50. The last row
       names its field by number. */
    static const struct {
        const char* field;
        const char* value;
    } expected[] = {
        {"NR", "1"},          {"NAME", "M\xfcller & S\xf6hne"}, {"ANZAHL", "3"},
        {"PREIS", "12.50"},   {"DATUM", "24.12.2003"},          {"ART", "Alt"},
        {"SUMME", "37.50"},   {"2", "M\xfcller & S\xf6hne"},
    };
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        CHECK_EQ(RynTableGetStr(t, expected[i].field, text, sizeof text - 1), 0);
        for (char* p = text; *p == ' '; ++p) memmove(text, text + 1, strlen(text));
        CHECK_STR(text, expected[i].value);
    }
    /* An unknown field gives the same -7 as a refused value. */
    CHECK_EQ(RynTableGetStr(t, "GIBTESNICHT", text, 10), -7);
    CHECK_EQ(RynTableGetAutoNo(t), 1);
    /* The record is found by its name without regard to case: the text given starts both words in
       lower case. */
    CHECK_EQ(RynRltnGetAutoNo((uint8_t)r, "m\xfcller & s\xf6hne"), 1);
    CHECK_EQ(RynTableGetIdInfo(t, text, sizeof text - 1), 0);
    CHECK_STR(text, "M\xfcller & S\xf6hne");

    /* Field descriptions fed back to the creation give the same structure. */
    int16_t count = RynTableGetNumFields(t);
    CHECK_EQ(count, ARTICLE_FIELDS);
    memset(copied, 0, sizeof copied);
    /* The second bound keeps the writes inside the array even if the table reports more fields
       than expected. */
    for (int16_t n = 1; n <= count && n <= ARTICLE_FIELDS; ++n) {
        CHECK_EQ(RynTableGetFieldSpec(t, n, &copied[n - 1]), 0);
        CHECK_EQ(copied[n - 1].Index, n);
    }
    /* The reference comes back as a field number rather than the name given at creation: NAME is
       field 2. */
    CHECK_STR(copied[0].TypeText, "$2");
    /* The bounds come back written with the field's two decimals, so "0" has become "0.00". The
       creation below has to accept this form too. */
    CHECK_STR(copied[3].Formula, "0.00\r\n1000.00");
    CHECK_STR(copied[7].TypeText, "Neu,Alt,Defekt");
    CHECK_STR(copied[8].TypeText, "KUNDEN");
    CHECK_STR(copied[9].Formula, "ANZAHL * PREIS");
    CHECK_EQ(RynRltnCreate("KOPIE.DAT", "", 0, ARTICLE_FIELDS, copy_proc, NULL, 0), 0);
    int16_t k = RynRltnOpen("KOPIE.DAT", "", 0, 0xFFFF);
    /* ARTIKEL.DAT is still open as 1, so the copy gets the next number. */
    CHECK_EQ(k, 2);
    TableHdl kt = RynTableCreate((uint8_t)k);
    for (int16_t n = 1; n <= ARTICLE_FIELDS; ++n) {
        FieldSpec spec;
        memset(&spec, 0, sizeof spec);
        CHECK_EQ(RynTableGetFieldSpec(kt, n, &spec), 0);
        CHECK_STR(spec.Name, copied[n - 1].Name);
        CHECK_EQ(spec.Type, copied[n - 1].Type);
        CHECK_EQ(spec.Attributes, copied[n - 1].Attributes);
        CHECK_EQ(spec.Size.Length, copied[n - 1].Size.Length);
        CHECK_STR(spec.TypeText, copied[n - 1].TypeText);
    }
    RynTableDelete(kt);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* An empty copy of a relation's structure, from a closed and from an open source. */
static void copy_structure(void) {
    /* The source is named in lower case although it was created in upper case. The copy must leave
       neither relation open, which the count of 0 shows. */
    CHECK_EQ(RynCopyStructure("artikel.dat", "LEER.DAT", "", 0), 0);
    CHECK_EQ(RynGetNumRelations(), 0);
    int16_t a = RynRltnOpen("ARTIKEL.DAT", "", 0, 0xFFFF);
    CHECK_EQ(RynCopyStructure("ARTIKEL.DAT", "LEER2.DAT", "", 0), 0);
    /* Still 1: the source that was open stays open, and the new copy is not added to the open
       relations. */
    CHECK_EQ(RynGetNumRelations(), 1);
    int16_t e = RynRltnOpen("LEER.DAT", "", 0, 0xFFFF);
    int16_t e2 = RynRltnOpen("LEER2.DAT", "", 0, 0xFFFF);
    CHECK_EQ(e, 2);
    CHECK_EQ(e2, 3);
    CHECK_EQ(RynRltnRecordCount((uint8_t)e), 0);
    CHECK_EQ(RynRltnIsAdlRltn((uint8_t)e), 1);
    TableHdl ta = RynTableCreate((uint8_t)a), te = RynTableCreate((uint8_t)e2);
    CHECK_EQ(RynTableGetNumFields(te), ARTICLE_FIELDS);
    for (int16_t n = 1; n <= ARTICLE_FIELDS; ++n) {
        FieldSpec x, y;
        /* Both are cleared first because memcmp below compares every byte, including padding and
           any byte the call does not write. */
        memset(&x, 0, sizeof x);
        memset(&y, 0, sizeof y);
        RynTableGetFieldSpec(ta, n, &x);
        RynTableGetFieldSpec(te, n, &y);
        CHECK(memcmp(&x, &y, sizeof x) == 0);
    }
    CHECK_EQ(RynTableAppend(te), 0);
    CHECK_EQ(RynTableSetStr(te, "NAME", "Neu"), 0);
    CHECK_EQ(RynTableAppendConfirm(te), 0);
    /* The copy numbers its own records from 1, although the source has already given that number
       to its record. */
    CHECK_EQ(RynTableGetAutoNo(te), 1);
    RynTableDelete(ta);
    RynTableDelete(te);
    RynRltnCloseAll();
    CHECK_EQ(RynCopyStructure("FEHLT.DAT", "LEER3.DAT", "", 0), -1);
}

static void relation_functions(void) {
    const char* names[] = {"Meier", "Schulz", "Meier"};
    uint8_t r = harness_names_table("Leute.dat", names, 3);
    CHECK_EQ(r, 1);
    char text[300];
    /* The last argument chooses the name with its extension (1) or without (0). The name comes
       back in upper case though the file was made as Leute.dat. */
    CHECK_EQ(RynRltnGetName(r, text, 100, 1), 0);
    CHECK_STR(text, "LEUTE.DAT");
    CHECK_EQ(RynRltnGetName(r, text, 100, 0), 0);
    CHECK_STR(text, "LEUTE");
    /* The length counts characters without the terminating zero: 3 gives three letters, and a
       longer name is cut without an error. */
    CHECK_EQ(RynRltnGetName(r, text, 3, 0), 0);
    CHECK_STR(text, "LEU");
    CHECK_EQ(RynRltnGetDir(r, text, 255), 0);
    CHECK(text[0] == '/' && text[strlen(text) - 1] == '/');
    CHECK_EQ(RynRltnRecordCount(r), 3);
    CHECK_EQ(RynRltnIsAdlRltn(r), 1);
    CHECK_EQ(RynGetRltnHdl("leute"), r);
    CHECK_EQ(RynGetRltnHdl("leute.dat"), r);
    CHECK_EQ(RynGetRltnHdl("andere"), 0);
    CHECK_EQ(RynRltnGetIndexNames(r, text, 255), 0);
    CHECK_STR(text, "LEUTE.INR,LEUTE.ID");
    CHECK_EQ(RynRltnGetIndexDesc(r, "LEUTE.ID", text, 255, 0), 0);
    CHECK_STR(text, "NAME");
    CHECK_EQ(RynRltnGetIndexDesc(r, "LEUTE.XX", text, 255, 0), -16);
    CHECK_EQ(RynRltnGetParentRltn(r, text, 255), 0);
    CHECK_STR(text, "");
    CHECK_EQ(RynRltnGetAutoNo(r, "Meier"), 0); /* two records match */
    CHECK_EQ(RynRltnGetAutoNo(r, "Schulz"), 2);
    /* No match gives 0 just as two matches do, so 0 alone does not tell a missing name from an
       ambiguous one. */
    CHECK_EQ(RynRltnGetAutoNo(r, "Niemand"), 0);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    /* The written zero and the literal's own put two zeros at the end of the text. This link names
       a relation that is not open, the next one has no second side; both are refused with -17. */
    CHECK_EQ(RynBuildRelations("$LEUTE[NAME]=$FEHLT[NAME]\0"), -17);
    CHECK_EQ(RynBuildRelations("LEUTE[NAME]\0"), -17);
    CHECK_EQ(RynUnBuildRelations(), 0);
    static const HarnessField other[] = {{"X", 2, 0, NULL, NULL, 0}};
    CHECK_EQ(harness_create("ALLEIN.DAT", other, 1), 0);
    int16_t alone = RynRltnOpen("ALLEIN.DAT", "", 0, 0xFFFF);
    CHECK_EQ(alone, 2);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    /* The result is a positive 32, unlike the negative codes of the other refusals here. */
    CHECK_EQ(RynRltnGetParentRltn((uint8_t)alone, text, 100), 32); /* no master */
    CHECK_EQ(RynRltnGetLinkIndex((uint8_t)alone), 0);
    CHECK_EQ(RynRltnClose((uint8_t)alone), 0);
    CHECK_EQ(RynRltnOpen("FEHLT.DAT", "", 0, 0xFFFF), -1);
    CHECK_EQ(RynGetNumRelations(), 1);
    CHECK_EQ(RynRltnClose(r), 0);
    /* A second close of the same number is refused with -17 rather than passed over. */
    CHECK_EQ(RynRltnClose(r), -17);
}

/* Field n of a record of S fields of 250 characters (251 bytes each). */
static void wide_field(uint16_t n, FieldSpec* def, void* user) {
    (void)user;
    /* Fills in just the name, type and length, and leaves the rest of the description as it was
       handed over. */
    snprintf(def->Name, sizeof def->Name, "F%u", (unsigned)n);
    def->Type = 1;
    def->Size.Length = 250;
}

/* Field descriptions that are refused, each with the engine error it sets. */
static void refused_fields(void) {
    /* This kind of range needs two bounds, and here there is one; the next case has two, but they
       are texts on a numeric field. */
    static const HarnessField one_number_range[] = {{"A", 3, 2, NULL, "5", 2}};
    static const HarnessField text_range[] = {{"A", 3, 2, NULL, "\"a\" \"b\"", 2}};
    static const HarnessField bad_type[] = {{"A", 14, 0, NULL, NULL, 0}};
    static const HarnessField no_choices[] = {{"A", 8, 0, "", NULL, 0}};
    /* The reference names a field that the relation does not have. It is the one case whose
       creation returns -18 instead of -14. */
    static const HarnessField bad_id[] = {{"NR", 9, 0, "GIBTESNICHT", NULL, 0},
                                          {"NAME", 1, 20, NULL, NULL, 0}};
    static const HarnessField ten_links[] = {
        {"L1", 10, 0, "X", NULL, 0}, {"L2", 10, 0, "X", NULL, 0}, {"L3", 10, 0, "X", NULL, 0},
        {"L4", 10, 0, "X", NULL, 0}, {"L5", 10, 0, "X", NULL, 0}, {"L6", 10, 0, "X", NULL, 0},
        {"L7", 10, 0, "X", NULL, 0}, {"L8", 10, 0, "X", NULL, 0}, {"L9", 10, 0, "X", NULL, 0},
        {"L10", 10, 0, "X", NULL, 0}};
    /* An error of -14 in the last column is a marker, not a code to compare: for those rows any
       negative error will do, while the others must match exactly. */
    static const struct {
        const HarnessField* fields;
        uint16_t count;
        int16_t result;
        int16_t error;
    } cases[] = {
        {one_number_range, 1, -14, -70}, {text_range, 1, -14, -61}, {bad_type, 1, -14, -14},
        {no_choices, 1, -14, -14},       {bad_id, 2, -18, -14},     {ten_links, 10, -14, -73},
    };
    char text[100];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Reading the last error also clears it, so this call drops whatever an earlier step left
           and the read after the creation tells of that creation alone. */
        RynGetLastError(text, 80);
        CHECK_EQ(harness_create("FALSCH.DAT", cases[i].fields, cases[i].count), cases[i].result);
        int16_t error = RynGetLastError(text, 80);
        if (cases[i].error != -14) {
            CHECK_EQ(error, cases[i].error);
        } else {
            CHECK(error < 0);
        }
    }

    /* A record longer than 10000 bytes (or than 65535, which its header could not tell) is
     * refused before any file is made: no table that no open accepts. */
    static const struct {
        uint16_t fields;
        int16_t result;
    } widths[] = {{39, 0}, {40, -14}, {262, -14}};
    /* At 251 bytes a field, 39 fields take 9789 bytes and pass, 40 take 10040 and are refused. 262
       take 65762, which would shrink to 226 in 16 bits and look like a short record if the limit
       were tested after the cut. */
    for (size_t i = 0; i < sizeof widths / sizeof widths[0]; ++i) {
        CHECK_EQ(RynRltnCreate("BREIT.DAT", "", 0, widths[i].fields, wide_field, NULL, 0),
                 widths[i].result);
        if (widths[i].result != 0) {
            CHECK_EQ(RynGetLastError(text, 80), -117);
            CHECK(!harness_exists("BREIT.DAT"));
            continue;
        }
        const int16_t wide = RynRltnOpen("BREIT.DAT", "", 0, 0xFFFF);
        CHECK(wide > 0);
        CHECK_EQ(RynRltnClose((uint8_t)wide), 0);
        /* The next width uses the same file name and checks that no file exists, so this one has
           to go first. */
        CHECK_EQ(RynDeleteDatFile("BREIT.DAT", "", 0), 0);
    }

    /* A name without its terminating zero is refused; nothing is read past the record. */
    static const HarnessField s1[] = {{"KURZ", 1, 1, NULL, NULL, 0}};
    CHECK_EQ(harness_create("KURZ.DAT", s1, 1), 0);
    int16_t r = RynRltnOpen("KURZ.DAT", "", 0, 0xFFFF);
    TableHdl t = RynTableCreate((uint8_t)r);
    FieldSpec spec;
    /* The pattern makes sure that the type and length checked below were written by the call and
       were not there by chance. */
    memset(&spec, 0x55, sizeof spec);
    CHECK_EQ(RynTableGetFieldSpec(t, 1, &spec), 0);
    CHECK_EQ(spec.Type, 1);
    CHECK_EQ(spec.Size.Length, 1);
    /* Filled again so that the check on Name shows that the refused numbers 2 and 0 leave the
       caller's description untouched. */
    memset(&spec, 0x55, sizeof spec);
    CHECK_EQ(RynTableGetFieldSpec(t, 2, &spec), -7);
    CHECK_EQ(RynTableGetFieldSpec(t, 0, &spec), -7);
    CHECK_EQ((unsigned char)spec.Name[0], 0x55);
    RynTableDelete(t);
    RynRltnCloseAll();
}

/* Thirty relations open at most; a wrong table code is refused. */
static void limits(void) {
    static const HarnessField one[] = {{"A", 2, 0, NULL, NULL, 0}};
    char file[32];
    for (int i = 1; i <= 31; ++i) {
        snprintf(file, sizeof file, "R%02d.DAT", i);
        CHECK_EQ(harness_create(file, one, 1), 0);
        int16_t r = RynRltnOpen(file, "", 0, 0xFFFF);
        /* Numbers are given out in order from 1 to 30. The thirty-first file is created without
           trouble and only its opening fails, with -2. */
        CHECK_EQ(r, i <= 30 ? i : -2);
    }
    CHECK_EQ(RynGetNumRelations(), 30);
    RynRltnCloseAll();
    HarnessFields list = {one, 1};
    /* Created directly because harness_create takes no table code; the field list therefore
       travels through the user pointer. */
    CHECK_EQ(RynRltnCreate("CODE.DAT", "Geheim", 0, 1, harness_field_proc, &list, 0), 0);
    CHECK_EQ(RynRltnOpen("CODE.DAT", "Falsch", 0, 0xFFFF), -12);
    CHECK_EQ(RynGetNumRelations(), 0);
    /* Number 1 again: the attempt with the wrong code has not used up a place. */
    CHECK_EQ(RynRltnOpen("CODE.DAT", "Geheim", 0, 0xFFFF), 1);
    RynRltnCloseAll();
}

/* Fills the whole name with letters and leaves no room for a terminating zero, for the refusal
   checked at the end of conversions. */
static void unterminated_proc(uint16_t n, FieldSpec* def, void* user) {
    (void)n;
    (void)user;
    memset(def->Name, 'A', sizeof def->Name);
    def->Type = 1;
    def->Size.Length = 10;
}

static void conversions(void) {
    /* Starts at a value that is neither 0 nor 1, so that the first check proves the call sets it
       on success. */
    uint16_t error = 9;
    /* A date is packed as year * 512 + month * 32 + day, which keeps dates in order when compared
       as numbers. The two-digit year 99 is read as 1999, giving 1023488 + 64 + 1 = 1023553. */
    CHECK_EQ(DateStrToLongInt("1.2.99", &error), 1999 * 512 + 2 * 32 + 1);
    CHECK_EQ(error, 0);
    /* April has 30 days, 1900 is no leap year (divisible by 100 but not by 400), and there is no
       month 13. 2000 is divisible by 400, so its 29 February is accepted below. */
    static const char* invalid_dates[] = {"31.4.2000", "29.2.1900", "1.13.2000"};
    for (size_t i = 0; i < 3; ++i) {
        CHECK_EQ(DateStrToLongInt(invalid_dates[i], &error), 0);
        CHECK_EQ(error, 1);
    }
    CHECK_EQ(DateStrToLongInt("29.2.2000", &error), 2000 * 512 + 2 * 32 + 29);
    /* An empty text gives 0 without an error, an invalid one gives 0 with error 1; a caller has to
       look at the error to tell them apart. */
    CHECK_EQ(DateStrToLongInt("", &error), 0);
    CHECK_EQ(error, 0);
    CHECK_EQ(DateStrToLongInt(NULL, &error), 0);
    /* Characters after a complete date are ignored. */
    CHECK_EQ(DateStrToLongInt("01.02.2003xyz", &error), 2003 * 512 + 2 * 32 + 1);
    CHECK_EQ(error, 0);
    /* Times are minutes since midnight. 24:00 is the last one accepted, as 24 * 60 = 1440, and
       seconds are dropped: 12:30:45 gives 12 * 60 + 30 = 750. */
    CHECK_EQ(TimeStrToLongInt("24:00", &error), 1440);
    CHECK_EQ(TimeStrToLongInt("24:01", &error), 0);
    CHECK_EQ(error, 1);
    CHECK_EQ(TimeStrToLongInt("12:30:45", &error), 750);
    char text[32];
    /* Without a zero anywhere in the buffer, the empty string below can only come from the call. */
    memset(text, 'x', sizeof text);
    /* A length of 9 yields an empty text although 12:30 needs only five characters; 10 is enough. */
    LongIntToTimeStr(750, text, 9);
    CHECK_STR(text, "");
    LongIntToTimeStr(750, text, 10);
    CHECK_STR(text, "12:30");
    /* The counterpart of the empty date above: 0 turns back into an empty text, not into a date. */
    LongIntToDateStr(0, text, 20);
    CHECK_STR(text, "");
    LongIntToDateStr(2003 * 512 + 2 * 32 + 1, text, 20);
    CHECK_STR(text, "01.02.2003");
    RealToStr(1234.5, 2, text, 20);
    /* RealToStr writes a decimal comma, whereas RynTableGetStr returned a point for PREIS. */
    CHECK_STR(text, "1234,50");
    RynGetDate(text, 20);
    CHECK_EQ(strlen(text), 10);
    RynGetTime(text, 20);
    CHECK_EQ(strlen(text), 5);
    CHECK_EQ(RynGetVersion(), 2003);

    RynGetLastError(text, 20);
    CHECK_EQ(RynRltnOpen("FEHLT.DAT", "", 0, 0xFFFF), -1);
    CHECK(RynGetLastError(text, 20) < 0);
    CHECK(strlen(text) <= 20);
    /* The read two lines up has cleared the error, so the second one finds 0 and an empty text. */
    CHECK_EQ(RynGetLastError(text, 20), 0);
    CHECK_STR(text, "");

    /* An array, not a pointer to a literal, because the text is changed in place. Its 12
       characters are cut to 10, and scrambling a second time restores those ten. */
    char password[] = "Geheimwort12";
    RynScrambleString(password);
    CHECK_EQ(strlen(password), 10);
    RynScrambleString(password);
    CHECK_STR(password, "Geheimwort");
    RynScrambleString(NULL);

    CHECK_EQ(RynRltnCreate("OHNE.DAT", "", 0, 1, unterminated_proc, NULL, 0), -14);
    CHECK_EQ(RynRltnCreate("OHNE.DAT", "", 0, 1, NULL, NULL, 0), -14);
    CHECK_EQ(RynRltnCreate(NULL, "", 0, 1, harness_field_proc, NULL, 0), -14);
}

/* A memo or blob file that cannot be made (a directory in its way, a name too long for it)
 * fails the creation with -14 and names the file; a link table that exists already fails it
 * with 72, and the relation's own files stay in place.  A failed creation leaves what it
 * wrote; once the way is clear, the same definitions make relations that open. */
static void files_that_cannot_be_made(void) {
    static const HarnessField with_memo[] = {{"NR", 9, 0, "NAME", NULL, 0},
                                             {"NAME", 1, 20, NULL, NULL, 0},
                                             {"NOTIZ", 7, 0, NULL, NULL, 0}};
    static const HarnessField with_blob[] = {{"NAME", 1, 20, NULL, NULL, 0},
                                             {"BILD", 11, 0, NULL, NULL, 0}};
    static const HarnessField with_link[] = {{"NAME", 1, 20, NULL, NULL, 0},
                                             {"VERWEIS", 12, 0, "ANDERE", NULL, 0}};
    char text[300];
    /* A directory under the name of the memo or blob file keeps that file from being created,
       whatever rights the test runs with. */
    CHECK_EQ(mkdir("MEMOS.MMO", 0700), 0);
    CHECK_EQ(mkdir("BLOBS.BLB", 0700), 0);
    CHECK_EQ(harness_create("MEMOS.DAT", with_memo, 3), -14);
    CHECK_EQ(RynGetLastError(text, sizeof text), -3);
    CHECK(strstr(text, "MEMOS.MMO") != NULL);
    CHECK_EQ(harness_create("BLOBS.DAT", with_blob, 2), -14);
    CHECK_EQ(RynGetLastError(text, sizeof text), -3);
    CHECK(strstr(text, "BLOBS.BLB") != NULL);
    /* The failed creations must not leave a table that opens as if it were complete. */
    CHECK_EQ(RynRltnOpen("MEMOS.DAT", "", 0, 0xFFFF), -1);
    CHECK_EQ(RynRltnOpen("BLOBS.DAT", "", 0, 0xFFFF), -1);
    CHECK_EQ(RynGetNumRelations(), 0);

    /* The link table is named after the field, VERWEIS, not after the relation. Its foreign
       content lets the test see whether the creation touched it. */
    harness_write_file("VERWEIS.REL", "fremd", 5);
    CHECK_EQ(harness_create("LINKS.DAT", with_link, 2), -14);
    CHECK_EQ(RynGetLastError(text, sizeof text), -72);
    CHECK(strstr(text, "VERWEIS.REL") != NULL);
    CHECK(harness_exists("LINKS.DAT"));
    FILE* f = fopen("VERWEIS.REL", "rb");
    /* Up to 300 bytes are asked for and exactly 5 must come, so the existing file has neither
       grown nor been replaced. */
    CHECK(f != NULL && fread(text, 1, sizeof text, f) == 5 && memcmp(text, "fremd", 5) == 0);
    if (f != NULL) fclose(f);

    /* 252 characters: the table file's name fits, the memo file's does not. */
    char name[260];
    /* With .MMO added the name has 256 characters, one more than the 255 that common file systems
       allow for a name. */
    memset(name, 'L', 252);
    name[252] = 0;
    CHECK_EQ(harness_create(name, with_memo, 3), -14);
    CHECK_EQ(RynRltnOpen(name, "", 0, 0xFFFF), -1);
    /* Only the directory is removed. What the failed attempt wrote is still there, and the second
       creation has to cope with it. */
    rmdir("MEMOS.MMO");
    CHECK_EQ(harness_create("MEMOS.DAT", with_memo, 3), 0);
    CHECK_EQ(RynRltnOpen("MEMOS.DAT", "", 0, 0xFFFF), 1);
    RynRltnCloseAll();
}

/* A file name longer than the 255 characters a name holds is refused, not cut: cut short it
 * names another file set (here one made under the cut name), which no export may create,
 * open, rename or delete in its place. */
static void names_too_long(void) {
    /* Five directory names of 58 characters with four slashes make 294, and the file name brings
       the path to 305. The directories are made one by one, since mkdir creates only the last part
       of a path. */
    char path[400] = "";
    for (int level = 0; level < 5; ++level) {
        if (level > 0) strcat(path, "/");
        strcat(path, "EIN_VERZEICHNIS_MIT_EINEM_NAMEN_DER_KEIN_ENDE_NEHMEN_WILL_");
        CHECK_EQ(mkdir(path, 0755), 0);
    }
    strcat(path, "/KUNDEN.DAT");
    char cut[256];
    /* The first 255 characters end inside the fifth directory name, after EIN_VERZEICHNIS_MIT.
       That is a valid file name in the fourth directory, so a relation can really be made there
       for a shortened path to hit. */
    memcpy(cut, path, 255);
    cut[255] = 0;
    static const HarnessField one[] = {{"NAME", 1, 20, NULL, NULL, 0}};
    CHECK_EQ(harness_create(cut, one, 1), 0);
    CHECK_EQ(harness_create(path, one, 1), -14);
    CHECK(!harness_exists(path));
    CHECK_EQ(RynRltnOpen(path, "", 0, 0xFFFF), -1);
    CHECK_EQ(RynGetNumRelations(), 0);
    CHECK_EQ(RynCopyStructure(cut, path, "", 0), -1);
    CHECK_EQ(RynRenameDatFile(path, "NEU.DAT", "", 0), -1);
    CHECK_EQ(RynDeleteDatFile(path, "", 0), -20);
    /* Had any call above cut the path, this relation would have been overwritten, renamed to
       NEU.DAT or deleted. */
    CHECK(harness_exists(cut));
    CHECK(!harness_exists("NEU.DAT"));
    CHECK_EQ(RynDeleteDatFile(cut, "", 0), 0);
}

int main(void) {
    harness_enter();
    /* Must run before copy_structure, which copies the ARTIKEL.DAT left here. Each test also has
       to close all its relations, since the next one expects numbers to start at 1 again, and none
       may create FEHLT.DAT, which several use as a missing file. */
    end_to_end();
    copy_structure();
    relation_functions();
    refused_fields();
    limits();
    conversions();
    files_that_cannot_be_made();
    names_too_long();
    return harness_leave();
}
