#ifndef VORTELLE_H
#define VORTELLE_H
/*
 * Public interface of the table database engine libvortelle.so.
 *
 * Texts passed in and handed out are Windows-1252 ("ANSI"), zero-terminated.  Records that
 * hold no pointers keep their exact byte layout (packed, little-endian).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/*
 * Description of one data field (562 bytes).  Filled by RynTableGetFieldSpec; the same
 * layout describes fields to RynRltnCreate and RynRltnRestructure.  Only the bytes that
 * apply to the field's type are written.
 */
typedef struct FieldSpec {
    uint16_t Index;         /* 0: the index asked for */
    char Name[41];          /* 2: field name, at most 40 characters */
    uint8_t Attributes;     /* 43: 1 calculated, 2 range or condition, 4 calculated-field
                               option, 8 value carries a "set" byte (N field: unique index) */
    char Formula[256];      /* 44: formula text, or minimum CR LF maximum of a range */
    char TypeText[256];     /* 300: choice texts, index description, linked relation name */
    uint16_t Type;          /* 556: field type (C is reported as S) */
    union {                 /* 558: */
        uint16_t Length;    /* S: maximum length; F: decimals; C: 1 */
        uint32_t AutoStart; /* N: start value of the auto numbers */
    } Size;
} FieldSpec;

/*
 * A command the host adds to the formula language (67 bytes, RynRegisterCommands).
 */
typedef struct RegisteredCommand {
    uint16_t Code;          /* 0: the command's code (unique modulo 256) */
    char Name[41];          /* 2: its name, zero-terminated */
    char ArgumentTypes[21]; /* 43: one letter per argument ('S' text, 'R' number, ...) */
    uint16_t ArgumentCount; /* 64: how many of the arguments are required */
    char ResultType;        /* 66: 'S', 'R', 'O' (an object's number) or ' ' (none) */
} RegisteredCommand;

#pragma pack(pop)

/*
 * The arguments of a registered command, handed to the host's command procedure.  The
 * items carry pointers, so the block has the platform's natural layout (a type letter and
 * a pointer per item) rather than packed items.  Item 0 is the result: a 256-byte buffer
 * into which the host writes a zero-terminated text or, for 'R' and 'O', a double (or the
 * host points the item elsewhere); item 1 points to a double holding the number of the
 * object the command is called on (0 when none); items 2 and on are the arguments: 'S' a
 * zero-terminated text, 'R' a double.  The procedure answers 0 when done; any other
 * answer is a failure.
 */
typedef struct CommandParamItem {
    char Type;
    void* Value;
} CommandParamItem;

typedef struct CommandParamBlock {
    CommandParamItem Items[20];
} CommandParamBlock;

/*
 * Handles and procedures.  A table handle (TableHdl) is 1..50; relation handles are
 * 1..the number of open relations.  Results: 0 or a positive value on success, a negative
 * code on failure (-101 a bad table handle, -17 a bad relation handle; the last error holds
 * the engine's number and text).
 *
 * The engine's 32-bit procedure arguments keep their meaning with pointer-sized values on
 * 64-bit systems: the `user` value handed to RynRltnCreate's field procedure is a pointer.
 */
typedef int8_t TableHdl;

/* Progress of a long operation: (done, total); an answer of 1 cancels it. */
typedef uint16_t (*RynProgressProc)(uint32_t done, uint32_t total);
/* Describes field n (1..field count) of a relation being created: fills *def. */
typedef void (*RynFieldProc)(uint16_t n, FieldSpec* def, void* user);

/* Frame, settings and state. */
int16_t RynGetVersion(void);
void RynSetSystemSettings(uint16_t indexPageSize, int16_t blobBlockSize);
uint8_t RynGetRltnHdl(const char* name);
int16_t RynPushState(void);
int16_t RynPopState(void);
void RealToStr(double value, uint16_t decimals, char* dest, uint16_t size);

