/* Every export that takes a handle, with bad handles: tables 0, 51, -1 and a freed one
 * answer -101 (-101 as a byte for byte results), relations 0 and count + 1 answer -17.
 * Out-of-order and empty calls give a clear result and touch no buffer. */
#include "c_harness.h"

/* Checks how a table and relation library answers calls it must turn down, by running two lists of
   small wrappers against bad handles and comparing each result with an expected number. main opens
   one relation with one live table, good, drives both lists, then tries misplaced, null, over-long
   and cut-off calls by hand. After that it frees good, tries a cursor whose relation is gone, and
   ends with closing_from_progress, which sets up a relation of its own. The wrappers share the
   static output variables, and buffer is refilled with 'x' ahead of the checks that it stayed
   untouched. */
static TableHdl good;
/* Shared target for the text results. The sized calls pass 10 or less and may write size + 1
   bytes, so 11 at most land here. */
static char buffer[64];
static FieldSpec spec;
static uint8_t exact;
static double real;

/* The wrappers fix every argument but the handle, so one function pointer type can reach exports
   with different parameters. The cast widens each result to long long, which lets a single
   comparison serve them all; -101 fits a signed byte, so a byte result keeps its value when
   widened. */
static long long call_t0(TableHdl t) { return (long long)(RynTableClone(t)); }
static long long call_t1(TableHdl t) { return (long long)(RynTableDelete(t)); }
static long long call_t2(TableHdl t) { return (long long)(RynTableIsDirty(t)); }
static long long call_t3(TableHdl t) { return (long long)(RynTableSetFormula(t, "NAME", "", 0)); }
static long long call_t4(TableHdl t) { return (long long)(RynTableAppend(t)); }
static long long call_t5(TableHdl t) { return (long long)(RynTableAppendDuplicate(t)); }
static long long call_t6(TableHdl t) { return (long long)(RynTableAppendWithIDInfo(t, "x")); }
/* Two handles go in here, so this wrapper and the next put the bad one in each position in turn.
   The other must be a live table, or the answer would not show which of the two was refused. */
static long long call_t7(TableHdl t) { return (long long)(RynTableAppendLinked(t, good)); }
static long long call_t8(TableHdl t) { return (long long)(RynTableAppendLinked(good, t)); }
static long long call_t9(TableHdl t) { return (long long)(RynTableAppendConfirm(t)); }
static long long call_t10(TableHdl t) { return (long long)(RynTableAppendCancel(t)); }
static long long call_t11(TableHdl t) { return (long long)(RynTableEdit(t)); }
static long long call_t12(TableHdl t) { return (long long)(RynTableEditConfirm(t)); }
static long long call_t13(TableHdl t) { return (long long)(RynTableEditCancel(t)); }
static long long call_t14(TableHdl t) { return (long long)(RynTableStartCommit(t)); }
static long long call_t15(TableHdl t) { return (long long)(RynTableDeleteRecord(t)); }
static long long call_t16(TableHdl t) { return (long long)(RynTableDeleteMarkedRecs(t, NULL, 1)); }
static long long call_t17(TableHdl t) { return (long long)(RynTableGetStr(t, "NAME", buffer, 10)); }
static long long call_t18(TableHdl t) { return (long long)(RynTableGetPrevStr(t, "NAME", buffer, 10)); }
static long long call_t19(TableHdl t) { return (long long)(RynTableSetStr(t, "NAME", "x")); }
static long long call_t20(TableHdl t) { return (long long)(RynTableGetFieldSpec(t, 1, &spec)); }
static long long call_t21(TableHdl t) { return (long long)(RynTableGetIdInfo(t, buffer, 10)); }
static long long call_t22(TableHdl t) { return (long long)(RynTableGetLinkInfo(t, "NAME", buffer, 10)); }
static long long call_t23(TableHdl t) { return (long long)(RynTableGetAutoNo(t)); }
static long long call_t24(TableHdl t) { return (long long)(RynTableGetFormat(t, "NAME", buffer)); }
static long long call_t25(TableHdl t) { return (long long)(RynTableSetFormat(t, "NAME")); }
static long long call_t26(TableHdl t) { return (long long)(RynTableGetMaxStrLen(t, "NAME")); }
static long long call_t27(TableHdl t) { return (long long)(RynTableGetLine(t, buffer, 10)); }
static long long call_t28(TableHdl t) { return (long long)(RynTableIsInvalidStr(t, "NAME", "x")); }
static long long call_t29(TableHdl t) { return (long long)(RynTableCalcFileSet(t, "a", "b", 0)); }
static long long call_t30(TableHdl t) { return (long long)(RynTableFirst(t)); }
static long long call_t31(TableHdl t) { return (long long)(RynTableLast(t)); }
static long long call_t32(TableHdl t) { return (long long)(RynTableMoveBy(t, 1)); }
static long long call_t33(TableHdl t) { return (long long)(RynTableGotoMark(t, 1)); }
static long long call_t34(TableHdl t) { return (long long)(RynTableSetRecNo(t, 1)); }
static long long call_t35(TableHdl t) { return (long long)(RynTableGetRecNo(t)); }
static long long call_t36(TableHdl t) { return (long long)(RynTableSetAccess(t, "Nummer", 0)); }
static long long call_t37(TableHdl t) { return (long long)(RynTableGetAccess(t, buffer, 10)); }
static long long call_t38(TableHdl t) { return (long long)(RynTableGetAccessIndex(t)); }
static long long call_t39(TableHdl t) { return (long long)(RynTableSortMarkedRecs(t, "NAME")); }
static long long call_t40(TableHdl t) { return (long long)(RynTableRecordCount(t)); }
static long long call_t41(TableHdl t) { return (long long)(RynTableGetNumFields(t)); }
static long long call_t42(TableHdl t) { return (long long)(RynTableGetRltnHdl(t)); }
static long long call_t43(TableHdl t) { return (long long)(RynTableSetRelationSet(t, 0)); }
static long long call_t44(TableHdl t) { return (long long)(RynTableStartReport(t, 0)); }
static long long call_t45(TableHdl t) { return (long long)(RynTableEndReport(t)); }
static long long call_t46(TableHdl t) { return (long long)(RynTableReadNextLinked(t, 0)); }
static long long call_t47(TableHdl t) { return (long long)(RynTableSearch(t, "BETRAG > 0", NULL)); }
static long long call_t48(TableHdl t) { return (long long)(RynTableSearchContinue(t, NULL)); }
static long long call_t49(TableHdl t) { return (long long)(RynTableFindRec(t, "LEUTE.ID", "a", &exact)); }
static long long call_t50(TableHdl t) { return (long long)(RynTableMark(t, "BETRAG > 0", 1, NULL)); }
static long long call_t51(TableHdl t) { return (long long)(RynTableMarkDoubles(t, NULL)); }
/* The inner cast reads the count as signed 32 bits. An unsigned 32-bit -101 would otherwise widen
   to 4294967195 and miss the expected value. */
