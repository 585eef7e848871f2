/* Names every export of vortelle.h: the header compiles as strict C11 without warnings and
 * every declared function resolves in libvortelle.so.  When an export is added, add it
 * here, to vortelle.h and to vortelle.exports. */
#include "c_harness.h"

/* Ties the public header to the built library by taking the address of listed functions, without
   calling them. A name the header does not declare stops the compile, and a symbol without a
   definition normally stops the link or the load, so much of the test is done before main starts.
   At run time main checks the row counts of the two tables, looks for null addresses and compares
   the sizes of three interface types with fixed numbers. The tables are constant data filled by
   the compiler and linker, so they need no set-up and no order among their rows. */
static const struct {
    /* Serves only the FAIL line. Nothing compares this text with the function beside it, so a row
       made by copying another needs both halves changed, or a failure would be reported under the
       wrong name. */
    const char* name;
    /* One common pointer type lets functions of different signatures share a table. C allows the
       cast and the comparison with NULL, but a call through this type would be undefined for a
       function whose real type is not compatible, so the pointer must be cast back before any
       call. */
    void (*function)(void);
} exports[] = {
    {"RynGetVersion", (void (*)(void))RynGetVersion},
    {"RynSetSystemSettings", (void (*)(void))RynSetSystemSettings},
    {"RynGetRltnHdl", (void (*)(void))RynGetRltnHdl},
    {"RynPushState", (void (*)(void))RynPushState},
    {"RynPopState", (void (*)(void))RynPopState},
    {"RealToStr", (void (*)(void))RealToStr},
    {"RynRltnOpen", (void (*)(void))RynRltnOpen},
    {"RynRltnClose", (void (*)(void))RynRltnClose},
    {"RynRltnCloseAll", (void (*)(void))RynRltnCloseAll},
    {"RynGetNumRelations", (void (*)(void))RynGetNumRelations},
    {"RynRltnGetName", (void (*)(void))RynRltnGetName},
    {"RynRltnGetDir", (void (*)(void))RynRltnGetDir},
    {"RynRltnRecordCount", (void (*)(void))RynRltnRecordCount},
    {"RynRltnIsAdlRltn", (void (*)(void))RynRltnIsAdlRltn},
    {"RynRltnGetIndexNames", (void (*)(void))RynRltnGetIndexNames},
    {"RynRltnGetIndexDesc", (void (*)(void))RynRltnGetIndexDesc},
    {"RynRltnGetParentRltn", (void (*)(void))RynRltnGetParentRltn},
    {"RynRltnGetLinkIndex", (void (*)(void))RynRltnGetLinkIndex},
    {"RynRltnGetAutoNo", (void (*)(void))RynRltnGetAutoNo},
    {"RynRltnCreateIndex", (void (*)(void))RynRltnCreateIndex},
    {"RynRltnDeleteIndex", (void (*)(void))RynRltnDeleteIndex},
    {"RynRltnRefreshIndex", (void (*)(void))RynRltnRefreshIndex},
    {"RynRenameDatFile", (void (*)(void))RynRenameDatFile},
    {"RynDeleteDatFile", (void (*)(void))RynDeleteDatFile},
    {"RynRegisterModifications", (void (*)(void))RynRegisterModifications},
    {"RynBuildRelations", (void (*)(void))RynBuildRelations},
    {"RynUnBuildRelations", (void (*)(void))RynUnBuildRelations},
    {"RynRltnCreate", (void (*)(void))RynRltnCreate},
    {"RynCopyStructure", (void (*)(void))RynCopyStructure},
    {"RynTableCreate", (void (*)(void))RynTableCreate},
    {"RynTableClone", (void (*)(void))RynTableClone},
    {"RynTableDelete", (void (*)(void))RynTableDelete},
    {"RynTableAttach", (void (*)(void))RynTableAttach},
    {"RynTableRestore", (void (*)(void))RynTableRestore},
    {"RynTableIsDirty", (void (*)(void))RynTableIsDirty},
    {"RynTableSetFormula", (void (*)(void))RynTableSetFormula},
    {"RynTableAppend", (void (*)(void))RynTableAppend},
    {"RynTableAppendDuplicate", (void (*)(void))RynTableAppendDuplicate},
    {"RynTableAppendWithIDInfo", (void (*)(void))RynTableAppendWithIDInfo},
    {"RynTableAppendLinked", (void (*)(void))RynTableAppendLinked},
    {"RynTableAppendConfirm", (void (*)(void))RynTableAppendConfirm},
    {"RynTableAppendCancel", (void (*)(void))RynTableAppendCancel},
    {"RynTableEdit", (void (*)(void))RynTableEdit},
    {"RynTableEditConfirm", (void (*)(void))RynTableEditConfirm},
    {"RynTableEditCancel", (void (*)(void))RynTableEditCancel},
    {"RynTableStartCommit", (void (*)(void))RynTableStartCommit},
    {"RynTableDeleteRecord", (void (*)(void))RynTableDeleteRecord},
    {"RynTableDeleteMarkedRecs", (void (*)(void))RynTableDeleteMarkedRecs},
    {"RynTableGetStr", (void (*)(void))RynTableGetStr},
    {"RynTableGetPrevStr", (void (*)(void))RynTableGetPrevStr},
    {"RynTableSetStr", (void (*)(void))RynTableSetStr},
    {"RynTableGetFieldSpec", (void (*)(void))RynTableGetFieldSpec},
    {"RynTableGetIdInfo", (void (*)(void))RynTableGetIdInfo},
    {"RynTableGetLinkInfo", (void (*)(void))RynTableGetLinkInfo},
    {"RynTableGetAutoNo", (void (*)(void))RynTableGetAutoNo},
    {"RynTableGetFormat", (void (*)(void))RynTableGetFormat},
    {"RynTableSetFormat", (void (*)(void))RynTableSetFormat},
    {"RynTableGetMaxStrLen", (void (*)(void))RynTableGetMaxStrLen},
    {"RynTableGetLine", (void (*)(void))RynTableGetLine},
    {"RynTableIsInvalidStr", (void (*)(void))RynTableIsInvalidStr},
    {"RynTableCalcFileSet", (void (*)(void))RynTableCalcFileSet},
    {"RynTableFirst", (void (*)(void))RynTableFirst},
    {"RynTableLast", (void (*)(void))RynTableLast},
    {"RynTableMoveBy", (void (*)(void))RynTableMoveBy},
    {"RynTableGotoMark", (void (*)(void))RynTableGotoMark},
    {"RynTableSetRecNo", (void (*)(void))RynTableSetRecNo},
    {"RynTableGetRecNo", (void (*)(void))RynTableGetRecNo},
    {"RynTableSetAccess", (void (*)(void))RynTableSetAccess},
    {"RynTableGetAccess", (void (*)(void))RynTableGetAccess},
    {"RynTableGetAccessIndex", (void (*)(void))RynTableGetAccessIndex},
    {"RynTableSortMarkedRecs", (void (*)(void))RynTableSortMarkedRecs},
    {"RynTableRecordCount", (void (*)(void))RynTableRecordCount},
    {"RynTableGetNumFields", (void (*)(void))RynTableGetNumFields},
    {"RynTableGetRltnHdl", (void (*)(void))RynTableGetRltnHdl},
    {"RynTableSetRelationSet", (void (*)(void))RynTableSetRelationSet},
    {"RynTableStartReport", (void (*)(void))RynTableStartReport},
    {"RynTableEndReport", (void (*)(void))RynTableEndReport},
    {"RynTableReadNextLinked", (void (*)(void))RynTableReadNextLinked},
    {"RynTableSearch", (void (*)(void))RynTableSearch},
    {"RynTableSearchContinue", (void (*)(void))RynTableSearchContinue},
    {"RynTableFindRec", (void (*)(void))RynTableFindRec},
    {"RynTableMark", (void (*)(void))RynTableMark},
    {"RynTableMarkDoubles", (void (*)(void))RynTableMarkDoubles},
    {"RynTableGetNumMarks", (void (*)(void))RynTableGetNumMarks},
    {"RynTableToggleMark", (void (*)(void))RynTableToggleMark},
    {"RynTableUnmark", (void (*)(void))RynTableUnmark},
    {"RynTableIsMarked", (void (*)(void))RynTableIsMarked},
    {"RynTableGetFieldNo", (void (*)(void))RynTableGetFieldNo},
    {"RynTableGetReal", (void (*)(void))RynTableGetReal},
    {"RynTableGetRltnName", (void (*)(void))RynTableGetRltnName},
    {"RynTableCreateRelTable", (void (*)(void))RynTableCreateRelTable},
    {"RynTableCreateLinkedTable", (void (*)(void))RynTableCreateLinkedTable},
    {"RynTableChangeRelEntry", (void (*)(void))RynTableChangeRelEntry},
    {"RynTableRegisterEmbeddedRltn", (void (*)(void))RynTableRegisterEmbeddedRltn},
    {"RynTableStartProtected", (void (*)(void))RynTableStartProtected},
    {"RynTableEndProtected", (void (*)(void))RynTableEndProtected},
    {"RynTableIsDirtyRecord", (void (*)(void))RynTableIsDirtyRecord},
    {"RynTableInitGetMemo", (void (*)(void))RynTableInitGetMemo},
    {"RynTableGetMemoBlock", (void (*)(void))RynTableGetMemoBlock},
    {"RynTableDoneGetMemo", (void (*)(void))RynTableDoneGetMemo},
    {"RynTableInitPutMemo", (void (*)(void))RynTableInitPutMemo},
    {"RynTablePutMemoBlock", (void (*)(void))RynTablePutMemoBlock},
    {"RynTableDonePutMemo", (void (*)(void))RynTableDonePutMemo},
    {"RynTableInitGetBlob", (void (*)(void))RynTableInitGetBlob},
    {"RynTableGetBlobBlock", (void (*)(void))RynTableGetBlobBlock},
    {"RynTableDoneGetBlob", (void (*)(void))RynTableDoneGetBlob},
    {"RynTableInitPutBlob", (void (*)(void))RynTableInitPutBlob},
    {"RynTablePutBlobBlock", (void (*)(void))RynTablePutBlobBlock},
    {"RynTableDonePutBlob", (void (*)(void))RynTableDonePutBlob},
    {"RynTableStartContinousRead", (void (*)(void))RynTableStartContinousRead},
    {"RynTableEndContinousRead", (void (*)(void))RynTableEndContinousRead},
    {"DateStrToLongInt", (void (*)(void))DateStrToLongInt},
    {"LongIntToDateStr", (void (*)(void))LongIntToDateStr},
    {"TimeStrToLongInt", (void (*)(void))TimeStrToLongInt},
    {"LongIntToTimeStr", (void (*)(void))LongIntToTimeStr},
    {"RynGetDate", (void (*)(void))RynGetDate},
    {"RynGetTime", (void (*)(void))RynGetTime},
    {"RynGetLastError", (void (*)(void))RynGetLastError},
    {"RynGetLastErrorPos", (void (*)(void))RynGetLastErrorPos},
    {"RynGetErrorCheck", (void (*)(void))RynGetErrorCheck},
    {"RynScrambleString", (void (*)(void))RynScrambleString},
    {"RynSetPrintCtlProcs", (void (*)(void))RynSetPrintCtlProcs},
    {"RynSetPrintProcs", (void (*)(void))RynSetPrintProcs},
    {"RynSetFontProcs", (void (*)(void))RynSetFontProcs},
    {"RynSetMsgProcs", (void (*)(void))RynSetMsgProcs},
    {"RynSetOutputProcs", (void (*)(void))RynSetOutputProcs},
    {"RynSetInfoProcs", (void (*)(void))RynSetInfoProcs},
    {"RynSetCGIProcs", (void (*)(void))RynSetCGIProcs},
    {"RynLoadProgram", (void (*)(void))RynLoadProgram},
    {"RynUnloadProgram", (void (*)(void))RynUnloadProgram},
    {"RynGetNumProcs", (void (*)(void))RynGetNumProcs},
    {"RynGetProcInfo", (void (*)(void))RynGetProcInfo},
    {"RynGetProcParams", (void (*)(void))RynGetProcParams},
    {"RynGetProgramPath", (void (*)(void))RynGetProgramPath},
    {"RynIncrementModuleLevel", (void (*)(void))RynIncrementModuleLevel},
    {"RynExecProc", (void (*)(void))RynExecProc},
    {"RynRltnCompileProgram", (void (*)(void))RynRltnCompileProgram},
    {"RynGetCompilerError", (void (*)(void))RynGetCompilerError},
    {"RynBreakExecution", (void (*)(void))RynBreakExecution},
    {"RynConvertToDBase", (void (*)(void))RynConvertToDBase},
    {"RynConvertFromDBase", (void (*)(void))RynConvertFromDBase},
};