/* Relations. */
int16_t RynRltnOpen(const char* fileName, const char* key, uint32_t keyValue, uint16_t rights);
int16_t RynRltnClose(uint8_t rltn);
int16_t RynRltnCloseAll(void);
uint16_t RynGetNumRelations(void);
int16_t RynRltnGetName(uint8_t rltn, char* buffer, int16_t size, uint8_t withExtension);
int16_t RynRltnGetDir(uint8_t rltn, char* buffer, uint16_t size);
int32_t RynRltnRecordCount(uint8_t rltn);
uint8_t RynRltnIsAdlRltn(uint8_t rltn);
int16_t RynRltnGetIndexNames(uint8_t rltn, char* buffer, uint16_t size);
int16_t RynRltnGetIndexDesc(uint8_t rltn, const char* indexName, char* buffer, int16_t size,
                            uint8_t withFieldNumbers);
int16_t RynRltnGetParentRltn(uint8_t rltn, char* buffer, int16_t size);
uint16_t RynRltnGetLinkIndex(uint8_t rltn);
int32_t RynRltnGetAutoNo(uint8_t rltn, const char* idInfo);
/* Indexes; the progress procedure (may be nil) is called with done and total. */
int16_t RynRltnCreateIndex(uint8_t rltn, const char* name, const char* description,
                           uint8_t unique, RynProgressProc progress);
int16_t RynRltnDeleteIndex(uint8_t rltn, const char* name);
int16_t RynRltnRefreshIndex(uint8_t rltn, const char* name, RynProgressProc progress);
/* File sets. */
int16_t RynRenameDatFile(const char* oldName, const char* newName, const char* key,
                         uint32_t keyValue);
int16_t RynDeleteDatFile(const char* fileName, const char* key, uint32_t keyValue);
/* The number of relations other stations changed since the last poll. */
int16_t RynRegisterModifications(void);
int16_t RynBuildRelations(const char* links);
int16_t RynUnBuildRelations(void);
int16_t RynRltnCreate(const char* fileName, const char* key, uint32_t keyValue,
                      uint16_t fieldCount, RynFieldProc fieldProc, void* user, uint8_t owner);
int16_t RynCopyStructure(const char* source, const char* destination, const char* key,
                         uint32_t keyValue);
/* Restructuring: the field procedure describes the new fields; FieldSpec.Index names the
 * old field (its data-field number) whose values a new field takes, 0 for a new field. */
int16_t RynRltnRestructure(uint8_t rltn, const char* key, uint32_t keyValue,
                           uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                           RynProgressProc progress);
/* The text of a compiled browse column (a length byte, then the column's tokens) for the
 * table's current record. */
int16_t RynTableGetBrowserCol(TableHdl table, const void* column, char* buffer, uint16_t size);
/* Records to and from files: format 0 (";"), 1 (","), 2 (one value per line), 3 ("," and
 * texts in double quotes), 4 (a relation file).  0 or the negated engine error; a selection
 * that does not compile answers the scanner's error, positive. */
int16_t RynTableImport(TableHdl table, const char* selection, const char* fileName,
                       uint8_t format, uint8_t ansi, RynProgressProc progress,
                       uint8_t withTransaction);
int16_t RynTableExport(TableHdl table, const char* selection, const char* fileName,
                       uint8_t format, uint8_t ansi, uint8_t header, RynProgressProc progress);
/* A replacement ("FIELD = expression, ...") over the records the selection accepts: the
 * number changed. */
int16_t RynTableCheckReplacement(TableHdl table, const char* replacement);
int32_t RynTableReplace(TableHdl table, const char* selection, const char* replacement,
                        RynProgressProc progress, uint8_t withTransaction);

/* Table cursors: life cycle. */
TableHdl RynTableCreate(uint8_t rltn);
TableHdl RynTableClone(TableHdl table);
int16_t RynTableDelete(TableHdl table);
void RynTableAttach(TableHdl table);
void RynTableRestore(TableHdl table);
int16_t RynTableIsDirty(TableHdl table);
int16_t RynTableSetFormula(TableHdl table, const char* fieldName, const char* formula,
                           uint8_t option);

