/* Formulas through the host interface: compiling, solving against a table's record,
 * macros calling a procedure of the loaded program, selections, the checks and the
 * function names; random token bytes never crash, and no evaluation leaves a relation
 * open. */
#include "c_harness.h"

static unsigned char tokens[256];

static int16_t solve_text(TableHdl t, const char* formula, uint16_t decimals, char* out) {
    int16_t r = RynTokenize(t, tokens, formula);
    if (r != 0) return (int16_t)(1000 + r);
    return RynSolve(t, out, tokens, 100, decimals);
}

static void solving(TableHdl t, TableHdl other) {
    char out[128];
    static const struct {
        const char* formula;
        uint16_t decimals;
        int16_t result;
        const char* text;
    } cases[] = {
        {"1 + 2", 0, 0, "3"},
        {"2.5", 2, 0, "2,50"},
        {"3.75", 0, 0, "4"},
        {"'a' + 'b'", 0, 0, "ab"},
        {"NAME", 0, 0, "Berta"},
        {"BETRAG * 2", 1, 0, "40,0"},
        {"1;'b'", 0, 0, "b"},
        {"1;2", 0, 0, "1"}, /* ";" and a whole number round the first value */
        {"DAYOFWEEK(2147483647)", 0, 0, "Samstag"},
        {"1 2", 0, -56, NULL},
        {"'a' - 1", 0, -44, NULL},
        {"'a' * 2", 0, -56, NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        strcpy(out, "-");
        CHECK_EQ(solve_text(t, cases[i].formula, cases[i].decimals, out), cases[i].result);
        if (cases[i].text != NULL) CHECK_STR(out, cases[i].text);
        CHECK_EQ(RynGetNumRelations(), 1);
    }
    /* One field: the value of this cursor's record although another cursor on the same
     * relation stands elsewhere. */
    CHECK_EQ(RynTokenize(t, tokens, "NAME"), 0);
    CHECK_EQ(tokens[0], 3);
    CHECK_EQ(RynSolve(other, out, tokens, 100, 0), 0);
    CHECK_STR(out, "Anton");
    CHECK_EQ(RynSolve(t, out, tokens, 100, 0), 0);
    CHECK_STR(out, "Berta");
    CHECK_EQ(RynSolve(t, out, tokens, 3, 0), 0);
    CHECK_STR(out, "Ber");
    CHECK_EQ(RynSolve(49, out, tokens, 100, 0), -101);
    CHECK_EQ(RynExecMacro(-3, out, tokens, 100, 0), -101);
    /* Table 0 without a primary table: the current relation. */
    CHECK_EQ(RynTokenize(0, tokens, "7 * 6"), 0);
    CHECK_EQ(RynSolve(0, out, tokens, 100, 0), 0);
    CHECK_STR(out, "42");
}

static void compiling(TableHdl t) {
    char text[128];
    /* An unknown name: its position; the error position is one less. */
    int16_t r = RynTokenize(t, tokens, "1 + UNBEKANNT");
    CHECK(r >= 5);
    CHECK_EQ(RynGetLastErrorPos(text, 100), r - 1);
    CHECK(RynGetLastError(text, 100) < 0);
    CHECK_EQ(RynCheckExpression(t, "BETRAG + 1"), 0);
    CHECK(RynCheckExpression(t, "BETRAG + FEHLT") > 0);
    CHECK_EQ(RynCheckExpression(t, "'a' - 1"), -44);
    CHECK_EQ(RynCheckExpression(50, "2 * 2"), 0); /* a bad table compiles all the same */

    uint16_t kind = 0;
    uint32_t relations = 0;
    CHECK_EQ(RynAnalizeExpression(t, " NAME ", &kind, &relations), 0);
    CHECK_EQ(kind, 1);
    CHECK_EQ(relations, 2u);
    CHECK_EQ(RynAnalizeExpression(t, "BETRAG + 1", &kind, &relations), 0);
    CHECK_EQ(kind, 3);
    CHECK_EQ(relations, 2u);
    CHECK(RynAnalizeExpression(t, "KEINFELD", &kind, &relations) > 0);

    CHECK_EQ(RynCheckIndexDescription(1, "NAME:10, BETRAG"), 0);
    CHECK(RynCheckIndexDescription(1, "NAME, FALSCH") > 0);
    CHECK_EQ(RynCheckFormat("NAME:10 BETRAG:8:2 'x' (BETRAG * 2):5"), 0);
    CHECK_EQ(RynCheckFormat("NAME + 1"), -45);
    CHECK_EQ(RynCheckFormat("('a' - 1)"), -44);
    CHECK_EQ(RynCheckStaticLink("$NAMEN[NAME]=$NAMEN[NAME]"), 0);
    CHECK_EQ(RynCheckStaticLink("$NAMEN[NAME]"), -54);
    CHECK_EQ(RynCheckStaticLink("$NAMEN[NAME]=$FEHLT[NAME]"), -58);

    CHECK_EQ(RynGetFunctionCount(0xD1), 2);
    CHECK_EQ(RynGetFunctionCount(0x1D1), 2);
    CHECK_EQ(RynGetFunctionCount(0), 51);
    RynGetFunctionName(0xD1, 1, text, 20);
    CHECK(strlen(text) > 0);
    strcpy(text, "x");
    RynGetFunctionName(0xD1, 3, text, 20);
    CHECK_STR(text, "");
}

static void selections(TableHdl t, TableHdl other) {
    CHECK_EQ(RynTokenizeSelection(t, tokens, "BETRAG > 15"), 0);
    CHECK_EQ(RynEvalSelection(t, tokens), 0);
    CHECK(RynEvalSelection(other, tokens) >= 1);
    CHECK_EQ(RynEvalSelection(0, tokens), -101);
    CHECK(RynTokenizeSelection(t, tokens, "BETRAG > FEHLT") > 0);
    CHECK(RynTokenizeSelection(t, tokens, "BETRAG >") < 0);
    CHECK_EQ(RynGetNumRelations(), 1);
}

static void macros(TableHdl t) {
    FILE* f = fopen("makro.src", "wb");
    fputs("PROCEDURE VERDOPPELN(a: REAL): REAL\r\n"
          "  RETURN a * 2\r\n"
          "ENDPROC\r\n",
          f);
    fclose(f);
    CHECK_EQ(RynRltnCompileProgram(0, "makro.src"), 0);
    CHECK_EQ(RynLoadProgram("makro.prg"), 0);
    char out[64] = "";
    CHECK_EQ(RynTokenize(t, tokens, "VERDOPPELN(21)"), 0);
    CHECK_EQ(RynExecMacro(t, out, tokens, 60, 0), 0);
    CHECK_STR(out, "42");
    CHECK_EQ(RynGetNumRelations(), 1);
    RynUnloadProgram();

    /* A parameter may be named like a keyword (VON of the range conditions), but the
     * keyword comes first when the name is read in an expression; "$" reads the variable. */
    f = fopen("makro.src", "wb");
    fputs("PROCEDURE DOPPELT(von: REAL): REAL\r\n  RETURN von * 2\r\nENDPROC\r\n", f);
    fclose(f);
    CHECK_EQ(RynRltnCompileProgram(0, "makro.src"), -45);
    f = fopen("makro.src", "wb");
    fputs("PROCEDURE DOPPELT(von: REAL): REAL\r\n  RETURN $von * 2\r\nENDPROC\r\n", f);
    fclose(f);
    CHECK_EQ(RynRltnCompileProgram(0, "makro.src"), 0);
    CHECK_EQ(RynLoadProgram("makro.prg"), 0);
    CHECK_EQ(RynTokenize(t, tokens, "DOPPELT(4)"), 0);
    CHECK_EQ(RynExecMacro(t, out, tokens, 60, 0), 0);
    CHECK_STR(out, "8");
    RynUnloadProgram();
}

/* A field named like a built-in function (WERT): the function comes first in formulas and
 * selections, "$" reads the field, and the analysis of the bare name finds the field. */
static void field_named_like_a_function(void) {
    static const HarnessField fields[] = {{"NAME", 1, 20, NULL, NULL, 0},
                                          {"WERT", 2, 0, NULL, NULL, 0}};
    CHECK_EQ(harness_create("WERTE.DAT", fields, 2), 0);
    CHECK_EQ(RynRltnOpen("WERTE.DAT", "", 0, 0xFFFF), 2);
    TableHdl t = RynTableCreate(2);
    CHECK_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "WERT", "21");
    CHECK_EQ(RynTableAppendConfirm(t), 0);
    char out[64] = "";
    CHECK_EQ(RynTokenize(t, tokens, "WERT(7) + 1"), 0);
    CHECK_EQ(RynSolve(t, out, tokens, 60, 0), 0);
    CHECK_STR(out, "8");
    CHECK_EQ(RynTokenize(t, tokens, "$WERT * 2"), 0);
    CHECK_EQ(RynSolve(t, out, tokens, 60, 0), 0);
    CHECK_STR(out, "42");
    CHECK_EQ(RynTokenizeSelection(t, tokens, "$WERT > 20"), 0);
    CHECK_EQ(RynEvalSelection(t, tokens), 0);
    CHECK(RynTokenizeSelection(t, tokens, "WERT > 20") != 0);
    uint16_t kind = 0;
    uint32_t relations = 0;
    CHECK_EQ(RynAnalizeExpression(t, "WERT", &kind, &relations), 0);
    CHECK_EQ(kind, 1);
    CHECK_EQ(relations, 4u);
    RynTableDelete(t);
    CHECK_EQ(RynRltnClose(2), 0);
}