static long long call_t52(TableHdl t) { return (long long)((int32_t)RynTableGetNumMarks(t)); }
static long long call_t53(TableHdl t) { return (long long)(RynTableToggleMark(t)); }
static long long call_t54(TableHdl t) { return (long long)(RynTableUnmark(t)); }
static long long call_t55(TableHdl t) { return (long long)(RynTableIsMarked(t, -1)); }
static long long call_t56(TableHdl t) { return (long long)(RynTableGetFieldNo(t, "NAME")); }
static long long call_t57(TableHdl t) { return (long long)(RynTableGetReal(t, "BETRAG", &real)); }
static long long call_t58(TableHdl t) { return (long long)(RynTableGetRltnName(t, buffer, 10, 1)); }
static long long call_t59(TableHdl t) { return (long long)(RynTableCreateRelTable(t, "NAME")); }
static long long call_t60(TableHdl t) { return (long long)(RynTableCreateLinkedTable(t, 1, "")); }
static long long call_t61(TableHdl t) { return (long long)(RynTableChangeRelEntry(t, 1, 0, 1)); }
static long long call_t62(TableHdl t) { return (long long)(RynTableStartProtected(t)); }
static long long call_t63(TableHdl t) { return (long long)(RynTableEndProtected(t)); }
static long long call_t64(TableHdl t) { return (long long)(RynTableIsDirtyRecord(t)); }
static long long call_t65(TableHdl t) { return (long long)(RynTableInitGetMemo(t, "NAME")); }
static long long call_t66(TableHdl t) { return (long long)(RynTableInitPutMemo(t, "NAME")); }
static long long call_t67(TableHdl t) { return (long long)(RynTableDonePutMemo(t, "NAME")); }
static long long call_t68(TableHdl t) { return (long long)(RynTableInitGetBlob(t, "NAME")); }
static long long call_t69(TableHdl t) { return (long long)(RynTableInitPutBlob(t, "NAME", 10)); }
static long long call_t70(TableHdl t) { return (long long)(RynTableDonePutBlob(t, "NAME")); }
static long long call_t71(TableHdl t) { return (long long)(RynTableStartContinousRead(t)); }
static long long call_t72(TableHdl t) { return (long long)(RynTableEndContinousRead(t)); }
/* The relation wrappers follow the same pattern, with the handle as an unsigned byte. That is why
   their bad values are 0 and one past the last relation, not a negative number. */
