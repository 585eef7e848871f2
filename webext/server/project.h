#pragma once
// The project the web extension publishes: families of objects (forms, reports, jobs,
// lists, program modules), each family working on one engine relation, and the project
// file ("WRYNPJ", versions up to 13) that stores them with the access and administration
// passwords (scrambled) and the text that links the relations.
//
// Owned strings are std::string; an empty one is what the file stores as null.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/foundation/wk_collection.h"

namespace kep {

class TwkStream;
class THugeStream;
class TBrowserFormat;
class TMask;
class TMultiMask;

enum ObjectKind : int16_t {
    okData = 0,
    okForm = 1,
    okReport = 2,
    okJob = 3,
    okList = 4,
    okModule = 5,
};

// Answers of TRynProject::Load.
enum ProjectLoadResult : int16_t {
    plOk = 0,
    plReadError = -2,
    plBadTag = -3,
    plBadVersion = -4,
    plBadPassword = -6,
};

class TRynObject : public TObject {
public:
    explicit TRynObject(int16_t kind) : kind(kind) {}
    ~TRynObject() override = default;

    // Deletes the object's file; true when there is none or it was deleted.
    virtual bool RemoveFile();
    // "<type>: <name>" CR LF "<file>" CR LF, each text at most 255 characters.
    virtual bool WriteInfo(TwkStream& s);
    virtual const char* GetTypeName() const { return "Objekt"; }
    virtual void Write(TwkStream& s);

    void SetName(const std::string& text) { name = text; }
    virtual void SetFile(const std::string& text) { file = text; }
    const std::string& GetName() const { return name; }
    const std::string& GetFile() const { return file; }
    int16_t GetKind() const { return kind; }

    int16_t status = 0;

    // Display settings, from the configuration file.
    struct DisplaySettings {
        uint8_t flag = 0;
        int32_t value = 0;
        int16_t numbers[4] = {0, 0, 0, 0};
    } display;

protected:
    int16_t kind;
    std::string name;
    std::string file;
};

class TMaskObject : public TRynObject {
public:
    using TRynObject::TRynObject;
    const char* GetTypeName() const override { return "Maske"; }
    // Loads the object's file into `mask`; the answer is also kept in status.
    virtual int16_t LoadMask(TMask* mask) = 0;
};

class TFormObject : public TMaskObject {
public:
    TFormObject();
    ~TFormObject() override;
    const char* GetTypeName() const override { return "Formular"; }
    void Write(TwkStream& s) override;
    // The mask's answer to loading the form's file (see TMask::Load); -10 without a mask.
    int16_t LoadMask(TMask* mask) override;

    int16_t GetFormSetting() const { return formSetting; }
    void SetFormSetting(int16_t v) { formSetting = v; }
    // Takes `format` over; the old column layout is deleted.
    void SetBrowserFormat(TBrowserFormat* format);
    // A new column layout of the table: one column per field.
    void MakeBrowserFormat(TableHdl table);
    TBrowserFormat* GetBrowserFormat() const { return browserFormat; }
    void SetTitle(const std::string& text) { title = text; }
    const std::string& GetTitle() const { return title; }

    uint16_t configNumber = 0;  // from the configuration file

private:
    std::string title;
    int16_t formSetting = -1;
    TBrowserFormat* browserFormat = nullptr;
};

class TReportObject : public TRynObject {
public:
    TReportObject() : TRynObject(okReport) {}
    const char* GetTypeName() const override { return "Bericht"; }
};

class TListObject : public TRynObject {
public:
    TListObject() : TRynObject(okList) {}
    const char* GetTypeName() const override { return "Liste"; }
};

class TRynTextObject : public TRynObject {
public:
    using TRynObject::TRynObject;
    // A file whose extension is ".TXT" (any case) makes the object a text.
    void SetFile(const std::string& text) override;
    bool GetIsText() const { return isText != 0; }
    void SetIsText(bool text) { isText = text ? 1 : 0; }
    // Appends `text` to the object's file: -1 when it cannot be opened, else 0.
    int AppendText(const std::string& text);

private:
    uint8_t isText = 0;
};

class TJobObject : public TRynTextObject {
public:
    TJobObject() : TRynTextObject(okJob) {}
    const char* GetTypeName() const override { return "Job"; }
};

class TModuleObject : public TRynTextObject {
public:
    TModuleObject() : TRynTextObject(okModule) {}
    ~TModuleObject() override = default;
    const char* GetTypeName() const override { return "Modul"; }
    // The compiled program beside the module: the file name's extension replaced by ".PRG"
    // (or ".PRG" appended when the name has none).
    std::string GetProgramPath() const;
    // The names of the program's procedures that take no parameters (those that can run by
    // name); empty when the program does not load.
    void LoadProcedureNames();

    TStringList procedureNames;
};

// The folders a family's relation is taken from instead of its own (location 0: the first,
// location 2: the second); empty: none.  Process-wide; stored with a trailing "/".
void SetFamilyBaseDirectory(int which, const char* folder);

// A new object of `kind` (1 to 5), or null.
TRynObject* NewObjectOfKind(int kind);

class TRynFamily : public TwkCollection {
public:
    TRynFamily() : TwkCollection(10, 10) {}
    ~TRynFamily() override;

