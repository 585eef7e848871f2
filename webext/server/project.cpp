/*
 * Keeps a project as a tree of families, each with one relation and its forms, reports, jobs,
 * lists and modules, and moves that tree to and from two streams. Load and Save handle the project
 * file, ReadConfiguration and WriteConfiguration the display settings, masks and browser formats
 * that are matched to the tree by name, so the project has to be loaded before its configuration.
 * The streams carry no record lengths: each reader must take the fields in exactly the order its
 * writer puts them. Passwords and relation keys stay scrambled in memory and in the file, and are
 * turned back where the plain text is needed. Collections own their items, and the relations
 * themselves live in the engine.
 */
#include "webext/server/project.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "vortelle.h"
#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/resource_strings.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/ryn_mask.h"

namespace kep {

namespace {

bool sameText(const std::string& a, const char* b) {
    return b && AnsiCompareCaseless(a.c_str(), b) == 0;
}

// Path texts are bounded by the longest Linux path.
constexpr int kMaxPath = 4095;

// The file name without folder (either separator) and, unless `withExtension`, extension.
std::string baseNameOf(const std::string& path, bool withExtension) {
    // A colon also ends the folder part, so "C:kunden.rel" gives "kunden.rel", or "kunden" without
    // its extension.
    const size_t slash = path.find_last_of("/\\:");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!withExtension) {
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos) base.erase(dot);
    }
    return base;
}

void writeLine(TwkStream& s, const std::string& text) {
    // Lines are cut to 255 characters; the line end comes on top of that.
    const size_t n = std::min<size_t>(text.size(), 255);
    if (n) s.Write(text.data(), static_cast<uint16_t>(n));
    s.Write("\r\n", 2);
}

// Reads a stream string into `dst`; false once the stream has failed.
bool readString(TwkStream& s, std::string& dst) {
    // ReadString hands over an array that has to be freed here; a null answer becomes an empty
    // text. dst is overwritten even when the stream has failed, so callers must look at the
    // answer.
    char* text = s.ReadString();
    dst = text ? text : "";
    delete[] text;
    return s.GetStatus() == stOk;
}

uint16_t readU16(TwkStream& s) {
    // Zeroed so that a failed read still gives a defined value; the failure itself shows in the
    // stream's status, which callers check.
    unsigned char b[2] = {0, 0};
    s.Read(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int32_t readI32(TwkStream& s) {
    unsigned char b[4] = {0, 0, 0, 0};
    s.Read(b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) |
                                (static_cast<uint32_t>(b[3]) << 24));
}

void writeU16(TwkStream& s, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    s.Write(b, 2);
}

void writeI32(TwkStream& s, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    s.Write(b, 4);
}

void writeString(TwkStream& s, const std::string& text) {
    s.WriteString(text.c_str());
}

// The object of one kind and its body; null when the kind is unknown or the stream failed.
TRynObject* readObject(TwkStream& s) {
    // The kind comes first because it decides which class is created and whether a form setting
    // follows. With an unknown kind the rest of the record cannot be skipped, as its length is not
    // stored, so the caller has to give up the whole load.
    const uint16_t kind = readU16(s);
    if (s.GetStatus() != stOk) return nullptr;
    TRynObject* object = NewObjectOfKind(kind);
    if (!object) return nullptr;
    std::string text;
    bool ok = readString(s, text);
    object->SetName(text);
    ok = ok && readString(s, text);
    object->SetFile(text);
    if (ok && kind == okForm) {
        // The cast is valid because NewObjectOfKind creates a TFormObject for okForm. The field
        // must be read for forms alone, matching TFormObject::Write.
        static_cast<TFormObject*>(object)->SetFormSetting(static_cast<int16_t>(readU16(s)));
        ok = s.GetStatus() == stOk;
    }
    if (!ok) {
        delete object;
        return nullptr;
    }
    return object;
}

}  // namespace

std::string Scrambled(const std::string& text, size_t limit) {
    // Works on a copy, since RynScrambleString changes a zero-terminated buffer in place;
    // characters beyond limit are dropped. The same call serves both directions: Open and
    // GetAdministrationPassword apply it to a scrambled text to get the plain one.
    std::vector<char> buffer(text.begin(), text.begin() + std::min(text.size(), limit));
    buffer.push_back('\0');
    RynScrambleString(buffer.data());
    return buffer.data();
}

// ---- objects ----

bool TRynObject::RemoveFile() {
    if (file.empty()) return true;
    std::error_code ec;
    // A file that does not exist also answers false, because remove reports that it deleted
    // nothing without setting an error. An object without a file name counts as done.
    return std::filesystem::remove(FileSystemPath(file.c_str()), ec) && !ec;
}

bool TRynObject::WriteInfo(TwkStream& s) {
    const std::string head = std::string(GetTypeName()) + ": " + name.substr(0, 255);
    writeLine(s, head.substr(0, head.size()));
    writeLine(s, file);
    return true;
}

