/* A full-text index through the host interface: built from a text field into a word
 * relation and the link table of a full-text field, then queried with single words,
 * patterns, AND, OR and NOT, also by another process; the configuration errors come
 * before any work. */
#include "c_harness.h"

#include <sys/wait.h>

/* The word first, then the number of records that hold it; the auto number numbers it. */
static const HarnessField word_fields[] = {
    {"WORT", 1, 30, NULL, NULL, 0},
    {"ANZAHL", 2, 0, NULL, NULL, 0},
    {"NR", 9, 0, "WORT", NULL, 0},
};

static const HarnessField text_fields[] = {
    {"NR", 9, 0, "TITEL", NULL, 0},
    {"TITEL", 1, 100, NULL, NULL, 0},
    {"VOLLTEXT", 12, 0, "WORTE", NULL, 0},
};

static const char* const texts[] = {
    "Ein Haus am See",         /* 1 */
    "Haus und Garten, Haus!",  /* 2: Haus once */
    "Der Garten x y",          /* 3: x and y are too short */
    "Hausboot2000 am See",     /* 4: the digits end the word */
    "See und Wald",            /* 5 */
};

static uint8_t words_rltn, texts_rltn;

static int32_t mark(TableHdl t, const char* text) {
    FullTextQuery q = {"WORTE.DAT", "VOLLTEXT.REL\0", text, "", "", 0};
    return RynTableMarkFullText(t, &q);
}

static void prepare(FullTextParams* p) {
    memset(p, 0, sizeof *p);
    p->WordRelation = "WORTE.DAT";
    p->FullTextField = "VOLLTEXT";
    p->Fields = "TITEL\0";
    p->ExtraChars = "";
    p->StopWordFile = "";
    p->WeightField = "";
    p->Options[1] = 1; /* new words are added */
}

static void build(uint32_t limit, FullTextParams* p) {
    prepare(p);
    p->Limit = limit;
    CHECK_EQ(RynRltnCreateFullTextIndex(texts_rltn, p, NULL), 0);
}

static int word_exists(TableHdl w, const char* word) {
    char text[64];
    for (int32_t r = RynTableFirst(w); r >= 0; r = RynTableMoveBy(w, 1)) {
        RynTableGetStr(w, "WORT", text, 60);
        if (strcmp(text, word) == 0) return 1;
    }
    return 0;
}

