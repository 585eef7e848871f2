#pragma once
// Reports: a banded layout kept in a mask (one page per band: report header, page header,
// group headers, body bands, group footers, page footer, report footer), the report file
// ("WRYNRP"), and printing over the records of a data source into pages of a spooler, with
// groups, columns and bands continued on the next page.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webext/foundation/wk_collection.h"
#include "webext/server/mask.h"

namespace kep {

class TSpooler;
class TDataSource;

// The hooks a report calls while printing: page numbers and the statistics functions of
// group levels, and the check of a selection against the current record.
class TCompiler {
public:
    virtual void SetPageNo(int n) = 0;
    virtual void IncPageNo() = 0;
    virtual void ResetStatFuncs(int level) = 0;
    virtual void UpdateStatFuncs() = 0;
    // True when `expression` is null or empty, or the current record fulfils it.
    virtual bool CheckSelection(TDataSource* source, const char* expression) = 0;

protected:
    ~TCompiler() = default;
};

// The hooks over the engine's report variables.
class TRynCompiler : public TCompiler {
public:
    void SetPageNo(int n) override;
    void IncPageNo() override;
    void ResetStatFuncs(int level) override;
    void UpdateStatFuncs() override;
    bool CheckSelection(TDataSource* source, const char* expression) override;
};

class TReportVariable : public TObject {
public:
    TReportVariable(const char* name, uint8_t type) : name(name ? name : ""), type(type) {}
    std::string name;
    uint8_t type = 0;
};

class TReportDataPos : public TDataPos {
public:
    explicit TReportDataPos(int groups) : groupValues(groups > 0 ? groups : 1, 10) {
        for (int i = 0; i < groups; ++i) groupValues.Insert(nullptr);
    }
    ~TReportDataPos() override { delete resumeData; }
    int32_t phase = 0;  // 0 not started, 1 printing, 2 no more records, 3 finished
    int32_t lastBand = -1;
    int32_t band = 0;
    int32_t groupLevel = 0;
    int32_t changedLevel = INT_MAX;
    TStringList groupValues;  // one value per group level (StrDup), null before the first
    int32_t resumeElement = 0;
    TDataPos* resumeData = nullptr;
};

class TReport : public TObject {
public:
    explicit TReport(bool forLoading);
    ~TReport() override;
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    virtual int16_t Load(THugeStream& s);
    virtual int16_t Save(THugeStream& s);
    // 0, or -1 when the report cannot be printed or a page could not be made.
    virtual int Print(TDataSource* source, TCompiler* compiler, TSpooler& spooler);
    virtual void PrintPage(TSgmlContext& c, TReportDataPos& state);
    virtual void CreateMask(bool empty) = 0;

    int16_t LoadFile(const char* path);
    // 0; -1 when the file cannot be made; -2 or -3 (Save's answers) when it cannot be
    // written, and the file then stays as it was.
    int16_t SaveFile(const char* path);
    void SetTitle(const char* t) { title = t ? t : ""; }
    const std::string& GetTitle() const { return title; }
    void SetAccessPath(const char* t) { accessPath = t ? t : ""; }
    void SetSelection(const char* t) { selection = t ? t : ""; }
    void SetVariables(TwkPtrArray<TReportVariable>* v);
    bool FirstRecordMatches(TDataSource* source, TCompiler* compiler);

    // Band indices of the current mask.
    int GroupCount() const;
    int FirstBody() const { return 2 + GroupCount(); }
    int LastBody() const;
    int PageFooter() const { return mask->GetCount() - 2; }
    int ReportFooter() const { return mask->GetCount() - 1; }
    int ColumnCount() const { return columns < 1 ? 1 : columns; }

    TMask* mask = nullptr;
    std::string title;
    int16_t paperFormat = 9;
    TSize pageSize{2100, 2970};
    int16_t orientation = 1;
    TRect margins;
    int16_t columns = 1;
    TPoint columnGap;
    std::string accessPath;
    std::string selection;
    TwkPtrArray<TReportVariable>* variables = nullptr;
    uint32_t relationMask = 0;
    TRect printArea;
    TReportDataPos* state = nullptr;
    TDataSource* source = nullptr;
    TCompiler* compiler = nullptr;

protected:
    // False when the page is full and the band goes on on the next page.
    bool PrintBand(TSgmlContext& c, int band, int& x, int& y);
    void PrintFixed(TSgmlContext& c, int band, int x, int& y, TPoint limit);
    void SwitchTable(TSgmlContext& c, int band);
    void StoreGroupValues(bool compare);
    // The values of the variables of the same names where the report is printed (a module's
    // procedure that chose what its report shows), for the report's variables of type 'R'
    // (numbers) and 'S' (texts): each as a formula that gives the value.
    std::vector<std::pair<std::string, std::string>> CarriedValues() const;
    void SortElements();
    // Whether a band has a condition that did not compile at the last CompileConditions.
    bool ConditionRefused() const;
};

class TRynReport : public TReport {
public:
    explicit TRynReport(bool forLoading = false);
    void CreateMask(bool empty) override;
};

}  // namespace kep
