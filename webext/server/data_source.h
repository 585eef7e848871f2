#pragma once
// Data sources: the current record of one engine table with its fields, navigation,
// editing, marks, searching, memo and blob values, and the views that are told about every
// move and change.  Masks, their input fields and reports work on a data source instead of
// the engine's table functions.
//
// Results the caller expects come back as answers; unexpected engine results throw
// XDataSource naming the operation.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/foundation/wk_collection.h"

namespace kep {

class TFormattedText;
class TPicture;
class THugeStream;

// The observer of a data source.  Every notification goes to the views in list order and is
// skipped during a block operation.
class TDataView {
public:
    virtual void Refresh() = 0;
    virtual void MarksChanged(int32_t recNo) = 0;  // 0: several
    virtual void Cancelled(int32_t recNo) = 0;
    virtual void EditStarted(int32_t recNo) = 0;  // 0: a new record
    virtual void Posted(int32_t recNo) = 0;
    virtual void Deleted(int32_t recNo) = 0;
    virtual void MovedBy(int32_t n) = 0;
    virtual void PositionedAt(int32_t recNo) = 0;
    virtual bool CanLeave(int32_t recNo) = 0;  // asked before a post
    virtual void FieldChanged(int16_t fieldNo) = 0;

protected:
    ~TDataView() = default;
};

class XDataSource {
public:
    XDataSource(const char* operation, int32_t code, TableHdl table);
    const char* Text() const { return text; }

    TableHdl table;
    int32_t code;
    char text[128];
};

// A picture or blob value: embedded data (a picture) or a reference to a file.
class TBlob : public TObject {
public:
    TBlob() { ++liveCount; }
    TBlob(const TBlob& other);
    TBlob& operator=(const TBlob&) = delete;
    ~TBlob() override;

    int32_t type = 0;  // picture type code
    uint8_t embedded = 1;
    TPicture* picture = nullptr;
    std::string fileName;

    static int liveCount;
};

class TField : public TObject {
public:
    ~TField() override = default;
};

class TAlphanumField : public TField {
public:
    std::string formula;
    int32_t checkKind = 0;  // 1 or 2 range, 3 condition, 4 picture, 0 none
    std::string checkText;
    std::string checkMessage;
    std::string defaultExpr;
};

class TMemoDataField : public TField {
public:
    TFormattedText* cached = nullptr;  // belongs to whoever set it
};

class TBlobDataField : public TField {
public:
    TBlob* cached = nullptr;  // belongs to whoever set it
};

enum EditState : int32_t { esBrowse = 0, esEdit = 1, esAppend = 2 };

// MoveTo targets below 0.
enum MoveTarget : int32_t {
    mtFirst = -1,
    mtPrior = -2,
    mtNext = -3,
    mtLast = -4,
    mtPriorMarked = -5,
    mtNextMarked = -6,
};

class TDataSource : public TObject {
public:
    TDataSource();
    ~TDataSource() override;

