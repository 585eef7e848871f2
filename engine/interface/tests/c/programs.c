/* A host that only runs program modules (as the web server does): it installs the message
 * procedure and leaves every other host procedure nil, compiles a module, loads it in
 * another letter case and lists its procedures. */
#include "c_harness.h"

static int messages;

static uint16_t count_message(const char* caption, const char* text, uint16_t style) {
    (void)caption;
    (void)text;
    (void)style;
    ++messages;
    return 0;
}

static void write_source(const char* name, const char* text) {
    FILE* f = fopen(name, "wb");
    fputs(text, f);
    fclose(f);
}

int main(void) {
    harness_enter();
    RynSetMsgProcs(NULL, count_message, NULL);
    RynSetCGIProcs(NULL, NULL, NULL);
    RynSetPrintCtlProcs(NULL, NULL, NULL, NULL);
    RynSetPrintProcs(NULL, NULL, NULL, NULL, NULL, NULL);
    RynSetFontProcs(NULL, NULL, NULL);
    RynSetOutputProcs(NULL, NULL);
    RynSetInfoProcs(NULL, NULL);

    write_source("kunden.src",
                 "PROCEDURE ANZAHL(a: REAL; VAR b: STRING): REAL\r\n"
                 "  RETURN a\r\n"
                 "ENDPROC\r\n"
                 "PROCEDURE NAME: STRING\r\n"
                 "  RETURN 'x'\r\n"
                 "ENDPROC\r\n");
    CHECK_EQ(RynRltnCompileProgram(0, "kunden.src"), 0);
    CHECK_EQ(RynLoadProgram("Kunden.PRG"), 0);
    CHECK_EQ(RynGetNumProcs(), 2);
    char buffer[64] = "";
    CHECK_EQ(RynGetProcInfo(1, buffer, 63), 0);
    CHECK_STR(buffer, "ANZAHL");
    RynGetProcParams(1, buffer, 63);
    CHECK_STR(buffer, "Rs");
    RynGetProcParams(-5, buffer, 63);
    CHECK_STR(buffer, "");
    CHECK_EQ(RynGetProcInfo(3, buffer, 63), -43);
    RynUnloadProgram();
    RynUnloadProgram();
    CHECK_EQ(RynGetNumProcs(), 0);
    CHECK_EQ(RynLoadProgram("fehlt.prg"), -2);

    write_source("fehler.src", "LET a = 1\r\nELSE\r\n");
    CHECK_EQ(RynRltnCompileProgram(0, "fehler.src"), -82);
    uint16_t line = 0, column = 0;
    CHECK_EQ(RynGetCompilerError(&line, &column, buffer, 63), 82);
    CHECK_EQ(line, 2);
    CHECK_STR(buffer, "fehler.src"); /* the error is in the source, not in the compiled file */
    CHECK_EQ(messages, 0);
    return harness_leave();
}