// The kind is not part of the body; TRynFamily::Write puts it in front, where readObject expects
// it.
void TRynObject::Write(TwkStream& s) {
    writeString(s, name);
    writeString(s, file);
}

TFormObject::TFormObject() : TMaskObject(okForm) {}

TFormObject::~TFormObject() {
    delete browserFormat;
}

void TFormObject::Write(TwkStream& s) {
    TRynObject::Write(s);
    writeU16(s, static_cast<uint16_t>(formSetting));
}

int16_t TFormObject::LoadMask(TMask* mask) {
    // Without a mask the status is -10, otherwise the result of the mask's own Load. It is kept in
    // the object as well as returned.
    status = mask ? mask->Load(file.c_str()) : int16_t(-10);
    return status;
}

void TFormObject::SetBrowserFormat(TBrowserFormat* format) {
    // The form owns its format. Setting the same pointer again must do nothing, or the format
    // would be deleted and then kept as a dangling pointer; null just drops the old one.
    if (format == browserFormat) return;
    delete browserFormat;
    browserFormat = format;
}

void TFormObject::MakeBrowserFormat(TableHdl table) {
    SetBrowserFormat(new TBrowserFormat(table));
}

void TRynTextObject::SetFile(const std::string& text) {
    TRynObject::SetFile(text);
    const size_t dot = file.rfind('.');
    // The text flag follows the extension and has to be set again with each file name; "NOTES.txt"
    // counts as text since case is ignored.
    SetIsText(dot != std::string::npos && sameText(file.substr(dot), ".TXT"));
}