    virtual void Relink() = 0;
    virtual int StartReport() { return 0; }
    virtual void EndReport() {}
    virtual std::string GetRelationName(bool withExtension) = 0;
    virtual TableHdl GetTableHandle() { return table; }
    virtual int16_t GetRelationHandle() = 0;
    virtual int32_t GetRecNo() = 0;
    virtual int32_t RecordCount() = 0;
    virtual void StartProtected() = 0;
    virtual void EndProtected() = 0;
    virtual void PrepareRun(int32_t) {}
    virtual bool GetFormula(const char* field, std::string& formula);
    virtual void SetFormula(const char* field, const char* text, uint8_t flag);
    virtual bool GetDefaultExpr(const char* field, std::string& expr);
    virtual void SetDefaultExpr(const char* field, const char* text);
    virtual int16_t GetNumFields() = 0;
    virtual int16_t GetFieldNo(const char* name) = 0;
    virtual int16_t GetFieldSpec(int16_t fieldNo, FieldSpec& spec) = 0;
    virtual int16_t Append() = 0;
    virtual int16_t AppendDuplicate() = 0;
    virtual int16_t AppendLinked(TableHdl masterTable) = 0;
    virtual int16_t AppendWithLinkInfo(const char* info) = 0;
    virtual int16_t Edit() = 0;
    virtual int16_t Delete() = 0;
    virtual int16_t DeleteMarked(RynProgressProc progress, uint8_t option) = 0;
    virtual int MoveBy(int32_t n) = 0;
    virtual int GotoMark(int32_t direction) = 0;
    virtual int MoveTo(int32_t target) = 0;
    virtual void Cancel() = 0;
    virtual int Post() = 0;
    virtual int Confirm() = 0;
    virtual std::string GetStr(const char* field) = 0;
    virtual TFormattedText* GetMemo(const char* field) = 0;
    virtual void SetMemo(const char* field, TFormattedText* text);
    virtual bool HasMemo(const char* field, const TFormattedText* text);
    virtual TBlob* GetBlob(const char* field) = 0;
    virtual THugeStream* GetBlobStream(const char* field, int32_t& type) = 0;
    virtual void SetBlob(const char* field, TBlob* blob);
    virtual bool HasBlob(const char* field, const TBlob* blob);
    virtual bool IsMarked(int32_t recNo) = 0;
    virtual void MarkCurrent() = 0;
    virtual void UnmarkCurrent() = 0;
    virtual void UnmarkAll() = 0;
    virtual int16_t SortMarked(const char* description) = 0;
    virtual uint32_t GetNumMarks() = 0;
    virtual void SetSelection(const char*) {}
    // Whether the last SetSelection was given a condition that does not compile.
    virtual bool SelectionRefused() const { return false; }
    // A search by condition from the first record, and its continuation; `mode` is the
    // engine's progress procedure of the search (null: none), whose answer 1 stops it.
    virtual int Search(const char* text, RynProgressProc mode) = 0;
    virtual int Mark(const char* condition, uint16_t mode, RynProgressProc progress) = 0;
    virtual int SearchContinue(RynProgressProc mode) = 0;
    // Runs `replacement` ("FIELD = expression, ...") on the records `selection` accepts: the
    // number changed (see RynTableReplace).
    virtual int32_t Replace(const char* selection, const char* replacement,
                            RynProgressProc progress, uint8_t withTransaction) = 0;
    virtual int FindRec(const char* indexName, const char* keyText, bool& found) = 0;
    virtual std::string GetIndexNames() = 0;
    virtual std::string GetAccess() = 0;
    virtual bool SetAccess(const char* accessPath) = 0;
    virtual std::string GetIndexDesc(const char* indexName, bool withFieldNumbers) = 0;
    virtual std::string GetIdInfo() = 0;
    virtual int32_t GetAutoNo() = 0;
    virtual void StartBlockOperation();
    virtual void EndBlockOperation();
    virtual bool IsDirty() = 0;
    // Formulas on the source's table (see TRynDataSource); without a table they answer -1.
    virtual void ApplyDefaults() {}
    virtual void SetPrimaryTable() {}
    virtual int16_t Tokenize(char* tokens, const char* text);
    virtual int16_t Solve(char* result, const char* tokens, uint16_t size, uint16_t decimals);
    // Sets the field from `value` and checks it against the field's check: 0, or a negative
    // answer with its message written into `message` (size bytes) when that is empty.
    virtual int CheckField(const char* field, const char* value, char* message, int size);

    int32_t GetCheck(const char* field, std::string& text, std::string& message);
    void SetCheck(const char* field, int32_t kind, const char* text, const char* message);
    void AddView(TDataView* view) { views.Insert(view); }
    void RemoveView(TDataView* view);
    void SetEditState(int32_t n) { editState = n; }
    int32_t GetEditState() const { return editState; }
    bool InBlock() const { return inBlock != 0; }
    bool Resync();

    TField* FieldAt(int16_t fieldNo) const;  // 1-based; null when none

protected:
    template <class Call>
    void Tell(Call call) {
        if (inBlock) return;
        for (int i = 0; i < views.GetCount(); ++i) call(*static_cast<TDataView*>(views.At(i)));
    }
    TField* FieldNamed(const char* field, int16_t* fieldNo = nullptr);
    void BuildFieldList();