static long long call_r0(uint8_t r) { return (long long)(RynRltnClose(r)); }
static long long call_r1(uint8_t r) { return (long long)(RynRltnGetName(r, buffer, 10, 1)); }
static long long call_r2(uint8_t r) { return (long long)(RynRltnGetDir(r, buffer, 10)); }
static long long call_r3(uint8_t r) { return (long long)(RynRltnRecordCount(r)); }
static long long call_r4(uint8_t r) { return (long long)(RynRltnIsAdlRltn(r)); }
static long long call_r5(uint8_t r) { return (long long)(RynRltnGetIndexNames(r, buffer, 10)); }
static long long call_r6(uint8_t r) { return (long long)(RynRltnGetIndexDesc(r, "LEUTE.ID", buffer, 10, 0)); }
static long long call_r7(uint8_t r) { return (long long)(RynRltnGetParentRltn(r, buffer, 10)); }
static long long call_r8(uint8_t r) { return (long long)(RynRltnGetLinkIndex(r)); }
static long long call_r9(uint8_t r) { return (long long)(RynRltnGetAutoNo(r, "a")); }
static long long call_r10(uint8_t r) { return (long long)(RynTableCreate(r)); }
/* Uses good as the live parent table, so that the relation number is the only bad argument. The
   relation list must therefore run before main deletes good. */
static long long call_r11(uint8_t r) { return (long long)(RynTableCreateLinkedTable(good, r, "")); }
static long long call_r12(uint8_t r) { return (long long)(RynRltnCreateIndex(r, "X", "NAME", 0, NULL)); }
static long long call_r13(uint8_t r) { return (long long)(RynRltnDeleteIndex(r, "X.IND")); }
static long long call_r14(uint8_t r) { return (long long)(RynRltnRefreshIndex(r, NULL, NULL)); }

typedef struct {
    /* Text for the failure message, with single quotes where the real call has double ones. It is
       not used to make the call, so it has to be kept in step with the wrapper by hand. */
    const char* call;
    long long (*table)(TableHdl);
    long long expected;
} TableCase;

typedef struct {
    const char* call;
    long long (*relation)(uint8_t);
    long long expected;
} RelationCase;

/* Each row pairs the text of a call with its wrapper and the answer wanted for every bad table.
   Two rows want 0 instead of -101: RynTableReadNextLinked and RynTableIsMarked, which answer a bad
   table with a plain "no". A new export needs both a wrapper and a row, since a wrapper without a
   row is not run. */