/* A field of a linked relation named over the link field (ORT.NAME): the path starts at
 * the table's relation, or at the current relation for table 0. */
static void link_path_names(void) {
    static const HarnessField towns[] = {{"NR", 9, 0, "NAME", NULL, 0},
                                         {"NAME", 1, 20, NULL, NULL, 0}};
    static const HarnessField customers[] = {{"NAME", 1, 20, NULL, NULL, 0},
                                             {"ORT", 10, 0, "ORTE", NULL, 0}};
    CHECK_EQ(harness_create("ORTE.DAT", towns, 2), 0);
    CHECK_EQ(harness_create("KUNDEN.DAT", customers, 2), 0);
    CHECK_EQ(RynRltnOpen("ORTE.DAT", "", 0, 0xFFFF), 2);
    CHECK_EQ(RynRltnOpen("KUNDEN.DAT", "", 0, 0xFFFF), 3);
    CHECK_EQ(RynBuildRelations("\0"), 0);
    TableHdl town = RynTableCreate(2), customer = RynTableCreate(3);
    CHECK_EQ(RynSetPrimaryTable(town), 0);
    uint16_t kind = 0;
    uint32_t relations = 0;
    CHECK_EQ(RynAnalizeExpression(customer, "ORT.NAME", &kind, &relations), 0);
    CHECK_EQ(kind, 2);
    CHECK_EQ(relations, 8u);
    CHECK_EQ(RynAnalizeExpression(0, "ORT.NAME", &kind, &relations), 9); /* ORTE has no ORT */
    CHECK_EQ(RynAnalizeExpression(0, "KUNDEN.ORT.NAME", &kind, &relations), 0);
    CHECK_EQ(kind, 2);
    CHECK_EQ(RynSetPrimaryTable(customer), 0);
    CHECK_EQ(RynAnalizeExpression(0, "ORT.NAME", &kind, &relations), 0);
    CHECK_EQ(kind, 2);
    RynTableDelete(town);
    RynTableDelete(customer);
    CHECK_EQ(RynRltnClose(3), 0);
    CHECK_EQ(RynRltnClose(2), 0);
    CHECK_EQ(RynGetNumRelations(), 1);
}

static void random_tokens(TableHdl t) {
    char out[300];
    unsigned seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        for (int k = 0; k < 256; ++k) {
            seed = seed * 1103515245u + 12345u;
            tokens[k] = (unsigned char)(seed >> 16);
        }
        RynSolve(t, out, tokens, 255, 2);
        RynEvalSelection(t, tokens);
        RynExecMacro(t, out, tokens, 255, 0);
    }
    CHECK_EQ(RynGetNumRelations(), 1);
    CHECK_EQ(RynTokenize(t, tokens, "1 + 1"), 0);
    CHECK_EQ(RynSolve(t, out, tokens, 255, 0), 0);
    CHECK_STR(out, "2");
}

int main(void) {
    harness_enter();
    TableHdl t = 0, other = 0;
    CHECK(harness_two_tables(&t, &other));
    solving(t, other);
    compiling(t);
    selections(t, other);
    macros(t);
    random_tokens(t);
    field_named_like_a_function();
    link_path_names();
    RynTableDelete(other);
    RynTableDelete(t);
    return harness_leave();
}