    void Error(int code, int info) override;
    void FreeItem(void* item) override;
    virtual void Write(TwkStream& s);
    virtual void WriteWithKey(TwkStream& s, int32_t key);
    virtual bool WriteInfo(TwkStream& s);

    TRynObject* ObjectAt(int i) const { return static_cast<TRynObject*>(At(i)); }
    // Opens the family's relation in the engine: 0, or the engine's answer.
    int16_t Open(const std::string& keyText, int32_t option);
    // Restructures the family's relation (RynRltnRestructure with the fields the procedure
    // gives); on 0 the key text (scrambled) and the option become the family's.
    int16_t Restructure(const std::string& keyText, int32_t newOption, uint16_t fieldCount,
                        RynFieldProc fieldProc, void* user, RynProgressProc progress);
    TRynObject* FindObject(const char* objectName) const;
    // The first object of `kind` whose file name without folder and extension is
    // `baseName` (any case); any of that kind when `baseName` is null.
    TRynObject* FindObjectByKind(int kind, const char* baseName) const;
    int16_t ObjectOrdinal(const TRynObject* object) const;
    TwkStrCollection* ObjectNamesOfKind(int kind) const;
    // "<family>.<object>" when it has fewer than n characters, else "".
    std::string FullObjectName(const TRynObject* object, int n) const;
    // A name for a new object of `kind` from `name`, fewer than n characters, that no object
    // of the family has (as name or file name): the kind's text and "_" before the name when
    // that fits, "A" for a first character that is not a letter, "_" for delimiters, and
    // "_1", "_2", ... (in place of such an ending) when the name is taken.  False, with an
    // empty `dst`, when no such name fits.
    bool MakeObjectFileName(int kind, const char* name, std::string& dst, int n) const;
    int16_t TakeError();

    std::string name;
    int32_t location = 1;
    uint8_t relation = 0;
    std::string relationPath;
    int16_t openMode = -1;
    std::string relationKey;  // scrambled
    int32_t storedOption = 0;
    int32_t option = 0;
    TMultiMask* multiMask = nullptr;  // owned: the family's table view, kept in the configuration
    int16_t error = 0;
    void SetMultiMask(TMultiMask* mask);
};

class TRynProject : public TwkCollection {
public:
    static constexpr uint16_t kVersion = 13;

    TRynProject() : TwkCollection(10, 10) {}
    ~TRynProject() override;

    void Error(int code, int info) override;
    void FreeItem(void* item) override;
    // Reads a project file (see ProjectLoadResult).  Families read before an error stay.
    virtual int16_t Load(TwkStream& s, const char* password, int32_t key);
    virtual void Save(TwkStream& s);

    TRynFamily* FamilyAt(int i) const { return static_cast<TRynFamily*>(At(i)); }
    TRynFamily* FindFamily(const char* familyName) const;
    TRynFamily* FindFamilyByRelationFile(const char* fileName) const;
    // Family before the last ".", object after it.
    void FindObject(const char* fullName, TRynFamily*& family, TRynObject*& object) const;
    // Family before the first ".", object after it; -1 for what is not found.
    bool FindIndexes(const char* fullName, int& familyIndex, int& objectIndex) const;
    TwkStrCollection* FamilyNames() const;
    void AddFamily(TRynFamily* family);
    int16_t BuildRelations();
    void CloseAll();
    // The administration password in clear text; "" when there is none.
    std::string GetAdministrationPassword() const;
    void SetAdministrationPassword(const std::string& text);
    void SetAccessPassword(const std::string& text, int32_t newKey);
    bool HasAccessPassword() const { return !accessPassword.empty(); }
    // Relation and object paths against (from) the folder of the project file.
    void MakePathsAbsolute(const std::string& projectPath);
    void MakePathsRelative(const std::string& projectPath);
    int16_t TakeError();

    // The configuration file beside the project: display settings per object, the masks of
    // the families and the column layouts of the forms.  Read: 0; -1 when the file cannot
    // be opened; -4 for a wrong tag or version; -2 for a stream error (what was read until
    // then stays applied).  Write: 0, or -1 when the file cannot be created or written (the
    // file then stays as it was).
    int16_t ReadConfiguration(const char* path);
    int16_t WriteConfiguration(const char* path);

    std::string title;
    std::string settingsText[4];
    uint16_t settingNumber[6] = {100, 1, 0, 0, 0, 0};
    char settingsBuffer[81] = {};
    std::string relationLinks;
    int32_t key = 0;
    // Filled from the configuration file.
    struct ConfigValues {
        int32_t value = 0;
        int16_t numbers[4] = {0, 0, 0, 0};
    } config;
    int16_t error = 0;

private:
    int16_t writeConfiguration(THugeStream& s);

    std::string accessPassword;          // scrambled
    std::string administrationPassword;  // scrambled
};

// 1 when the length lies outside 1 to 39, 2 for a bad character, else 0.
int16_t ValidateName(const char* text);
// The text before the first ".".
std::string FamilyPartOfName(const char* fullName);
const char* ExtensionOfKind(int kind);
// The kind's text from the string table ("" for lists and unknown kinds).
std::string KindNameOfKind(int kind);
// The clipboard formats of project objects and tables, registered when the library loads.
int ObjectClipboardFormat();
int TableClipboardFormat();
// `text` passed through the engine's scrambling (at most `limit` characters of it).
std::string Scrambled(const std::string& text, size_t limit = 40);

}  // namespace kep