int TRynTextObject::AppendText(const std::string& text) {
    if (file.empty()) return -1;
    // Creates the file when it is missing, readable and writable by its owner alone. O_APPEND
    // makes each write land at the current end of the file, even if another process has extended
    // it.
    const int fd = ::open(FileSystemPath(file.c_str()).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    // write may take less than it was offered, so the rest is offered again. When a later round
    // fails the answer is -1, but the part already written stays in the file.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == text.size() ? 0 : -1;
}

std::string TModuleObject::GetProgramPath() const {
    const size_t slash = file.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = file.rfind('.');
    // A dot in front of the file name belongs to a folder: "v1.2/main" has its dot at 2 and its
    // name at 5, so it becomes "v1.2/main.PRG" and not "v1.PRG".
    const std::string stem = dot == std::string::npos || dot < start ? file : file.substr(0, dot);
    return stem + ".PRG";
}

void TModuleObject::LoadProcedureNames() {
    // Emptied before loading, so a program that cannot be loaded leaves no names of an earlier
    // one.
    procedureNames.FreeAll();
    const std::string program = GetProgramPath().substr(0, 255);
    if (RynLoadProgram(program.c_str()) != 0) return;
    const int16_t count = RynGetNumProcs();
    for (int16_t n = 1; n <= count; ++n) {
        char buffer[41] = {};
        RynGetProcParams(n, buffer, 40);
        // A procedure with parameters is passed over, so the list holds those that can be called
        // without arguments. The buffer is empty again at this point and can take the name.
        if (buffer[0] != 0) continue;
        RynGetProcInfo(n, buffer, 40);
        if (buffer[0] != 0) procedureNames.Insert(StrDup(buffer));
    }
    // Balances the RynLoadProgram above; the early return needs no unload because nothing was
    // loaded.
    RynUnloadProgram();
}

// The caller owns the new object. A kind added to the project needs a case here, or readObject
// refuses the files that contain it.
TRynObject* NewObjectOfKind(int kind) {
    switch (kind) {
        case okForm:
            return new TFormObject;
        case okReport:
            return new TReportObject;
        case okJob:
            return new TJobObject;
        case okList:
            return new TListObject;
        case okModule:
            return new TModuleObject;
        default:
            return nullptr;
    }
}

// ---- families ----

TRynFamily::~TRynFamily() {
    delete multiMask;
    // Has to run in this destructor: once the base class is being destroyed, a virtual call no
    // longer reaches this class's FreeItem, and the objects would not be deleted as TRynObject.
    FreeAll();
}

void TRynFamily::SetMultiMask(TMultiMask* mask) {
    if (mask == multiMask) return;
    delete multiMask;
    multiMask = mask;
}

void TRynFamily::Error(int code, int) {
    // Keeps the code until TakeError fetches it; a second error before that replaces the first.
    error = static_cast<int16_t>(code);
}

void TRynFamily::FreeItem(void* item) {
    // The collection holds untyped pointers, so the cast back is what lets the object's destructor
    // run.
    delete static_cast<TRynObject*>(item);
}

void TRynFamily::Write(TwkStream& s) {
    writeString(s, name);
    writeString(s, relationPath);
    writeU16(s, static_cast<uint16_t>(openMode));
    writeU16(s, static_cast<uint16_t>(location));
    writeU16(s, static_cast<uint16_t>(GetCount()));
    for (int i = 0; i < GetCount(); ++i) {
        // The kind goes before the body so that readObject can create the right class. The count
        // written above must match the number of objects that follow.
        writeU16(s, static_cast<uint16_t>(ObjectAt(i)->GetKind()));
        ObjectAt(i)->Write(s);
    }
}

void TRynFamily::WriteWithKey(TwkStream& s, int32_t key) {
    // The two key fields follow the last object, where Load looks for them when the project has an
    // access password.
    Write(s);
    writeString(s, relationKey);
    writeI32(s, storedOption == 0 ? 0 : storedOption ^ key);
}

bool TRynFamily::WriteInfo(TwkStream& s) {
    writeLine(s, name);
    writeLine(s, relationPath);
    return true;
}

namespace {
std::string baseDirectories[2];
}

void SetFamilyBaseDirectory(int which, const char* folder) {
    if (which < 0 || which > 1) return;
    std::string dir = folder ? folder : "";
    // A closing separator is added because Open joins folder and file name directly: "data" is
    // kept as "data/". A null folder clears the entry, and an index other than 0 or 1 is ignored.
    // The folders are shared by all families.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    baseDirectories[which] = dir;
}

int16_t TRynFamily::Open(const std::string& keyText, int32_t newOption) {
    std::string file = relationPath;
    // With location 0 or 2 and a base folder set, only the file name of relationPath is used:
    // "old/kunden.rel" under "data/" becomes "data/kunden.rel". Other locations, or an unset
    // folder, take the path as it stands.
    if (location == 0 && !baseDirectories[0].empty())
        file = baseDirectories[0] + baseNameOf(relationPath, true);
    else if (location == 2 && !baseDirectories[1].empty())
        file = baseDirectories[1] + baseNameOf(relationPath, true);
    file.resize(std::min<size_t>(file.size(), kMaxPath));
    int16_t answer;
    if (!keyText.empty()) {
        answer = RynRltnOpen(file.c_str(), keyText.c_str(), static_cast<uint32_t>(newOption),
                             static_cast<uint16_t>(openMode));
        // Remembered only once the engine has accepted the key, so a failed attempt does not
        // replace a key that worked.
        if (answer > 0) {
            relationKey = Scrambled(keyText);
            option = newOption;
        }
    } else if (!relationKey.empty()) {
        // relationKey is held scrambled, so it is turned back into the plain key for the engine.
        answer = RynRltnOpen(file.c_str(), Scrambled(relationKey).c_str(),
                             static_cast<uint32_t>(newOption), static_cast<uint16_t>(openMode));
    } else {
        answer = RynRltnOpen(file.c_str(), "", 0, static_cast<uint16_t>(openMode));
    }
    if (answer > 0) {
        relation = static_cast<uint8_t>(answer);
        return 0;
    }
    const size_t dot = file.rfind('.');
    // When opening a ".REL" file fails with -1, the engine is asked whether it has a handle under
    // this file name, and a non-zero handle is adopted as if the opening had succeeded.
    if (answer == -1 && dot != std::string::npos && sameText(file.substr(dot), ".REL")) {
        if (const uint8_t open = RynGetRltnHdl(file.c_str())) {
            relation = open;
            return 0;
        }
    }
    // Cleared so that a failed opening does not leave the handle of an earlier one behind.
    relation = 0;
    return answer;
}

int16_t TRynFamily::Restructure(const std::string& keyText, int32_t newOption,
                                uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                                RynProgressProc progress) {
    // Works on the handle that Open stored, so the relation has to be open.
    const int16_t answer =
        RynRltnRestructure(relation, keyText.c_str(), static_cast<uint32_t>(newOption), fieldCount,
                           fieldProc, user, progress);
    // Key and options change only when the engine reports success; otherwise they must go on
    // describing the relation as it still is. Both option fields are set, since storedOption is
    // the one that WriteWithKey saves.
    if (answer == 0) {
        relationKey = keyText.empty() ? "" : Scrambled(keyText);
        option = storedOption = newOption;
    }
    return answer;
}

TRynObject* TRynFamily::FindObject(const char* objectName) const {
    if (!objectName) return nullptr;
    for (int i = 0; i < GetCount(); ++i) {
        if (sameText(ObjectAt(i)->GetName(), objectName)) return ObjectAt(i);
    }
    return nullptr;
}

TRynObject* TRynFamily::FindObjectByKind(int kind, const char* baseName) const {
    for (int i = 0; i < GetCount(); ++i) {
        TRynObject* o = ObjectAt(i);
        if (o->GetKind() != kind) continue;
        // Without a base name the first object of the kind is the answer. Otherwise file names are
        // compared without folder, extension and case.
        if (!baseName || sameText(baseNameOf(o->GetFile(), false), baseName)) return o;
    }
    return nullptr;
}

int16_t TRynFamily::ObjectOrdinal(const TRynObject* object) const {
    int16_t ordinal = 0;
    for (int i = 0; i < GetCount(); ++i) {
        if (ObjectAt(i) == object) return ordinal;
        // Counts only objects of the same kind that come earlier: in form, report, form the second
        // form has ordinal 1. A null or foreign object gives -1.
        if (object && ObjectAt(i)->GetKind() == object->GetKind()) ++ordinal;
    }
    return -1;
}

TwkStrCollection* TRynFamily::ObjectNamesOfKind(int kind) const {
    auto* names = new TwkStrCollection(10, 10);
    // Equal names are kept, so the list has one entry for each object of the kind. The names are
    // copies and the caller owns the collection.
    names->Duplicates = true;
    for (int i = 0; i < GetCount(); ++i) {
        if (ObjectAt(i)->GetKind() == kind) names->Insert(StrDup(ObjectAt(i)->GetName().c_str()));
    }
    return names;
}

std::string TRynFamily::FullObjectName(const TRynObject* object, int n) const {
    if (!object) return "";
    std::string full = name + "." + object->GetName();
    // n counts the closing zero as well: "Kunden.Liste" has 12 characters and needs n of at least
    // 13. A name that is too long gives an empty text, since a cut one could stand for another
    // object.
    return static_cast<int>(full.size()) < n ? full : "";
}

namespace {

// The text a new object's file name starts with, by kind ("" for none).
std::string fileKindText(int kind) {
    // Indexed by kind, and the ids do not run in the order of the kinds. The range check goes up
    // to okModule, so raising that limit requires a longer table.
    static const int kIds[] = {0, 54100, 54101, 54103, 54102, 54104};
    char text[256] = {};
    if (kind > 0 && kind <= okModule) LoadResourceString(kIds[kind], text, 255);
    return text;
}

bool endsInNumber(const std::string& text, size_t& underscore) {
    // "LIST_12" gives true with the underscore at 4; "LIST_" and "LIST12" give false. The position
    // is only useful to the caller after true.
    underscore = text.find_last_of('_');
    if (underscore == std::string::npos || underscore + 1 == text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(underscore) + 1, text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool TRynFamily::MakeObjectFileName(int kind, const char* objectName, std::string& dst,
                                    int n) const {
    dst.clear();
    const std::string given = objectName ? objectName : "";
    if (given.empty() || n < 2) return false;
    // n is a buffer size, so one place is kept for the closing zero.
    const size_t room = static_cast<size_t>(n - 1);
    const std::string kindText = fileKindText(kind);
    std::string text = static_cast<int>(given.size()) + 17 < n && !kindText.empty()
                           ? kindText + "_" + given
                           : given.substr(0, room);
    // The first character is replaced, not preceded, so the length stays within room.
    if (IsNotLetter(text[0])) text[0] = 'A';
    for (size_t i = 1; i < text.size(); ++i) {
        if (IsNameDelimiter(text[i])) text[i] = '_';
    }
    // A candidate is taken if it equals either an object's name or its file name without
    // extension, ignoring case.
    const auto taken = [this](const std::string& candidate) {
        for (int i = 0; i < GetCount(); ++i) {
            if (sameText(ObjectAt(i)->GetName(), candidate.c_str()) ||
                sameText(baseNameOf(ObjectAt(i)->GetFile(), false), candidate.c_str()))
                return true;
        }
        return false;
    };
    if (!taken(text)) {
        dst = text;
        return true;
    }
    size_t underscore = 0;
    // Drops an old number so that numbers do not pile up: a taken "LIST_2" leads to "LIST_1" or
    // "LIST_3", not to "LIST_2_1".
    if (endsInNumber(text, underscore)) text.resize(underscore);
    for (int i = 1;; ++i) {
        const std::string suffix = "_" + std::to_string(i);
        if (suffix.size() + 2 > room) return false;
        // The stem gives way to the suffix. With n = 9 there is room for 8 characters, so a taken
        // "CUSTOMER" becomes "CUSTOM_1" and later "CUSTO_10". The search fails once fewer than two
        // characters of the stem would remain.
        const std::string stem = text.substr(0, std::min(text.size(), room - suffix.size()));
        if (stem.size() < 2) return false;
        if (!taken(stem + suffix)) {
            dst = stem + suffix;
            return true;
        }
    }
}

int16_t TRynFamily::TakeError() {
    // Reading the error also clears it, so a second call answers 0 until something fails again.
    return std::exchange(error, 0);
}

// ---- the project ----

TRynProject::~TRynProject() {
    // Done here and not left to the base class, for the same reason as in the family: FreeItem
    // must still be this class's own.
    FreeAll();
}

void TRynProject::Error(int code, int) {
    error = static_cast<int16_t>(code);
}

void TRynProject::FreeItem(void* item) {
    delete static_cast<TRynFamily*>(item);
}

int16_t TRynProject::Load(TwkStream& s, const char* password, int32_t newKey) {
    char tag[6] = {};
    s.Read(tag, 6);
    if (s.GetStatus() != stOk) return plReadError;
    if (std::memcmp(tag, "WRYNPJ", 6) != 0) return plBadTag;
    const uint16_t version = readU16(s);
    if (s.GetStatus() != stOk) return plReadError;
    // Later versions are refused because their additional fields would shift everything behind
    // them; earlier ones are read with the fields they lack left unchanged.
    if (version > kVersion) return plBadVersion;
    if (!readString(s, title) || !readString(s, accessPassword)) return plReadError;
    // The file holds the password scrambled, so the given one is scrambled before comparing. An
    // empty stored password asks for none, and a null argument counts as empty.
    if (!accessPassword.empty() &&
        AnsiCompareCaseless(accessPassword.c_str(), Scrambled(password ? password : "").c_str()) !=
            0)
        return plBadPassword;
    if (version > 10 && !readString(s, administrationPassword)) return plReadError;
    if (version > 11) {
        for (int i = 0; i < 3; ++i) {
            if (!readString(s, settingsText[i])) return plReadError;
        }
        // The order is that of the file, not of the arrays: settingNumber[3] is not stored, and
        // settingsText[3] stands between numbers 1 and 2. Save has to keep the same order.
        settingNumber[0] = readU16(s);
        settingNumber[1] = readU16(s);
        if (!readString(s, settingsText[3])) return plReadError;
        settingNumber[2] = readU16(s);
        settingNumber[4] = readU16(s);
        s.Read(settingsBuffer, sizeof settingsBuffer);
        // The block is read as raw bytes, so the closing zero is enforced for whoever uses it as
        // text.
        settingsBuffer[sizeof settingsBuffer - 1] = '\0';
        settingNumber[5] = readU16(s);
    }
    if (!readString(s, relationLinks)) return plReadError;
    const uint16_t families = readU16(s);
    if (s.GetStatus() != stOk) return plReadError;
    for (unsigned f = 0; f < families; ++f) {
        if (GetCount() >= MaxCollectionSize) return plReadError;
        auto* family = new TRynFamily;
        bool ok = readString(s, family->name) && readString(s, family->relationPath);
        family->openMode = static_cast<int16_t>(readU16(s));
        if (version > 12) family->location = static_cast<int16_t>(readU16(s));
        const uint16_t objects = readU16(s);
        ok = ok && s.GetStatus() == stOk;
        for (unsigned o = 0; ok && o < objects; ++o) {
            // The size limit is tested before reading, so an object that would not fit is not
            // created and lost. Either failure ends the load.
            TRynObject* object = family->GetCount() < MaxCollectionSize ? readObject(s) : nullptr;
            if (!object)
                ok = false;
            else
                family->Insert(object);
        }
        if (ok && HasAccessPassword()) {
            ok = readString(s, family->relationKey);
            const int32_t stored = readI32(s);
            family->option = family->storedOption = stored ^ newKey;
            ok = ok && s.GetStatus() == stOk;
        }
        if (!ok) {
            // The family is not in the project yet, so it must be deleted here, and its objects go
            // with it. Families inserted in earlier rounds stay in the project after a failed
            // load.
            delete family;
            return plReadError;
        }
        Insert(family);
    }
    // Set after everything has been read; Save passes this key to WriteWithKey.
    key = newKey;
    return plOk;
}

void TRynProject::Save(TwkStream& s) {
    s.Write("WRYNPJ", 6);
    // Written in the current version whatever version was loaded, so the optional fields that Load
    // tests for have to be present without exception.
    writeU16(s, kVersion);
    writeString(s, title);
    writeString(s, accessPassword);
    writeString(s, administrationPassword);
    for (int i = 0; i < 3; ++i) writeString(s, settingsText[i]);
    writeU16(s, settingNumber[0]);
    writeU16(s, settingNumber[1]);
    writeString(s, settingsText[3]);
    writeU16(s, settingNumber[2]);
    writeU16(s, settingNumber[4]);
    s.Write(settingsBuffer, sizeof settingsBuffer);
    writeU16(s, settingNumber[5]);
    writeString(s, relationLinks);
    writeU16(s, static_cast<uint16_t>(GetCount()));
    for (int i = 0; i < GetCount(); ++i) {
        // Must follow the same condition as in Load, or the reader would take the key fields for
        // the start of the next family.
        if (HasAccessPassword())
            FamilyAt(i)->WriteWithKey(s, key);
        else
            FamilyAt(i)->Write(s);
    }
}

TRynFamily* TRynProject::FindFamily(const char* familyName) const {
    if (!familyName) return nullptr;
    for (int i = 0; i < GetCount(); ++i) {
        if (sameText(FamilyAt(i)->name, familyName)) return FamilyAt(i);
    }
    return nullptr;
}

TRynFamily* TRynProject::FindFamilyByRelationFile(const char* fileName) const {
    if (!fileName) return nullptr;
    // The given name decides how to compare: "kunden" matches "data/kunden.rel", while
    // "kunden.rel" has to match with its extension. A name with a folder finds nothing, because
    // the folder is cut from the other side.
    const bool withExtension = std::strchr(fileName, '.') != nullptr;
    for (int i = 0; i < GetCount(); ++i) {
        if (sameText(baseNameOf(FamilyAt(i)->relationPath, withExtension), fileName))
            return FamilyAt(i);
    }
    return nullptr;
}

void TRynProject::FindObject(const char* fullName, TRynFamily*& family, TRynObject*& object) const {
    family = nullptr;
    object = nullptr;
    if (!fullName) return;
    const std::string full = fullName;
    // Splits at the last dot, so "A.B.Form1" means object "Form1" in family "A.B". A name without
    // a dot looks for a family alone, and a known family with an unknown object leaves object
    // null.
    const size_t dot = full.rfind('.');
    if (dot == std::string::npos) {
        family = FindFamily(fullName);
        return;
    }
    family = FindFamily(full.substr(0, dot).c_str());
    if (family) object = family->FindObject(full.substr(dot + 1).c_str());
}

bool TRynProject::FindIndexes(const char* fullName, int& familyIndex, int& objectIndex) const {
    familyIndex = objectIndex = -1;
    if (!fullName) return false;
    const std::string full = fullName;
    // Splits at the first dot, whereas FindObject uses the last. Without a dot the whole name is
    // the family's, and finding it is enough for true; objectIndex then stays -1.
    const size_t dot = full.find('.');
    TRynFamily* family = FindFamily(full.substr(0, dot).c_str());
    if (!family) return false;
    for (int i = 0; i < GetCount(); ++i) {
        if (FamilyAt(i) == family) familyIndex = i;
    }
    if (dot == std::string::npos) return true;
    TRynObject* object = family->FindObject(full.substr(dot + 1).c_str());
    for (int i = 0; object && i < family->GetCount(); ++i) {
        if (family->ObjectAt(i) == object) objectIndex = i;
    }
    // When the family exists but the object does not, the answer is false although familyIndex has
    // been set.
    return objectIndex >= 0;
}

TwkStrCollection* TRynProject::FamilyNames() const {
    auto* names = new TwkStrCollection(10, 10);
    names->Duplicates = true;
    for (int i = 0; i < GetCount(); ++i) names->Insert(StrDup(FamilyAt(i)->name.c_str()));
    return names;
}

void TRynProject::AddFamily(TRynFamily* family) {
    // The relations are taken down before the family joins and built again afterwards. A first
    // family has none to take down. The project owns the family from Insert on.
    if (GetCount() > 0) RynUnBuildRelations();
    Insert(family);
    RynBuildRelations("");
}

int16_t TRynProject::BuildRelations() {
    if (relationLinks.empty()) return RynBuildRelations("");
    // The engine takes zero-terminated descriptions ended by an empty one.
    std::string list = relationLinks;
    // "a\rb" becomes "a", zero, "b" and two more zeros: the first ends "b", the second is the
    // empty description that ends the list. An empty line between two descriptions would therefore
    // end it early.
    std::replace(list.begin(), list.end(), '\r', '\0');
    list.push_back('\0');
    list.push_back('\0');
    return RynBuildRelations(list.c_str());
}

void TRynProject::CloseAll() {
    // The families go first, and their relation handles with them. Then the links between the
    // relations are taken down before the relations are closed, which is skipped when the engine
    // has none.
    FreeAll();
    if (RynGetNumRelations() > 0) {
        RynUnBuildRelations();
        RynRltnCloseAll();
    }
}

std::string TRynProject::GetAdministrationPassword() const {
    return administrationPassword.empty() ? "" : Scrambled(administrationPassword);
}

void TRynProject::SetAdministrationPassword(const std::string& text) {
    // An empty password stays empty and is not scrambled, so that empty keeps meaning no password.
    administrationPassword = text.empty() ? "" : Scrambled(text);
}

void TRynProject::SetAccessPassword(const std::string& text, int32_t newKey) {
    accessPassword = text.empty() ? "" : Scrambled(text);
    key = newKey;
    // Brings the saved options up to those in use: Open changes option alone, and WriteWithKey
    // writes storedOption.
    for (int i = 0; i < GetCount(); ++i) FamilyAt(i)->storedOption = FamilyAt(i)->option;
}

namespace {

std::string folderOf(const std::string& projectPath) {
    const size_t slash = projectPath.find_last_of("/\\");
    // The separator stays on the folder: "work/shop.prj" gives "work/", and a bare file name gives
    // ".".
    return slash == std::string::npos ? "." : projectPath.substr(0, slash + 1);
}

template <class Change>
void forEachPath(TRynProject& project, Change change) {
    for (int i = 0; i < project.GetCount(); ++i) {
        TRynFamily* family = project.FamilyAt(i);
        family->relationPath = change(family->relationPath);
        for (int j = 0; j < family->GetCount(); ++j) {
            TRynObject* object = family->ObjectAt(j);
            // An object without a file is left alone, as turning an empty path into a full one
            // would give it a file it does not have.
            if (!object->GetFile().empty()) object->SetFile(change(object->GetFile()));
        }
    }
}

}  // namespace

void TRynProject::MakePathsAbsolute(const std::string& projectPath) {
    const std::string base = folderOf(projectPath);
    forEachPath(*this, [&](const std::string& path) {
        // One more than the longest path, for the closing zero.
        std::vector<char> dst(kMaxPath + 1);
        // A path that would leave the project's folder stays empty and opens nothing.
        if (path.empty() || !MakeAbsolutePath(dst.data(), path.c_str(), base.c_str(), kMaxPath))
            return std::string();
        return std::string(dst.data());
    });
}

void TRynProject::MakePathsRelative(const std::string& projectPath) {
    const std::string base = folderOf(projectPath);
    forEachPath(*this, [&](const std::string& path) {
        std::vector<char> dst(kMaxPath + 1);
        MakeRelativePath(dst.data(), path.c_str(), base.c_str(), kMaxPath);
        return std::string(dst.data());
    });
}

int16_t TRynProject::TakeError() {
    return std::exchange(error, 0);
}

// ---- the configuration file ----

namespace {

// Seven bytes with its closing zero, which is written and compared too.
constexpr char kConfigTag[7] = "WRYNCF";
constexpr uint16_t kConfigVersion = 13;

// Must mirror writeDisplay: one byte, a 32-bit value, then the numbers with 16 bits each.
void readDisplay(TwkStream& s, TRynObject::DisplaySettings& d) {
    s.Read(&d.flag, 1);
    d.value = readI32(s);
    for (int16_t& n : d.numbers) n = static_cast<int16_t>(readU16(s));
}

void writeDisplay(TwkStream& s, const TRynObject::DisplaySettings& d) {
    s.Write(&d.flag, 1);
    writeI32(s, d.value);
    for (int16_t n : d.numbers) writeU16(s, static_cast<uint16_t>(n));
}

}  // namespace

int16_t TRynProject::ReadConfiguration(const char* path) {
    TFileStream s(path, TFileStream::omRead);
    if (s.GetStatus() != stOk) return -1;
    char tag[7] = {};
    s.Read(tag, 7);
    const uint16_t version = readU16(s);
    if (s.GetStatus() != stOk) return -2;
    if (std::memcmp(tag, kConfigTag, 7) != 0 || version < 12 || version > kConfigVersion) return -4;
    // Read into a local first, so a file that ends early leaves the present values alone. The
    // sections after this are applied entry by entry, and a later -2 does not take them back.
    ConfigValues values;
    values.value = readI32(s);
    for (int16_t& n : values.numbers) n = static_cast<int16_t>(readU16(s));
    if (s.GetStatus() != stOk) return -2;
    config = values;

    std::string name;
    for (;;) {
        if (!readString(s, name)) return -2;
        // An empty name ends a section.
        if (name.empty()) break;
        TRynObject::DisplaySettings d;
        readDisplay(s, d);
        if (s.GetStatus() != stOk) return -2;
        TRynFamily* family = nullptr;
        TRynObject* object = nullptr;
        FindObject(name.c_str(), family, object);
        // Settings of an object the project no longer has were read all the same, to keep the
        // stream in step, and are dropped here.
        if (object) object->display = d;
    }
    // Version 12 has no section of masks, and looking for one would misread the browser formats.
    if (version > 12) {
        for (;;) {
            if (!readString(s, name)) return -2;
            if (name.empty()) break;
            const uint16_t maskVersion = readU16(s);
            if (s.GetStatus() != stOk) return -2;
            // Version 0 stands for a family without a mask; no body follows, and a mask the family
            // already has is kept.
            if (maskVersion == 0) continue;
            // A mask of a later format cannot be read, nor passed over.
            if (maskVersion > kMaskVersion) return -2;
            auto* mask = new TMultiMask(nullptr, true);
            if (mask->ReadBody(s, maskVersion) != 0 || s.GetStatus() != stOk) {
                delete mask;
                return -2;
            }
            if (TRynFamily* family = FindFamily(name.c_str()))
                family->SetMultiMask(mask);
            else
                delete mask;
        }
    }
    for (;;) {
        if (!readString(s, name)) return -2;
        if (name.empty()) break;
        // The format reads itself from the stream. Number and title behind it must be read before
        // deciding whether the form exists.
        auto* format = new TBrowserFormat(s, version, true);
        const uint16_t number = readU16(s);
        std::string formTitle;
        if (!readString(s, formTitle)) {
            delete format;
            return -2;
        }
        TRynFamily* family = nullptr;
        TRynObject* object = nullptr;
        FindObject(name.c_str(), family, object);
        // The kind is checked because the cast is valid for forms only; a name that now belongs to
        // another kind of object is ignored.
        if (object && object->GetKind() == okForm) {
            auto* form = static_cast<TFormObject*>(object);
            form->SetBrowserFormat(format);
            form->configNumber = number;
            form->SetTitle(formTitle);
        } else {
            delete format;
        }
    }
    return 0;
}

int16_t TRynProject::WriteConfiguration(const char* path) {
    // Written whole or not at all: a write that fails (a full disk) answers -1 and keeps the
    // configuration file as it was.
    return SaveFileWhole(path, -1, [this](THugeStream& s) { return writeConfiguration(s); });
}

int16_t TRynProject::writeConfiguration(THugeStream& s) {
    s.Write(kConfigTag, 7);
    writeU16(s, kConfigVersion);
    writeI32(s, config.value);
    for (int16_t n : config.numbers) writeU16(s, static_cast<uint16_t>(n));
    // Full names are written whole: a cut one would name another object or end the section.
    for (int i = 0; i < GetCount(); ++i) {
        TRynFamily* family = FamilyAt(i);
        for (int j = 0; j < family->GetCount(); ++j) {
            // Contains at least the dot, so even an object without a name does not end the
            // section.
            writeString(s, family->name + "." + family->ObjectAt(j)->GetName());
            writeDisplay(s, family->ObjectAt(j)->display);
        }
    }
    writeString(s, "");
    for (int i = 0; i < GetCount(); ++i) {
        if (FamilyAt(i)->name.empty()) continue;  // would end the section
        writeString(s, FamilyAt(i)->name);
        if (TMultiMask* mask = FamilyAt(i)->multiMask) {
            writeU16(s, kMaskVersion);
            mask->WriteBody(s);
        } else {
            writeU16(s, 0);
        }
    }
    writeString(s, "");
    for (int i = 0; i < GetCount(); ++i) {
        TRynFamily* family = FamilyAt(i);
        for (int j = 0; j < family->GetCount(); ++j) {
            if (family->ObjectAt(j)->GetKind() != okForm) continue;
            auto* form = static_cast<TFormObject*>(family->ObjectAt(j));
            writeString(s, family->name + "." + form->GetName());
            if (form->GetBrowserFormat()) {
                form->GetBrowserFormat()->Write(s);
            } else {
                // The reader expects a format behind each form name, so a form without one gets an
                // empty format in its place. After reading such a file back, the form has a format
                // object.
                TBrowserFormat empty;
                empty.Write(s);
            }
            writeU16(s, form->configNumber);
            writeString(s, form->GetTitle());
        }
    }
    writeString(s, "");
    return 0;
}

// ---- names ----

int16_t ValidateName(const char* text) {
    return CheckName(text);
}

std::string FamilyPartOfName(const char* fullName) {
    if (!fullName) return "";
    // The first dot ends the family's part; a name without a dot is returned whole, and null gives
    // an empty text.
    const char* dot = std::strchr(fullName, '.');
    return dot ? std::string(fullName, dot) : std::string(fullName);
}

const char* ExtensionOfKind(int kind) {
    static const char* const kExtensions[] = {".DAT", ".FRM", ".BER", ".JOB", ".LST", ".MOD"};
    // Indexed by kind, with ".DAT" for 0; kinds outside the table give "".
    return kind >= 0 && kind <= okModule ? kExtensions[kind] : "";
}

std::string KindNameOfKind(int kind) {
    static const int kIds[] = {54105, 54100, 54101, 54103, 0, 54104};
    char text[256] = {};
    // An id of 0 marks a kind without a text, here kind 4, which gives an empty name like a kind
    // outside the table.
    if (kind >= 0 && kind <= okModule && kIds[kind]) LoadResourceString(kIds[kind], text, 255);
    return text;
}

namespace {
// Registered when the library loads.
const int objectFormat = RegisterClipboardFormat("WRYNObject");
const int tableFormat = RegisterClipboardFormat("WRYNTable");
}  // namespace

int ObjectClipboardFormat() {
    return objectFormat;
}

int TableClipboardFormat() {
    return tableFormat;
}

}  // namespace kep
