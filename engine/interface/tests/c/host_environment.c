/* The environment of formulas through the host interface: registered commands and the
 * command procedure (the argument blocks it receives, its failures), variables and
 * report variables, the primary table, and the login that brings the window-message
 * procedure. */
#include "c_harness.h"

/* One buffer serves every formula here, so each RynTokenize overwrites the previous one; a later
   RynSolve evaluates whatever was tokenized last. */
static unsigned char tokens[256];

/* What record_exec copies out of one argument block, so that the checks can read it after the
   macro has returned. */
typedef struct Call {
    uint16_t tokenClass;
    uint16_t code;
    char types[8];
    double object;
    char text[64];
    double number;
} Call;

/* Slot 7 is the overflow slot: calls past the seventh all land there and call_count stays at 7, so
   expected counts must stay below that. */
static Call calls[8];
static int call_count;
static uint16_t exec_answer;

/* Item 0 is where the result goes, item 1 is read as a double, and items 2 and 3 carry the
   arguments. Types are noted for six items, '-' for an unused one; the memset before leaves types
   and text terminated. */
static uint16_t record_exec(uint16_t tokenClass, uint16_t code, CommandParamBlock* block) {
    Call* c = &calls[call_count < 7 ? call_count++ : 7];
    memset(c, 0, sizeof *c);
    c->tokenClass = tokenClass;
    c->code = code;
    for (int i = 0; i < 6; ++i) c->types[i] = block->Items[i].Type != 0 ? block->Items[i].Type : '-';
    if (block->Items[1].Value != NULL) memcpy(&c->object, block->Items[1].Value, sizeof(double));
    if (block->Items[2].Type == 'S') strncpy(c->text, (const char*)block->Items[2].Value, 63);
    if (block->Items[3].Type == 'R') memcpy(&c->number, block->Items[3].Value, sizeof(double));
    /* The result must be written in the form registered for the code: a REAL for 2 ("Zahl"), text
       for the others. */
    if (code == 2) {
        double d = 2.5;
        memcpy(block->Items[0].Value, &d, sizeof d);
    } else {
        strcpy((char*)block->Items[0].Value, "erledigt");
    }
    return exec_answer;
}

static void error_text(int16_t code, char* buffer, uint16_t size) {
    snprintf(buffer, size, "Hostfehler %d", code);
}

/* Tokenizes and runs in one step. A tokenizer error r comes back as 1000 + r, which keeps it apart
   from the negative codes of a failed run. */
static int16_t macro(TableHdl t, const char* text, char* out) {
    int16_t r = RynTokenize(t, tokens, text);
    if (r != 0) return (int16_t)(1000 + r);
    return RynExecMacro(t, out, tokens, 100, 0);
}

static void commands(TableHdl t) {
    char out[128];
    CHECK_EQ(RynRegisterCommands(0, NULL), 230);
    InitCommands();
    RegisteredCommand list[3];
    memset(list, 0, sizeof list);
    list[0].Code = 1;
    strcpy(list[0].Name, "Run");
    list[0].ResultType = ' ';
    list[1].Code = 300;
    strcpy(list[1].Name, "Cmd");
    strcpy(list[1].ArgumentTypes, "SR");
    /* Two argument types but a count of 1: below, "Cmd" runs with one argument as well as with
       two. */
    list[1].ArgumentCount = 1;
    list[1].ResultType = 'S';
    list[2].Code = 2;
    strcpy(list[2].Name, "Zahl");
    list[2].ResultType = 'R';
    CHECK_EQ(RynRegisterCommands(3, list), 230);
    CHECK_EQ(RynRegisterCommands(1, list), 1); /* "Run" again */

    /* Without a command procedure every command fails with 1001 and the host's text. */
    RynSetInfoProcs(NULL, error_text);
    CHECK_EQ(macro(t, "Run", out), -1001);
    CHECK_EQ(RynGetLastError(out, 100), -1001);
    CHECK_STR(out, "Hostfehler -1001");

    RynSetExecProc(record_exec);
    call_count = 0;
    exec_answer = 0;
    CHECK_EQ(macro(t, "Cmd('\xe4x')", out), 0);
    CHECK_STR(out, "erledigt");
    CHECK_EQ(macro(t, "Cmd('y', 4 + 1)", out), 0);
    CHECK_EQ(macro(t, "Zahl", out), 0);
    CHECK_STR(out, "2");
    CHECK_EQ(macro(t, "Zahl + 1", out), 0);
    /* Solves the tokens of "Zahl + 1" left by the macro before, which calls the procedure once
       more: 2.5 + 1 gives "3,5" with a last argument of 1, while 0 above turned 2.5 into "2". */
    CHECK_EQ(RynSolve(t, out, tokens, 100, 1), 0);
    CHECK_STR(out, "3,5");
    /* Two calls of "Cmd", one of "Zahl", and two for "Zahl + 1", run once as a macro and once by
       RynSolve. */
    CHECK_EQ(call_count, 5);
    CHECK_EQ(calls[0].tokenClass, 230);
    CHECK_EQ(calls[0].code, 44); /* 300, low byte */
    /* The omitted second argument still arrives as an 'R' item, with the value 0. */
    CHECK_STR(calls[0].types, "XISR--");
    CHECK(calls[0].object == 0.0);
    CHECK_STR(calls[0].text, "\xe4x");
    CHECK(calls[0].number == 0.0);
    CHECK_STR(calls[1].text, "y");
    CHECK(calls[1].number == 5.0);
    CHECK_EQ(calls[2].code, 2);
    CHECK_STR(calls[2].types, "XI----");

    /* An answer v fails the macro with -v. */
    exec_answer = 7;
    CHECK_EQ(macro(t, "Run", out), -7);
    /* As 16 bits this is 64535, negative when read as signed; such an answer comes back as -1001
       and is not turned into +1001. */
    exec_answer = (uint16_t)-1001;
    CHECK_EQ(macro(t, "Run", out), -1001);
    exec_answer = 0;
    /* A check does not call the procedure. */
    call_count = 0;
    CHECK_EQ(RynCheckExpression(t, "Cmd('a') + 'b'"), 0);
    CHECK_EQ(call_count, 0);
    CHECK_EQ(RynGetNumRelations(), 1);

    /* From here on the name is unknown again, so tokenizing fails; the procedures are then reset
       so that the later parts run without them. */
    ExitCommands();
    CHECK(RynTokenize(t, tokens, "Cmd('a')") > 0);
    RynSetExecProc(NULL);
    RynSetInfoProcs(NULL, NULL);
}