/* Table cursors: records. */
int16_t RynTableAppend(TableHdl table);
int16_t RynTableAppendDuplicate(TableHdl table);
int16_t RynTableAppendWithIDInfo(TableHdl table, const char* idInfo);
int16_t RynTableAppendLinked(TableHdl table, TableHdl master);
int16_t RynTableAppendConfirm(TableHdl table);
int16_t RynTableAppendCancel(TableHdl table);
int16_t RynTableEdit(TableHdl table);
int16_t RynTableEditConfirm(TableHdl table);
int16_t RynTableEditCancel(TableHdl table);
int16_t RynTableStartCommit(TableHdl table);
int16_t RynTableDeleteRecord(TableHdl table);
int16_t RynTableDeleteMarkedRecs(TableHdl table, RynProgressProc progress,
                                 uint8_t withTransaction);

/* Table cursors: fields and key texts. */
int16_t RynTableGetStr(TableHdl table, const char* fieldName, char* buffer, uint16_t size);
int16_t RynTableGetPrevStr(TableHdl table, const char* fieldName, char* buffer, uint16_t size);
int16_t RynTableSetStr(TableHdl table, const char* fieldName, const char* text);
int16_t RynTableGetFieldSpec(TableHdl table, int16_t n, FieldSpec* spec);
int16_t RynTableGetIdInfo(TableHdl table, char* buffer, uint16_t size);
int16_t RynTableGetLinkInfo(TableHdl table, const char* fieldName, char* buffer, uint16_t size);
int32_t RynTableGetAutoNo(TableHdl table);
int16_t RynTableGetFormat(TableHdl table, const char* fieldName, char* buffer);
int16_t RynTableSetFormat(TableHdl table, const char* fieldName);
int16_t RynTableGetMaxStrLen(TableHdl table, const char* fieldName);
int16_t RynTableGetLine(TableHdl table, char* buffer, uint16_t size);
int16_t RynTableIsInvalidStr(TableHdl table, const char* fieldName, const char* text);
int16_t RynTableCalcFileSet(TableHdl table, const char* a, const char* b, uint8_t c);

/* Table cursors: navigation and access paths.  Positioning answers 1 (read, every linked
 * record found), 0 (read, some linked record missing), -11 no record, -201 the access
 * path could not be stepped. */
int32_t RynTableFirst(TableHdl table);
int32_t RynTableLast(TableHdl table);
int32_t RynTableMoveBy(TableHdl table, int32_t n);
int32_t RynTableGotoMark(TableHdl table, int32_t direction);
int32_t RynTableSetRecNo(TableHdl table, int32_t recNo);
int32_t RynTableGetRecNo(TableHdl table);
int16_t RynTableSetAccess(TableHdl table, const char* name, uint8_t moveMarks);
int16_t RynTableGetAccess(TableHdl table, char* buffer, int16_t size);
int16_t RynTableGetAccessIndex(TableHdl table);
int16_t RynTableSortMarkedRecs(TableHdl table, const char* description);
int32_t RynTableRecordCount(TableHdl table);
int16_t RynTableGetNumFields(TableHdl table);
int16_t RynTableGetRltnHdl(TableHdl table);
int16_t RynTableSetRelationSet(TableHdl table, uint32_t set);
int16_t RynTableStartReport(TableHdl table, uint32_t set);
int16_t RynTableEndReport(TableHdl table);
int16_t RynTableReadNextLinked(TableHdl table, uint16_t position);

/* Marks, search and linked tables. */
int32_t RynTableSearch(TableHdl table, const char* condition, RynProgressProc progress);
int32_t RynTableSearchContinue(TableHdl table, RynProgressProc progress);
int32_t RynTableFindRec(TableHdl table, const char* indexName, const char* keyText,
                        uint8_t* exact);
int32_t RynTableMark(TableHdl table, const char* condition, uint16_t mode,
                     RynProgressProc progress);