int main(void) {
    harness_enter();
    CHECK_EQ(harness_create("WORTE.DAT", word_fields, 3), 0);
    CHECK_EQ(harness_create("TEXTE.DAT", text_fields, 3), 0);
    words_rltn = (uint8_t)RynRltnOpen("WORTE.DAT", "", 0, 0xFFFF);
    CHECK_EQ(words_rltn, 1);
    CHECK_EQ(RynRltnOpen("TEXTE.DAT", "", 0, 0xFFFF), 3);
    texts_rltn = RynGetRltnHdl("TEXTE");
    CHECK_EQ(RynBuildRelations("\0"), 0);
    TableHdl t = RynTableCreate(texts_rltn);
    for (int i = 0; i < 5; ++i) {
        CHECK_EQ(RynTableAppend(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", texts[i]), 0);
        CHECK_EQ(RynTableAppendConfirm(t), 0);
    }

    FullTextParams p;
    build(0, &p);
    /* Occurrences: Ein Haus am See / Haus und Garten / Der Garten / Hausboot am See /
     * See und Wald. */
    CHECK_EQ(p.Result, 15);
    CHECK_EQ(p.RecordCount, 5);
    CHECK_EQ(p.WordCount, 9);
    CHECK_EQ(RynRltnRecordCount(RynGetRltnHdl("VOLLTEXT.REL")), 15);
    static const struct {
        const char* query;
        int32_t marks;
    } queries[] = {
        {"Haus", 2},       {"haus", 2},          {"Haus*", 3},      {"H?us", 2},
        {"Haus,See", 1},   {"Haus+Wald", 3},     {"See-Haus", 2},   {"(Haus+Wald),See", 2},
        {"x", 0},          {"Hausboot", 1},      {"Unbekannt", 0},  {"(Haus", -1},
    };
    for (size_t i = 0; i < sizeof queries / sizeof queries[0]; ++i) {
        int32_t n = mark(t, queries[i].query);
        if (n != queries[i].marks) printf("query %s\n", queries[i].query);
        CHECK_EQ(n, queries[i].marks);
    }
    CHECK_EQ(mark(t, "Garten"), 2);
    CHECK_EQ(RynTableIsMarked(t, 2), 1);
    CHECK_EQ(RynTableIsMarked(t, 3), 1);
    CHECK_EQ(RynTableIsMarked(t, 1), 0);
    CHECK_EQ(RynTableGetNumMarks(t), 2u);

    /* A word in more records than the limit loses its occurrences and gets no record. */
    build(2, &p);
    CHECK_EQ(mark(t, "See"), 0);
    CHECK_EQ(mark(t, "Haus"), 2);
    TableHdl w = RynTableCreate(words_rltn);
    CHECK(!word_exists(w, "See"));
    CHECK(word_exists(w, "Wald"));
    CHECK(!word_exists(w, "x"));
    RynTableDelete(w);

    /* How texts split into words: record 1 holds the text, the index is built anew. */
    FILE* f = fopen("liste.txt", "wb");
    fputs("Zeile Eins\r\nZeile Zwei\r\n", f);
    fclose(f);
    f = fopen("stop.txt", "wb");
    fputs("und\r\nam\r\n", f);
    fclose(f);
    static const struct {
        const char* text;
        uint8_t html;
        const char* extra;
        const char* stop;
        const char* present;
        const char* absent;
    } cases[] = {
        {"<b>gr&ouml;&szlig;er</b> Tag", 1, "", "", "gr\xf6\xdf" "er", "ouml"},
        {"<b>gr&ouml;&szlig;er</b> Tag", 0, "", "", "szlig", "gr\xf6\xdf" "er"},
        {"<b>gr&ouml;&szlig;er</b> Tag", 0, "", "", "gr", "b"},
        {"Modell2000 a b", 0, "", "", "Modell", "Modell2000"},
        {"Modell2000 a b", 0, "0123456789", "", "Modell2000", "a"},
        {"#liste.txt", 0, "", "", "Zwei", "liste"},
        {"Haus und Hof", 0, "", "stop.txt", "Hof", "und"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK_EQ(RynTableSetRecNo(t, 1), 1);
        CHECK_EQ(RynTableEdit(t), 0);
        CHECK_EQ(RynTableSetStr(t, "TITEL", cases[i].text), 0);
        const int16_t confirmed = RynTableEditConfirm(t);
        CHECK(confirmed == 0 || confirmed == -38); /* -38: the text stayed as it was */
        prepare(&p);
        p.Options[2] = cases[i].html;
        p.ExtraChars = cases[i].extra;
        p.StopWordFile = cases[i].stop;
        CHECK_EQ(RynRltnCreateFullTextIndex(texts_rltn, &p, NULL), 0);
        w = RynTableCreate(words_rltn);
        if (!word_exists(w, cases[i].present) || word_exists(w, cases[i].absent))
            printf("words of case %d\n", (int)i);
        CHECK(word_exists(w, cases[i].present));
        CHECK(!word_exists(w, cases[i].absent));
        RynTableDelete(w);
    }
    CHECK_EQ(mark(t, "Hof"), 1);
    CHECK_EQ(mark(t, "und"), 0);

    /* Configuration errors. */
    FullTextParams bad = p;
    bad.WordRelation = "FEHLT.DAT";
    CHECK_EQ(RynRltnCreateFullTextIndex(texts_rltn, &bad, NULL), -17);
    bad = p;
    bad.FullTextField = "TITEL";
    CHECK_EQ(RynRltnCreateFullTextIndex(texts_rltn, &bad, NULL), -10);
    bad = p;
    bad.Fields = "FEHLT\0";
    CHECK_EQ(RynRltnCreateFullTextIndex(texts_rltn, &bad, NULL), -7);
    CHECK_EQ(RynRltnCreateFullTextIndex(29, &bad, NULL), -17);
    FullTextQuery q = {"FEHLT.DAT", "VOLLTEXT.REL\0", "Haus", "", "", 0};
    CHECK_EQ(RynTableMarkFullText(t, &q), -17);
    CHECK_EQ(RynTableMarkFullText(44, &q), -101);
    RynTableDelete(t);

    /* Another process opens the files afresh (once this one closed them) and finds the
     * same records. */
    RynRltnCloseAll();
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int ok = RynRltnOpen("WORTE.DAT", "", 0, 0xFFFF) == 1 &&
                 RynRltnOpen("TEXTE.DAT", "", 0, 0xFFFF) == 3 && RynBuildRelations("\0") == 0;
        TableHdl other = RynTableCreate(RynGetRltnHdl("TEXTE"));
        ok = ok && mark(other, "Hof") == 1 && mark(other, "Haus*") == 3 && mark(other, "und") == 0;
        RynRltnCloseAll();
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return harness_leave();
}
