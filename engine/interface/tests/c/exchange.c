/* Restructuring and record exchange through the library: records and indexes kept, values
 * converted between field types, refused restructures leaving the relation as it was. */
#include "c_harness.h"

/* A field description for a restructure: the old data field it takes its values from. */
typedef struct NewField {
    HarnessField field;
    uint16_t source;
} NewField;

typedef struct NewFields {
    const NewField* fields;
    uint16_t count;
} NewFields;

static void new_field_proc(uint16_t n, FieldSpec* def, void* user) {
    const NewFields* list = (const NewFields*)user;
    if (n < 1 || n > list->count) return;
    HarnessField one = list->fields[n - 1].field;
    HarnessFields single = {&one, 1};
    harness_field_proc(1, def, &single);
    def->Index = list->fields[n - 1].source;
}

static int16_t restructure(uint8_t r, const NewField* fields, uint16_t count) {
    NewFields list = {fields, count};
    return RynRltnRestructure(r, "", 0, count, new_field_proc, &list, NULL);
}

static const char* field_text(TableHdl t, const char* field) {
    static char text[300];
    text[0] = '\0';
    RynTableGetStr(t, field, text, sizeof text - 1);
    char* p = text;
    while (*p == ' ') ++p;
    return p;
}

static int exists(const char* name) {
    return access(name, F_OK) == 0;
}

static void restructure_keeps_records_and_indexes(void) {
    static const char* const names[] = {"Berta", "Anton", "Carla"};
    uint8_t r = harness_names_table("LEUTE.DAT", names, 3);
    CHECK(r > 0);
    CHECK_EQ(RynRltnCreateIndex(r, "BETRAGIX", "BETRAG", 0, NULL), 0);
    CHECK_EQ(RynRltnCreateIndex(r, "NAMEIX", "NAME:10", 0, NULL), 0);

    /* Name longer, the number carried as text, a new empty field. */
    static const NewField first[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 40, NULL, NULL, 0}, 2},
        {{"BETRAGTEXT", 1, 12, NULL, NULL, 0}, 3},
        {{"NEU", 1, 10, NULL, NULL, 0}, 0},
    };
    CHECK_EQ(restructure(r, first, 4), 0);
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
    CHECK_STR(field_text(t, "NR"), "2");
    /* The auto numbers go on where they stood. */
    CHECK_EQ(harness_append(t, "Dora", NULL), 0);
    CHECK_EQ(RynTableGetAutoNo(t), 4);
    RynTableDelete(t);
    CHECK(!exists("~EUTE.DAT"));
    CHECK(!exists("$EUTE.DAT"));

    /* A field the index is built on goes: the index goes with it; the others follow their
     * renumbered fields. */
    static const NewField second[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NEU", 1, 10, NULL, NULL, 0}, 4},
        {{"NAME", 1, 40, NULL, NULL, 0}, 2},
    };
    CHECK_EQ(restructure(r, second, 3), 0);
    CHECK_EQ(RynRltnGetIndexNames(r, list, sizeof list - 1), 0);
    CHECK(strstr(list, "BETRAGIX") == NULL);
    CHECK(strstr(list, "NAMEIX.IND") != NULL);
    CHECK(!exists("BETRAGIX.IND"));
    CHECK_EQ(RynRltnGetIndexDesc(r, "NAMEIX.IND", list, sizeof list - 1, 0), 0);
    CHECK_STR(list, "NAME");
    t = RynTableCreate(r);
    CHECK_EQ(RynTableRecordCount(t), 4);
    CHECK_EQ(RynTableSetAccess(t, "NAMEIX.IND", 0), 0);
    CHECK(RynTableLast(t) >= 0);
    CHECK_STR(field_text(t, "NAME"), "Dora");
    RynTableDelete(t);
    RynRltnCloseAll();
}

static void refused_restructures(void) {
    static const char* const names[] = {"Anton"};
    uint8_t r = harness_names_table("REST.DAT", names, 1);
    static const NewField same[] = {
        {{"NR", 9, 0, "NAME", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
    };
    char text[100];
    CHECK_EQ(restructure(0, same, 2), -21);
    CHECK_EQ(restructure(9, same, 2), -21);
    /* A bad ID description, and a field that cannot be created. */
    static const NewField badId[] = {
        {{"NR", 9, 0, "GIBTESNICHT", NULL, 0}, 1},
        {{"NAME", 1, 30, NULL, NULL, 0}, 2},
    };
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
    CHECK_EQ(restructure(r, badValues, 2), -21);
    CHECK(!exists("~EST.DAT"));
    /* Every refusal left the relation whole and usable. */
    TableHdl t = RynTableCreate(r);
    CHECK_EQ(RynTableRecordCount(t), 1);
    CHECK_EQ(RynTableFirst(t), 1);
    CHECK_STR(field_text(t, "NAME"), "Anton");
    CHECK_EQ(harness_append(t, "Berta", "5"), 0);
    RynTableDelete(t);
    RynRltnCloseAll();

    /* Without the index right. */
    r = (uint8_t)RynRltnOpen("REST.DAT", "", 0, 3);
    CHECK_EQ(restructure(r, same, 2), -21);
    CHECK_EQ(RynGetLastError(text, 80), -66);
    RynRltnCloseAll();
}

int main(void) {
    harness_enter();
    restructure_keeps_records_and_indexes();
    refused_restructures();
    return harness_leave();
}