int32_t RynTableMarkDoubles(TableHdl table, RynProgressProc progress);
uint32_t RynTableGetNumMarks(TableHdl table);
int16_t RynTableToggleMark(TableHdl table);
int16_t RynTableUnmark(TableHdl table);
int8_t RynTableIsMarked(TableHdl table, int32_t record);
int16_t RynTableGetFieldNo(TableHdl table, const char* name);
int16_t RynTableGetReal(TableHdl table, const char* fieldName, double* value);
int16_t RynTableGetRltnName(TableHdl table, char* buffer, uint16_t size, uint8_t withExtension);
TableHdl RynTableCreateRelTable(TableHdl table, const char* fieldName);
TableHdl RynTableCreateLinkedTable(TableHdl master, uint8_t rltn, const char* order);
int16_t RynTableChangeRelEntry(TableHdl table, uint32_t key, int32_t oldValue, int32_t newValue);
void RynTableRegisterEmbeddedRltn(TableHdl table, uint8_t rltn);
int16_t RynTableStartProtected(TableHdl table);
int16_t RynTableEndProtected(TableHdl table);
int16_t RynTableIsDirtyRecord(TableHdl table);

/* Memo and blob streaming: Init, Block calls, Done, one transfer per direction and kind at
 * a time.  A Get block moves at most 32767 bytes; a Put block of more is refused (-7). */
int32_t RynTableInitGetMemo(TableHdl table, const char* field);
int16_t RynTableGetMemoBlock(void* buffer, uint16_t size);
void RynTableDoneGetMemo(void);
int16_t RynTableInitPutMemo(TableHdl table, const char* field);
int16_t RynTablePutMemoBlock(const void* buffer, uint16_t size);
int16_t RynTableDonePutMemo(TableHdl table, const char* field);
int32_t RynTableInitGetBlob(TableHdl table, const char* field);
int16_t RynTableGetBlobBlock(void* buffer, uint16_t size);
void RynTableDoneGetBlob(void);
int16_t RynTableInitPutBlob(TableHdl table, const char* field, uint32_t length);
int16_t RynTablePutBlobBlock(const void* buffer, uint16_t size);
int16_t RynTableDonePutBlob(TableHdl table, const char* field);
int16_t RynTableStartContinousRead(TableHdl table);
int16_t RynTableEndContinousRead(TableHdl table);

/* Conversions and the last error. */
int32_t DateStrToLongInt(const char* text, uint16_t* error);
void LongIntToDateStr(int32_t date, char* buffer, int16_t size);
int32_t TimeStrToLongInt(const char* text, uint16_t* error);
void LongIntToTimeStr(int32_t time, char* buffer, int16_t size);
void RynGetDate(char* buffer, uint16_t size);
void RynGetTime(char* buffer, uint16_t size);
int16_t RynGetLastError(char* buffer, int16_t size);
int16_t RynGetLastErrorPos(char* buffer, int16_t size);
uint8_t RynGetErrorCheck(void);
void RynScrambleString(char* text);


/*
 * Host procedures and programs.  A procedure set to NULL is replaced by the engine's
 * default (answers 0, draws nothing, measures a text as one unit per character).
 * Coordinates are print units.
 */
typedef int16_t (*HostPrintBeginProc)(void);
typedef int16_t (*HostPrintOpenProc)(void);
typedef int16_t (*HostPrintCloseProc)(int16_t mode);
typedef void (*HostPrintEndProc)(void);
typedef void (*HostPageSizeProc)(uint16_t* width, uint16_t* height);
typedef void (*HostTextOutProc)(int16_t x, int16_t y, const char* text);
typedef void (*HostTextExtentProc)(const char* text, int16_t* width, int16_t* height);
typedef void (*HostMoveToProc)(int16_t x, int16_t y);
typedef void (*HostLineToProc)(int16_t x, int16_t y);
typedef void (*HostUnusedProc)(void);
typedef void (*HostFontStyleProc)(uint8_t on);
typedef uint16_t (*HostSelectFontProc)(const char* name, uint16_t size, uint8_t italic,
                                       uint8_t bold, uint8_t underline);
typedef uint16_t (*HostInputDlgProc)(const char* caption, const char* prompt, char* value,
                                     uint16_t maxLen, uint16_t kind);
typedef uint16_t (*HostMessageProc)(const char* caption, const char* text, uint16_t style);
typedef uint16_t (*HostInputLineProc)(const char* prompt, char* value, uint16_t maxLen);
typedef uint16_t (*HostOutputPictureProc)(int8_t table, const char* name, int16_t x, int16_t y,
                                          int16_t width, int16_t height);