static const TableCase table_cases[] = {
    {"RynTableClone(t)", call_t0, -101},
    {"RynTableDelete(t)", call_t1, -101},
    {"RynTableIsDirty(t)", call_t2, -101},
    {"RynTableSetFormula(t, 'NAME', '', 0)", call_t3, -101},
    {"RynTableAppend(t)", call_t4, -101},
    {"RynTableAppendDuplicate(t)", call_t5, -101},
    {"RynTableAppendWithIDInfo(t, 'x')", call_t6, -101},
    {"RynTableAppendLinked(t, good)", call_t7, -101},
    {"RynTableAppendLinked(good, t)", call_t8, -101},
    {"RynTableAppendConfirm(t)", call_t9, -101},
    {"RynTableAppendCancel(t)", call_t10, -101},
    {"RynTableEdit(t)", call_t11, -101},
    {"RynTableEditConfirm(t)", call_t12, -101},
    {"RynTableEditCancel(t)", call_t13, -101},
    {"RynTableStartCommit(t)", call_t14, -101},
    {"RynTableDeleteRecord(t)", call_t15, -101},
    {"RynTableDeleteMarkedRecs(t, NULL, 1)", call_t16, -101},
    {"RynTableGetStr(t, 'NAME', buffer, 10)", call_t17, -101},
    {"RynTableGetPrevStr(t, 'NAME', buffer, 10)", call_t18, -101},
    {"RynTableSetStr(t, 'NAME', 'x')", call_t19, -101},
    {"RynTableGetFieldSpec(t, 1, &spec)", call_t20, -101},
    {"RynTableGetIdInfo(t, buffer, 10)", call_t21, -101},
    {"RynTableGetLinkInfo(t, 'NAME', buffer, 10)", call_t22, -101},
    {"RynTableGetAutoNo(t)", call_t23, -101},
    {"RynTableGetFormat(t, 'NAME', buffer)", call_t24, -101},
    {"RynTableSetFormat(t, 'NAME')", call_t25, -101},
    {"RynTableGetMaxStrLen(t, 'NAME')", call_t26, -101},
    {"RynTableGetLine(t, buffer, 10)", call_t27, -101},
    {"RynTableIsInvalidStr(t, 'NAME', 'x')", call_t28, -101},
    {"RynTableCalcFileSet(t, 'a', 'b', 0)", call_t29, -101},
    {"RynTableFirst(t)", call_t30, -101},
    {"RynTableLast(t)", call_t31, -101},
    {"RynTableMoveBy(t, 1)", call_t32, -101},
    {"RynTableGotoMark(t, 1)", call_t33, -101},
    {"RynTableSetRecNo(t, 1)", call_t34, -101},
    {"RynTableGetRecNo(t)", call_t35, -101},
    {"RynTableSetAccess(t, 'Nummer', 0)", call_t36, -101},
    {"RynTableGetAccess(t, buffer, 10)", call_t37, -101},
    {"RynTableGetAccessIndex(t)", call_t38, -101},
    {"RynTableSortMarkedRecs(t, 'NAME')", call_t39, -101},
    {"RynTableRecordCount(t)", call_t40, -101},
    {"RynTableGetNumFields(t)", call_t41, -101},
    {"RynTableGetRltnHdl(t)", call_t42, -101},
    {"RynTableSetRelationSet(t, 0)", call_t43, -101},
    {"RynTableStartReport(t, 0)", call_t44, -101},
    {"RynTableEndReport(t)", call_t45, -101},
    {"RynTableReadNextLinked(t, 0)", call_t46, 0},
    {"RynTableSearch(t, 'BETRAG > 0', NULL)", call_t47, -101},
    {"RynTableSearchContinue(t, NULL)", call_t48, -101},
    {"RynTableFindRec(t, 'LEUTE.ID', 'a', &exact)", call_t49, -101},
    {"RynTableMark(t, 'BETRAG > 0', 1, NULL)", call_t50, -101},
    {"RynTableMarkDoubles(t, NULL)", call_t51, -101},
    {"(int32_t)RynTableGetNumMarks(t)", call_t52, -101},
    {"RynTableToggleMark(t)", call_t53, -101},
    {"RynTableUnmark(t)", call_t54, -101},
    {"RynTableIsMarked(t, -1)", call_t55, 0},
    {"RynTableGetFieldNo(t, 'NAME')", call_t56, -101},
    {"RynTableGetReal(t, 'BETRAG', &real)", call_t57, -101},
    {"RynTableGetRltnName(t, buffer, 10, 1)", call_t58, -101},
    {"RynTableCreateRelTable(t, 'NAME')", call_t59, -101},
    {"RynTableCreateLinkedTable(t, 1, '')", call_t60, -101},
    {"RynTableChangeRelEntry(t, 1, 0, 1)", call_t61, -101},
    {"RynTableStartProtected(t)", call_t62, -101},
    {"RynTableEndProtected(t)", call_t63, -101},
    {"RynTableIsDirtyRecord(t)", call_t64, -101},
    {"RynTableInitGetMemo(t, 'NAME')", call_t65, -101},
    {"RynTableInitPutMemo(t, 'NAME')", call_t66, -101},
    {"RynTableDonePutMemo(t, 'NAME')", call_t67, -101},
    {"RynTableInitGetBlob(t, 'NAME')", call_t68, -101},
    {"RynTableInitPutBlob(t, 'NAME', 10)", call_t69, -101},
    {"RynTableDonePutBlob(t, 'NAME')", call_t70, -101},
    {"RynTableStartContinousRead(t)", call_t71, -101},
    {"RynTableEndContinousRead(t)", call_t72, -101},
};

/* Works like table_cases, run once for each bad relation number. RynRltnIsAdlRltn and
   RynRltnGetLinkIndex want 0 here, the others -17. */
static const RelationCase relation_cases[] = {
    {"RynRltnClose(r)", call_r0, -17},
    {"RynRltnGetName(r, buffer, 10, 1)", call_r1, -17},
    {"RynRltnGetDir(r, buffer, 10)", call_r2, -17},
    {"RynRltnRecordCount(r)", call_r3, -17},
    {"RynRltnIsAdlRltn(r)", call_r4, 0},
    {"RynRltnGetIndexNames(r, buffer, 10)", call_r5, -17},
    {"RynRltnGetIndexDesc(r, 'LEUTE.ID', buffer, 10, 0)", call_r6, -17},
    {"RynRltnGetParentRltn(r, buffer, 10)", call_r7, -17},
    {"RynRltnGetLinkIndex(r)", call_r8, 0},
    {"RynRltnGetAutoNo(r, 'a')", call_r9, -17},
    {"RynTableCreate(r)", call_r10, -17},
    {"RynTableCreateLinkedTable(good, r, '')", call_r11, -17},
    {"RynRltnCreateIndex(r, 'X', 'NAME', 0, NULL)", call_r12, -17},
    {"RynRltnDeleteIndex(r, 'X.IND')", call_r13, -17},
    {"RynRltnRefreshIndex(r, NULL, NULL)", call_r14, -17},
};