static void variables(TableHdl t) {
    char out[64];
    StartVarSection();
    CHECK_EQ(RynDefineNewVar("Total", 'R'), 0);
    CHECK_EQ(RynDefineNewVar("Titel", 'S'), 0);
    CHECK(RynDefineNewVar("Total", 'R') < 0);
    CHECK_EQ(RynSetVar("Total", "1+2"), 0);
    CHECK_EQ(RynSetVar("Titel", "'Liste ' + 'B'"), 0);
    CHECK_EQ(RynSetVar("Fehlt", "1"), -1);
    /* The broken formula must leave the old value: Total is still 1 + 2 = 3, hence the 6 below. */
    CHECK(RynSetVar("Total", "1 +") != 0);
    CHECK_EQ(macro(t, "Total * 2", out), 0);
    CHECK_STR(out, "6");
    CHECK_EQ(macro(t, "Titel", out), 0);
    CHECK_STR(out, "Liste B");
    /* The value brings its type along: a text makes the REAL variable a text one. */
    CHECK_EQ(RynSetVar("Total", "'drei'"), 0);
    CHECK_EQ(macro(t, "Total + '!'", out), 0);
    CHECK_STR(out, "drei!");
    CHECK_EQ(RynSetVar("Total", "4"), 0);
    CHECK_EQ(macro(t, "Total * 2", out), 0);
    CHECK_STR(out, "8");
    EndVarSection();
    CHECK(RynTokenize(t, tokens, "Total") > 0);

    RynStartReport();
    RynVarsSetPageNo(4);
    RynVarsIncPageNo();
    CHECK_EQ(macro(t, "Seite", out), 0);
    CHECK_STR(out, "5");
    RynVarsResetStatFuncs(1);
    RynVarsUpdateStatFuncs();
    RynEndReport();
}

static int32_t window_messages[8];
static int window_count;
static char window_text[64];

static int32_t window_a(uint16_t message, int32_t wParam, intptr_t lParam) {
    (void)wParam;
    if (window_count < 8) window_messages[window_count++] = message;
    if (message == 1243 && lParam != 0) strncpy(window_text, (const char*)lParam, 63);
    return 1;
}

/* Logs -1 in place of the message number, so the log shows which of the two procedures was called. */
static int32_t window_b(uint16_t message, int32_t wParam, intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    window_messages[window_count < 8 ? window_count++ : 7] = -1;
    return 0;
}

/* Only one procedure can be logged in at a time: a second login gets -1, even with the same
   procedure, and a logout naming another one changes nothing. The count after each REFRESH shows
   who was reached. */
static void login(TableHdl t) {
    char out[64];
    CHECK_EQ(macro(t, "REFRESH", out), 0); /* nobody logged in: no message */
    CHECK_EQ(RynLogin(window_a), 0);
    CHECK_EQ(RynLogin(window_b), -1);
    CHECK_EQ(RynLogin(window_a), -1);
    RynLogout(window_b);
    window_count = 0;
    CHECK_EQ(macro(t, "REFRESH", out), 0);
    CHECK_EQ(window_count, 1);
    CHECK_EQ(window_messages[0], 1230);
    RynLogout(window_a);
    CHECK_EQ(macro(t, "REFRESH", out), 0);
    CHECK_EQ(window_count, 1);
    CHECK_EQ(RynLogin(window_b), 0);
    CHECK_EQ(macro(t, "REFRESH", out), 0);
    CHECK_EQ(window_count, 2);
    CHECK_EQ(window_messages[1], -1);
    RynLogout(window_b);

    RynStopSend();
    RynContSend();
    RynEnableBreak(0);
    RynEnableBreak(1);
    RynSetProjectDir("/tmp/projekt");
}

/* Table handle 0 stands for the primary table. The formula is tokenized once and solved twice, so
   only the change of primary table turns "Anton" into "Berta". */
static void primary(TableHdl t, TableHdl other) {
    char out[64];
    CHECK_EQ(RynSetPrimaryTable(42), -101);
    CHECK_EQ(RynTokenize(t, tokens, "NAME"), 0);
    CHECK_EQ(RynSetPrimaryTable(other), 0);
    CHECK_EQ(RynSolve(0, out, tokens, 60, 0), 0);
    CHECK_STR(out, "Anton");
    CHECK_EQ(RynSetPrimaryTable(t), 0);
    CHECK_EQ(RynSolve(0, out, tokens, 60, 0), 0);
    CHECK_STR(out, "Berta");
}

int main(void) {
    harness_enter();
    TableHdl t = 0, other = 0;
    CHECK(harness_two_tables(&t, &other));
    /* Leaves t as the primary table for the parts that follow. */
    primary(t, other);
    commands(t);
    variables(t);
    login(t);
    RynTableDelete(other);
    RynTableDelete(t);
    return harness_leave();
}