typedef uint16_t (*HostPlaySoundProc)(int8_t table, const char* fieldName);
typedef int8_t (*HostViewTableProc)(int32_t n);
typedef void (*HostErrorTextProc)(int16_t code, char* buffer, uint16_t size);
typedef int16_t (*HostCgiGetVarProc)(const char* name, char* buffer, uint16_t size);
typedef void (*HostCgiWriteProc)(const char* text);
typedef void (*HostCgiReadProc)(void* buffer, int16_t count);

void RynSetPrintCtlProcs(HostPrintBeginProc begin, HostPrintOpenProc open,
                         HostPrintCloseProc close, HostPrintEndProc end);
void RynSetPrintProcs(HostPageSizeProc pageSize, HostTextOutProc textOut, HostUnusedProc unused,
                      HostTextExtentProc textExtent, HostMoveToProc moveTo,
                      HostLineToProc lineTo);
void RynSetFontProcs(HostFontStyleProc style1, HostFontStyleProc style2,
                     HostSelectFontProc selectFont);
void RynSetMsgProcs(HostInputDlgProc inputDlg, HostMessageProc message,
                    HostInputLineProc inputLine);
void RynSetOutputProcs(HostOutputPictureProc picture, HostPlaySoundProc playSound);
void RynSetInfoProcs(HostViewTableProc viewTable, HostErrorTextProc errorText);
/* Installing the CGI procedures starts a request: the form input of the one before is gone. */
void RynSetCGIProcs(HostCgiGetVarProc getVar, HostCgiWriteProc write, HostCgiReadProc read);

/* A list of a table's records (`RynPrintList`).  The eight texts are zero-terminated ANSI
 * texts (a null text reads as empty); the pointers have the natural size of the platform.
 * Of the numbers only the low 16 bits (margins) or 8 bits (columns, direction) count. */
typedef struct ListDescription {
    const char* HeaderLine;
    const char* DataLine;
    const char* FooterLine;
    const char* Selection;
    const char* RelationSet2;
    const char* RelationSet1;
    const char* RelationSet3;
    const char* AccessPathName; /* "Nummer", "Markierung" or an index name */
    int32_t LeftOffset;
    int32_t TopMargin;
    int32_t RightMargin;
    int32_t BottomMargin;
    int32_t Columns;
    int32_t Descending; /* 1: from the last record to the first */
} ListDescription;
/* Prints the list into the print procedures, or into a text file when outputFile is not
 * empty (OEM text when oemOutput is 1): 0, -101 or the negated run error. */
int16_t RynPrintList(int8_t table, const ListDescription* description, const char* outputFile,
                     uint8_t oemOutput);

/* Compiled programs: 0 or the negated engine error number. */
int16_t RynLoadProgram(const char* fileName);
void RynUnloadProgram(void);
int16_t RynGetNumProcs(void);
int16_t RynGetProcInfo(int16_t n, char* buffer, uint16_t size);
void RynGetProcParams(int16_t n, char* buffer, uint16_t size);
int16_t RynGetProgramPath(int32_t a, int32_t b);
int16_t RynIncrementModuleLevel(void);
int16_t RynExecProc(int32_t a);
int16_t RynRltnCompileProgram(uint8_t rltn, const char* fileName);
int16_t RynGetCompilerError(uint16_t* line, uint16_t* column, char* buffer, int16_t size);
/* Breaks the running program or job (error 300).  Called from a thread other than the one
 * running the engine (such as a thread that waits for SIGINT), it only raises a request that
 * the running program takes before its next instruction; not for use in a signal handler. */
void RynBreakExecution(void);
/* Runs a job (".DBJ" compiled, else a source) for a table, optionally into a text file. */
int16_t RynExecuteJob(int8_t table, const char* fileName, uint8_t keepAnsi, const char* outputFile,
                      uint8_t oemOutput);