/* A host's progress procedure that, on its first call, tries to close the relations, free
 * the table, drop the index and restructure the relation the running operation works on:
 * each is refused, and the operation ends on intact relations. */
static TableHdl busy_table;
/* Set by closing_from_progress before any operation starts. The progress procedure gets only two
   counts and no user pointer, so it finds the relation and table to attack through these statics. */
static uint8_t busy_relation;
/* Counts the progress calls of the current operation. It is set to 0 before each case, which makes
   the next call the first one again. */
static int busy_calls;
/* One answer for each forbidden call, in the order closing_progress makes them. The refused array
   in closing_from_progress is matched by position, so the two must change together. */
static long long busy_answers[5];

/* The same fields, each taking the values of the old one. */
static void same_fields(uint16_t n, FieldSpec* def, void* user) {
    /* Index is set after the harness procedure has filled def, so its value is the one that stays.
       Field n is tied to old field n, which keeps the data in place when the relation is rebuilt. */
    harness_field_proc(n, def, user);
    def->Index = n;
}

/* Runs inside the operation under test. The first call makes the five forbidden calls and stores
   their answers for the caller to check later; further calls only add to busy_calls. The nested
   restructure gets NULL as its progress procedure, so this procedure is not entered again through
   it. */
static uint16_t closing_progress(uint32_t done, uint32_t total) {
    (void)done;
    (void)total;
    if (busy_calls++ == 0) {
        HarnessFields list = {harness_names_fields, 3};
        busy_answers[0] = RynRltnCloseAll();
        busy_answers[1] = RynRltnClose(busy_relation);
        busy_answers[2] = RynTableDelete(busy_table);
        /* BETRAG.IND is created before the first case, so a refusal here cannot come from the
           index being absent. */
        busy_answers[3] = RynRltnDeleteIndex(busy_relation, "BETRAG.IND");
        busy_answers[4] = RynRltnRestructure(busy_relation, "", 0, 3, same_fields, &list, NULL);
    }
    /* With 0 the operation carries on to its end, which the expected results depend on: a replace
       over three records, for instance, has to answer 3. */
    return 0;
}

/* Leaves NAMEN.IND behind, which closing_from_progress selects as the access from its fifth case
   on. This operation must therefore stay ahead of those cases. */
static long long busy_op0(void) { return RynRltnCreateIndex(busy_relation, "NAMEN", "NAME", 0, closing_progress); }
static long long busy_op1(void) { return RynRltnRefreshIndex(busy_relation, NULL, closing_progress); }
static long long busy_op2(void) { return RynTableSearch(busy_table, "BETRAG > 10", closing_progress); }
static long long busy_op3(void) { return RynTableMark(busy_table, "BETRAG > 0", 1, closing_progress); }
static long long busy_op4(void) { return RynTableMarkDoubles(busy_table, closing_progress); }
/* Raises BETRAG in the stored records, so conditions on BETRAG in later cases see the new values.
   The condition is NULL and the expected answer is 3, one for each record. */
static long long busy_op5(void) { return RynTableReplace(busy_table, NULL, "BETRAG = BETRAG + 1", closing_progress, 1); }
static long long busy_op6(void) { return RynTableExport(busy_table, NULL, "AUS.TXT", 0, 0, 1, closing_progress); }
/* Names the files and takes no handle, yet FORT.DAT is the file of the relation that is open as
   busy_relation, so the forbidden calls must be refused here too. */
static long long busy_op7(void) { return RynConvertToDBase("FORT.DAT", "FORT.DBF", closing_progress); }
static long long busy_op8(void) {
    HarnessFields list = {harness_names_fields, 3};
    return RynRltnRestructure(busy_relation, "", 0, 3, same_fields, &list, closing_progress);
}
static long long busy_op9(void) {
    /* Marks afresh what is to be deleted, without a progress procedure, so that the first progress
       call comes from the delete itself. One of the three records is expected to remain. */
    RynTableMark(busy_table, "BETRAG > 20", 1, NULL);
    return RynTableDeleteMarkedRecs(busy_table, closing_progress, 1);
}

/* Runs each long operation with closing_progress and checks three things: the operation's own
   result, the five refusals, and that the relation and table still work. The cases share one
   relation and build on each other, so their order matters. */