/* Restructuring, browse columns, record exchange and replacement. */
static const struct {
    /* Again only the text for the FAIL line, to be kept equal to the function named in the same
       row. */
    const char* name;
    /* Held in the same generic form as in the first table, and likewise only compared with NULL.
       The two structs are separate unnamed types, so one pointer type cannot walk both tables;
       that is why main has a loop for each. */
    void (*function)(void);
} exchange_exports[] = {
    {"RynRltnRestructure", (void (*)(void))RynRltnRestructure},
    {"RynTableGetBrowserCol", (void (*)(void))RynTableGetBrowserCol},
};

/* Works through the first table, then the second, then the type sizes. It opens no relation and
   needs no data files, so a failure here points to the header, the library or the build settings
   and not to stored data. */
int main(void) {
    harness_enter();
    /* The row count comes from the array itself, so the loop below follows when rows are added.
       With 8-byte pointers a row takes 16 bytes, and 141 rows give 2256 / 16 = 141. */
    size_t count = sizeof exports / sizeof exports[0];
    /* The number is written out on purpose: a row lost or added by accident changes the quotient
       and shows up here. Whoever adds a row to the first table must raise it too, so one more row
       means 142. */
    CHECK_EQ(count, 141);
    for (size_t i = 0; i < count; ++i) {
        /* Printed ahead of the check because the expression in the check is the same for every row
           and would not tell which export is meant. */
        if (exports[i].function == NULL) printf("FAIL %s is not resolved\n", exports[i].name);
        CHECK(exports[i].function != NULL);
    }
    /* Counted apart from the first table, so a row moved from one to the other upsets both fixed
       numbers although the sum of 143 stays the same. */
    size_t exchange = sizeof exchange_exports / sizeof exchange_exports[0];
    /* Goes up with each row added to the second table, independently of the 141 above. */
    CHECK_EQ(exchange, 2);
    for (size_t i = 0; i < exchange; ++i) {
        if (exchange_exports[i].function == NULL)
            printf("FAIL %s is not resolved\n", exchange_exports[i].name);
        CHECK(exchange_exports[i].function != NULL);
    }
    /* A size is part of the binary interface: a caller built with another layout would read and
       write members at wrong offsets. A struct's size is a multiple of its alignment, and 562 is
       divisible by 2 but not by 4, so the struct cannot have an alignment of 4 or more. A changed
       member or packing setting that alters the total is caught here. */
    CHECK_EQ(sizeof(FieldSpec), 562);
    /* An odd size is possible only with an alignment of 1, so no padding may be added to round the
       struct up; with 4-byte alignment it would come to at least 68. */
    CHECK_EQ(sizeof(RegisteredCommand), 67);
    /* The handle is passed and returned by value, so its width belongs to the signature of the
       functions that use it. This checks the width only, not whether the type is signed. */
    CHECK_EQ(sizeof(TableHdl), 1);
    /* The harness supplies the exit status, so this call has to stay after the last check. */
    return harness_leave();
}