/* dBase conversion and full text. */
int16_t RynConvertToDBase(const char* relationFile, const char* dbaseFile, RynProgressProc progress);
int16_t RynConvertFromDBase(const char* dbaseFile, const char* relationFile, RynProgressProc progress);

/*
 * Formulas, selections and macros.  A token buffer holds a length byte and the token
 * bytes; RynTokenize and RynTokenizeSelection write into it and need 256 bytes.  The
 * compiling exports answer 0, the 1-based error position (> 0) when the text does not
 * scan, or a negated engine error; an invalid table compiles against the current relation.
 */
int16_t RynTokenize(TableHdl table, void* dest, const char* text);
int16_t RynTokenizeSelection(TableHdl table, void* dest, const char* text);
int16_t RynEvalSelection(TableHdl table, const void* tokens);
int16_t RynCheckExpression(TableHdl table, const char* text);
int16_t RynAnalizeExpression(TableHdl table, const char* text, uint16_t* kind,
                             uint32_t* relations);
int16_t RynSolve(TableHdl table, char* result, const void* tokens, uint16_t size,
                 uint16_t decimals);
int16_t RynExecMacro(TableHdl table, char* result, const void* tokens, uint16_t size,
                     uint16_t decimals);
int16_t RynCheckStaticLink(const char* description);
int16_t RynCheckIndexDescription(uint8_t rltn, const char* description);
int16_t RynCheckFormat(const char* format);
int16_t RynGetFunctionCount(uint16_t tokenClass);
void RynGetFunctionName(uint16_t tokenClass, uint16_t index, char* buffer, uint16_t size);

/*
 * The environment of formulas and programs.  The command procedure carries out the
 * commands registered with RynRegisterCommands (token class 230, the command's code, its
 * arguments): 0 done, any other answer v fails the formula with -v.  Without one every
 * such command fails with error 1001.
 *
 * The login id is the host's window-message procedure: the engine sends its wait-window
 * (1243) and browse and form command messages (1224..1245) to it while the login is kept.
 * lParam is a number or the address of a zero-terminated ANSI text block that lives until
 * the procedure returns.
 */
typedef uint16_t (*HostExecProc)(uint16_t tokenClass, uint16_t code, CommandParamBlock* block);
typedef int32_t (*HostWindowMessageProc)(uint16_t message, int32_t wParam, intptr_t lParam);

int16_t RynSetPrimaryTable(TableHdl table);
void StartVarSection(void);
void EndVarSection(void);
void RynStartReport(void);
void RynEndReport(void);
int16_t RynDefineNewVar(const char* name, uint8_t type);
int16_t RynSetVar(const char* name, const char* value);
void RynVarsSetPageNo(uint16_t page);
void RynVarsIncPageNo(void);
void RynVarsResetStatFuncs(uint16_t level);
void RynVarsUpdateStatFuncs(void);
void InitCommands(void);
void ExitCommands(void);
int16_t RynRegisterCommands(uint16_t count, const RegisteredCommand* commands);
void RynSetExecProc(HostExecProc proc);
int16_t RynLogin(HostWindowMessageProc clientId);
void RynLogout(HostWindowMessageProc clientId);
void RynStopSend(void);
void RynContSend(void);
void RynEnableBreak(uint8_t on);
void RynSetProjectDir(const char* directory);

/*
 * Multi-user settings and descriptions (packed records).  NetParams: the directories whose
 * relations are shared ("AUTO": decided by the drive), the directory of the multi-user
 * files, this station's id (never 0 by default), the user name, the directories that are
 * never shared.
 */
#pragma pack(push, 1)
typedef struct NetParams {
    char NetModeDirs[257]; /* 0 */
    char NetDir[128];      /* 257 */
    uint32_t StationId;    /* 385 */
    char UserName[41];     /* 389 */
    char NeverShared[256]; /* 430 */
} NetParams;

typedef struct RltnInfo {
    char Directory[128];  /* 0 */
    char FileName[144];   /* 128: with its directory */
    uint32_t RecordCount; /* 272 */
    uint16_t FieldCount;  /* 276: data fields */
    uint16_t RecordSize;  /* 278 */
    uint32_t TableKB;     /* 280: the table file */
    uint32_t TotalKB;     /* 284: table, loadable indexes, memo and blob files */
    uint8_t MemoUsable;   /* 288 */
    uint8_t BlobUsable;   /* 289 */
} RltnInfo;