    std::string name;
    int32_t borrowed = 0;
    TDataSource* master = nullptr;
    uint8_t flag = 0;
    uint8_t savedFlag = 0;
    uint8_t inBlock = 0;
    int32_t editState = esBrowse;
    int32_t savedEditState = esBrowse;
    TwkCollection views;   // not owned: the views belong to whoever added them
    TwkCollection fields;  // TField*, null for fields that hold nothing
    std::string linkName;
    TableHdl table = 0;
};

class TRynDataSource : public TDataSource {
public:
    TRynDataSource(TableHdl table, bool borrowed);
    explicit TRynDataSource(uint8_t relation);
    TRynDataSource(const char* relationName, TDataSource* master, const char* linkName);
    ~TRynDataSource() override;

    void Relink() override;
    std::string GetRelationName(bool withExtension) override;
    int16_t GetRelationHandle() override { return RynTableGetRltnHdl(table); }
    int32_t GetRecNo() override { return RynTableGetRecNo(table); }
    int32_t RecordCount() override { return RynTableRecordCount(table); }
    void StartProtected() override { RynTableStartProtected(table); }
    void EndProtected() override { RynTableEndProtected(table); }
    void SetFormula(const char* field, const char* text, uint8_t flag) override;
    int16_t GetNumFields() override { return RynTableGetNumFields(table); }
    int16_t GetFieldNo(const char* fieldName) override;
    int16_t GetFieldSpec(int16_t fieldNo, FieldSpec& spec) override;
    int16_t Append() override;
    int16_t AppendDuplicate() override;
    int16_t AppendLinked(TableHdl masterTable) override;
    int16_t AppendWithLinkInfo(const char* info) override;
    int16_t Edit() override;
    int16_t Delete() override;
    int16_t DeleteMarked(RynProgressProc progress, uint8_t option) override;
    int MoveBy(int32_t n) override;
    int GotoMark(int32_t direction) override;
    int MoveTo(int32_t target) override;
    void Cancel() override;
    int Post() override;
    int Confirm() override;
    std::string GetStr(const char* field) override;
    TFormattedText* GetMemo(const char* field) override;
    TBlob* GetBlob(const char* field) override;
    THugeStream* GetBlobStream(const char* field, int32_t& type) override;
    bool IsMarked(int32_t recNo) override { return RynTableIsMarked(table, recNo) != 0; }
    void MarkCurrent() override;
    void UnmarkCurrent() override;
    void UnmarkAll() override;
    int16_t SortMarked(const char* description) override;
    uint32_t GetNumMarks() override { return RynTableGetNumMarks(table); }
    int Search(const char* text, RynProgressProc mode) override;
    int Mark(const char* condition, uint16_t mode, RynProgressProc progress) override;
    int SearchContinue(RynProgressProc mode) override;
    int32_t Replace(const char* selection, const char* replacement, RynProgressProc progress,
                    uint8_t withTransaction) override;
    int FindRec(const char* indexName, const char* keyText, bool& found) override;
    std::string GetIndexNames() override;
    std::string GetAccess() override;
    bool SetAccess(const char* accessPath) override;
    std::string GetIndexDesc(const char* indexName, bool withFieldNumbers) override;
    std::string GetIdInfo() override;
    int32_t GetAutoNo() override { return RynTableGetAutoNo(table); }
    void StartBlockOperation() override;
    void EndBlockOperation() override;
    bool IsDirty() override { return RynTableIsDirty(table) != 0; }
    // Every alphanumeric field with a default expression gets its value (after an append).
    void ApplyDefaults() override;
    void SetPrimaryTable() override { RynSetPrimaryTable(table); }
    int16_t Tokenize(char* tokens, const char* text) override;
    int16_t Solve(char* result, const char* tokens, uint16_t size, uint16_t decimals) override;
    int CheckField(const char* field, const char* value, char* message, int size) override;

    // The relation's folder, with a trailing separator; "" when unknown.
    std::string RelationDir();

private:
    int16_t Appended(const char* operation, int16_t r);
    void WriteMemo(int16_t fieldNo, TFormattedText& text);
    void WriteBlob(int16_t fieldNo, TBlob& blob);
    // A stored file reference as a path inside the relation's folder; "" when it leaves it.
    std::string ResolveReference(const std::string& stored);
};

// What Confirm answers for the engine's confirm result: 0 written, -2 locked (the edit stays
// open), -3 an empty record (the append was cancelled), -6 nothing written (the edit was
// closed), -5 duplicate key, -4 any other failure.
int ConfirmAnswer(int16_t engineResult);

// The name of open relation n + 1.
std::string OpenRelationName(int n);

}  // namespace kep