static void closing_from_progress(void) {
    static const char* const names[] = {"Anton", "Berta", "Anton"};
    /* Here expected is the operation's own answer and records the count left afterwards.
       RynTableSearch gives the record found, so 2 is the second record, while RynTableMark gives
       the number marked. The delete stands before the restructure, which is why both end with 1
       record: the restructure must keep the single one that the delete left. */
    const struct {
        const char* call;
        long long (*run)(void);
        long long expected;
        int records;
    } cases[] = {
        {"RynRltnCreateIndex", busy_op0, 0, 3},  {"RynRltnRefreshIndex", busy_op1, 0, 3},
        {"RynTableSearch", busy_op2, 2, 3},      {"RynTableMark", busy_op3, 3, 3},
        {"RynTableMarkDoubles", busy_op4, 1, 3}, {"RynTableReplace", busy_op5, 3, 3},
        {"RynTableExport", busy_op6, 0, 3},      {"RynConvertToDBase", busy_op7, 0, 3},
        {"RynTableDeleteMarkedRecs", busy_op9, 0, 1}, {"RynRltnRestructure", busy_op8, 0, 1},
    };
    /* Closes what earlier checks left open, so that the new relation gets number 1. */
    RynRltnCloseAll();
    /* Anton appears twice on purpose: RynTableMarkDoubles is expected to mark exactly one record. */
    busy_relation = harness_names_table("FORT.DAT", names, 3);
    CHECK_EQ(busy_relation, 1);
    CHECK_EQ(RynRltnCreateIndex(busy_relation, "BETRAG", "BETRAG", 0, NULL), 0);
    busy_table = RynTableCreate(busy_relation);
    /* The index does not exist until the first case has built it, so choosing it now must fail
       with -15. The same call succeeds at the fifth case. */
    CHECK_EQ(RynTableSetAccess(busy_table, "NAMEN.IND", 0), -15);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* In file order the names are Anton, Berta, Anton; along this index the two equal ones
           become neighbours, just in time for RynTableMarkDoubles. The access stays set for the
           cases after it. */
        if (i == 4) CHECK_EQ(RynTableSetAccess(busy_table, "NAMEN.IND", 0), 0);
        busy_calls = 0;
        /* Cleared so that no answers carry over from the case before. As 0 is not among the
           refusals, a progress procedure that never ran fails the comparison as well. */
        memset(busy_answers, 0, sizeof busy_answers);
        const long long got = cases[i].run();
        if (got != cases[i].expected) printf("FAIL %s gives %lld\n", cases[i].call, got);
        CHECK_EQ(got, cases[i].expected);
        CHECK(busy_calls > 0);
        /* In call order: both closes and the table delete give -1, dropping the index -27, and the
           restructure -21. */
        const long long refused[5] = {-1, -1, -1, -27, -21};
        for (int k = 0; k < 5; ++k) {
            if (busy_answers[k] != refused[k])
                printf("FAIL %s: call %d from its progress gives %lld\n", cases[i].call, k,
                       busy_answers[k]);
            CHECK_EQ(busy_answers[k], refused[k]);
        }
        /* The refusals alone do not prove that nothing changed. The relation must still be
           counted, hold the right number of records and be readable through the same table. */
        CHECK_EQ(RynGetNumRelations(), 1);
        CHECK_EQ(RynTableRecordCount(busy_table), cases[i].records);
        CHECK_EQ(RynTableFirst(busy_table), 1);
    }
    /* The same kinds of call that were refused during an operation must succeed once none is
       running. */
    CHECK_EQ(RynTableDelete(busy_table), 0);
    CHECK_EQ(RynRltnCloseAll(), 0);
}