typedef struct IndexInfo {
    char Name[144];     /* 0 */
    uint16_t KeyLength; /* 144: without the record number */
    uint16_t HalfPage;  /* 146: half a page's capacity in entries */
    uint16_t Height;    /* 148 */
    uint32_t MaxKeys;   /* 150: half page capacity x 65534 */
    uint16_t PageSize;  /* 154 */
} IndexInfo;
#pragma pack(pop)

void RynSetNetParams(const NetParams* params);
void RynGetDefaultNetParams(NetParams* params);
void RynGetNetMonitorInfo(TableHdl table, uint16_t* users, uint16_t* waitingWriters,
                          uint16_t* lockState, char* buffer, uint16_t size);
void RynRltnGetInfo(uint8_t rltn, RltnInfo* info);
void RynIndexGetInfo(uint8_t rltn, const char* indexName, IndexInfo* info);

/* The word relations of a relation's full-text fields, and the full-text fields that use
 * one word relation: names each followed by a zero byte, the list cut to size and ended by
 * one more zero. */
int16_t RynRltnFullTextIndexGetIndexNames(uint8_t rltn, char* buffer, uint16_t size);
int16_t RynRltnFullTextIndexGetRelationNames(uint8_t rltn, uint8_t wordRltn, char* buffer,
                                             uint16_t size);

/*
 * Full-text indexes.  A full-text field is a relation field (type 12) whose link table
 * holds the occurrences and whose far relation is the word relation (field 1 the word,
 * an optional I field 2 the number of records holding it, the auto number the word
 * number).  These two records hold pointers and have the platform's natural layout.
 */
typedef struct FullTextParams {
    const char* WordRelation;  /* file name of the open word relation */
    const char* FullTextField; /* the relation's full-text field */
    const char* Fields;        /* zero-terminated names, ended by an empty name */
    const char* ExtraChars;    /* characters that also make words (digits ...) */
    const char* StopWordFile;  /* a word per line; empty: none */
    uint8_t Passed;            /* handed to the build */
    const char* WeightField;   /* an I field whose value weighs the record's words */
    uint32_t Limit;            /* a word in more records keeps no occurrences; 0 none */
    uint32_t Budget;           /* bytes of occurrences kept in memory; 0 one million */
    uint8_t Options[5];        /* continue, new words (0: none), HTML, rewrite, keys only */
    uint32_t RecordCount;      /* out: records of the relation */
    uint32_t WordCount;        /* out: records of the word relation */
    int32_t Result;            /* out: occurrences written, or the negated error */
} FullTextParams;

typedef struct FullTextQuery {
    const char* WordRelation;
    const char* Relations;  /* occurrence relations: names ended by an empty name, at most 10 */
    const char* Query;      /* words and patterns ("*", "?") joined by the operators */
    const char* ExtraChars;
    const char* Operators;  /* AND, OR, NOT characters; empty: ",", "+", "-" */
    int16_t Weight;
} FullTextQuery;

int16_t RynRltnCreateFullTextIndex(uint8_t rltn, FullTextParams* params, RynProgressProc progress);
int32_t RynTableMarkFullText(TableHdl table, const FullTextQuery* query);

#ifdef __cplusplus
static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
static_assert(sizeof(RegisteredCommand) == 67, "RegisteredCommand layout");
static_assert(sizeof(NetParams) == 686, "NetParams layout");
static_assert(sizeof(RltnInfo) == 290, "RltnInfo layout");
static_assert(sizeof(IndexInfo) == 156, "IndexInfo layout");
#else
_Static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
_Static_assert(sizeof(RegisteredCommand) == 67, "RegisteredCommand layout");
_Static_assert(sizeof(NetParams) == 686, "NetParams layout");
_Static_assert(sizeof(RltnInfo) == 290, "RltnInfo layout");
_Static_assert(sizeof(IndexInfo) == 156, "IndexInfo layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORTELLE_H */