int main(void) {
    harness_enter();
    const char* names[] = {"Meier"};
    uint8_t r = harness_names_table("LEUTE.DAT", names, 1);
    CHECK_EQ(r, 1);
    /* Must exist before either list runs, because call_t7, call_t8 and call_r11 use it. It is also
       the table for the direct checks further down, until it is deleted. */
    good = RynTableCreate(r);
    TableHdl freed = RynTableCreate(r);
    CHECK_EQ(RynTableDelete(freed), 0);
    /* No table is created between the delete and this loop, so the number in freed has no new
       owner when the calls use it. */
    const TableHdl bad_tables[] = {0, 51, -1, freed};
    for (size_t h = 0; h < 4; ++h) {
        for (size_t i = 0; i < sizeof table_cases / sizeof table_cases[0]; ++i) {
            /* Refilled before every call, so a write is blamed on the call that made it. Even an
               empty text would put a 0 in buffer[0], so checking that byte catches a lone
               terminator. */
            memset(buffer, 'x', sizeof buffer);
            long long got = table_cases[i].table(bad_tables[h]);
            if (got != table_cases[i].expected)
                printf("FAIL %s with table %d gives %lld\n", table_cases[i].call, bad_tables[h], got);
            CHECK_EQ(got, table_cases[i].expected);
            CHECK_EQ(buffer[0], 'x');
        }
        /* The results of these three are not looked at; the run only has to get past them with a
           bad table. */
        RynTableAttach(bad_tables[h]);
        RynTableRestore(bad_tables[h]);
        RynTableRegisterEmbeddedRltn(bad_tables[h], r);
    }
    /* Worked out once, while the test's relation is open: with one relation the values are 0 and
       2. Opening or closing a relation inside the loop would make the second value wrong. */
    const uint8_t bad_relations[] = {0, (uint8_t)(RynGetNumRelations() + 1)};
    for (size_t h = 0; h < 2; ++h) {
        for (size_t i = 0; i < sizeof relation_cases / sizeof relation_cases[0]; ++i) {
            long long got = relation_cases[i].relation(bad_relations[h]);
            if (got != relation_cases[i].expected)
                printf("FAIL %s with relation %d gives %lld\n", relation_cases[i].call,
                       bad_relations[h], got);
            CHECK_EQ(got, relation_cases[i].expected);
        }
        RynTableRegisterEmbeddedRltn(good, bad_relations[h]);
    }

    /* Streaming calls out of order, and blocks without a transfer. */
    memset(buffer, 'x', sizeof buffer);
    CHECK_EQ(RynTableGetMemoBlock(buffer, 10), -1);
    CHECK_EQ(RynTablePutMemoBlock("abc", 3), -1);
    CHECK_EQ(RynTableGetBlobBlock(buffer, 10), -1);
    CHECK_EQ(RynTablePutBlobBlock("abc", 3), -1);
    /* The table is good in these two calls, so -1 stands for a missing transfer and not for a bad
       handle. */
    CHECK_EQ(RynTableDonePutMemo(good, "NAME"), -1);
    CHECK_EQ(RynTableDonePutBlob(good, "NAME"), -1);
    RynTableDoneGetMemo();
    RynTableDoneGetBlob();
    CHECK_EQ(buffer[0], 'x');
    /* A field that is no memo or blob, and a reference that does not compile. */
    CHECK_EQ(RynTableInitGetMemo(good, "NAME"), -23);
    /* The field exists but has the wrong type, which gives -23. A name that matches no field, or
       NULL, gives -7 instead. */
    CHECK_EQ(RynTableInitGetBlob(good, "BETRAG"), -23);
    CHECK_EQ(RynTableInitPutMemo(good, "GIBTESNICHT"), -7);
    CHECK_EQ(RynTableInitGetMemo(good, NULL), -7);

    /* Records without an append or edit. */
    CHECK_EQ(RynTableAppendConfirm(good), -38);
    CHECK_EQ(RynTableEditConfirm(good), -38);
    /* A cancel or an end with nothing begun counts as done and answers 0, whereas a confirm
       answers -38 because there is no record to store. */
    CHECK_EQ(RynTableAppendCancel(good), 0);
    CHECK_EQ(RynTableEditCancel(good), 0);
    CHECK_EQ(RynTableEndReport(good), 0);
    CHECK_EQ(RynTableEndProtected(good), 0);
    CHECK_EQ(RynTableEndContinousRead(good), 0);
    CHECK_EQ(RynPopState(), 0);

    /* Nil and over-long texts. */
    char long_name[400];
    /* Makes a text of 399 'N' characters plus its terminator, used below as a field name, a value,
       a file name and a condition. */
    memset(long_name, 'N', sizeof long_name - 1);
    long_name[sizeof long_name - 1] = 0;
    CHECK_EQ(RynTableGetStr(good, NULL, buffer, 10), -7);
    CHECK_EQ(RynTableGetStr(good, long_name, buffer, 10), -7);
    /* NULL is accepted as a value but not as a field name. The over-long value is accepted as
       well, and the read after it asks for 5 characters, so buffer holds "NNNNN" and a terminator,
       6 bytes in all. */
    CHECK_EQ(RynTableSetStr(good, "NAME", NULL), 0);
    CHECK_EQ(RynTableSetStr(good, long_name, "x"), -7);
    CHECK_EQ(RynTableSetStr(good, "NAME", long_name), 0);
    CHECK_EQ(RynTableGetStr(good, "NAME", buffer, 5), 0);
    CHECK_STR(buffer, "NNNNN");
    CHECK_EQ(RynRltnOpen(NULL, NULL, 0, 0xFFFF), -1);
    CHECK_EQ(RynRltnOpen(long_name, NULL, 0, 0xFFFF), -1);
    CHECK_EQ(RynGetRltnHdl(NULL), 0);
    CHECK_EQ(RynTableFindRec(good, NULL, NULL, NULL), -16);
    CHECK_EQ(RynTableSearch(good, NULL, NULL), 1); /* no condition: the first record */
    CHECK_EQ(RynTableSearch(good, "GIBTESNICHT = 1", NULL), -7);
    CHECK_EQ(RynTableMark(good, long_name, 1, NULL), -7);
    CHECK_EQ(RynTableSetAccess(good, NULL, 1), -15);
    CHECK_EQ(RynTableGetReal(good, "BETRAG", NULL), -7);
    CHECK_EQ(RynTableGetFieldSpec(good, 1, NULL), -7);
    CHECK_EQ(RynBuildRelations(NULL), 0);
    /* Texts handed out are cut to the size given: size + 1 bytes at most are written. */
    RynTableSetStr(good, "NAME", "Meier-L\xfc" "denscheid");
    /* The name set above is 17 bytes long, more than any size here. Its literal is in two pieces
       because a hex escape takes in every hex digit that follows, and the "de" of the second piece
       would be read as part of \xfc. */
    static const size_t sizes[] = {0, 1, 3, 8};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        const size_t n = sizes[i];
        char out[32];
        int16_t results[6];
        const char* what[6] = {"GetStr", "GetIdInfo", "GetAccess", "RltnGetName", "RltnGetDir",
                               "GetLastError"};
        for (int k = 0; k < 6; ++k) {
            /* For size n the bytes 0 to n may change and out[n + 1] must still be 'x'. With n = 3,
               three characters and a terminator fill out[0] to out[3], and out[4] is the witness.
               The largest size, 8, looks at out[9], well inside the 32 bytes. */
            memset(out, 'x', sizeof out);
            switch (k) {
                case 0: results[k] = RynTableGetStr(good, "NAME", out, (uint16_t)n); break;
                case 1: results[k] = RynTableGetIdInfo(good, out, (uint16_t)n); break;
                case 2: results[k] = RynTableGetAccess(good, out, (int16_t)n); break;
                case 3: results[k] = RynRltnGetName(r, out, (int16_t)n, 1); break;
                case 4: results[k] = RynRltnGetDir(r, out, (uint16_t)n); break;
                /* Opening a file that is not there sets an error first, so there is a text to hand
                   out. The call then answers with a negative code, which is turned into 0 so that
                   the shared check on results[k] fits this case too. */
                default: RynRltnOpen("FEHLT.DAT", "", 0, 0); results[k] = RynGetLastError(out, (int16_t)n) < 0 ? 0 : -1; break;
            }
            if (out[n + 1] != 'x' || strlen(out) > n) printf("FAIL %s writes past %zu\n", what[k], n);
            CHECK_EQ(results[k], 0);
            CHECK(out[n + 1] == 'x' && strlen(out) <= n);
        }
    }
    /* A negative size writes nothing. */
    memset(buffer, 'x', sizeof buffer);
    /* The size is signed in these calls. Taken as unsigned 16 bits, -1 would be 65535 and look
       like ample room, so the check on buffer[0] shows that the sign is respected. */
    CHECK_EQ(RynTableGetAccess(good, buffer, -1), 0);
    CHECK_EQ(RynRltnGetName(r, buffer, -5, 1), 0);
    RynGetLastError(buffer, -1);
    LongIntToDateStr(1, buffer, -1);
    CHECK_EQ(buffer[0], 'x');
    CHECK_EQ(RynTableDelete(good), 0);

    /* A cursor whose relation was closed, and whose slot now holds another relation. */
    TableHdl stale = RynTableCreate(r);
    /* Closes the relation while stale still refers to it, leaving a cursor that was neither
       deleted nor usable. */
    RynRltnCloseAll();
    CHECK_EQ(RynTableGetStr(stale, "NAME", buffer, 10), -101);
    static const HarnessField wide[] = {{"LANG", 1, 200, NULL, NULL, 0}};
    CHECK_EQ(harness_create("BREIT.DAT", wide, 1), 0);
    /* The new relation gets number 1, the one the closed relation had. It does have a field LANG,
       so -101 in the next calls means the cursor itself is refused; had it passed over to the new
       relation, the field would have been found. */
    CHECK_EQ(RynRltnOpen("BREIT.DAT", "", 0, 0xFFFF), 1);
    CHECK_EQ(RynTableGetStr(stale, "LANG", buffer, 10), -101);
    CHECK_EQ(RynTableSetStr(stale, "LANG", "x"), -101);
    CHECK_EQ(RynTableFirst(stale), -101);
    /* Deleting still answers 0, unlike for a handle already freed: the cursor outlives its
       relation and remains the caller's to delete. */
    CHECK_EQ(RynTableDelete(stale), 0);
    /* Comes last because it closes all relations and takes number 1 for its own; no handle made
       earlier in main is used after it. */
    closing_from_progress();
    return harness_leave();
}
