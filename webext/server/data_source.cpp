/*
 * Connects form views with a table of the database engine: it moves through records, edits and
 * appends them, and tells the views what happened. One edit or append can be open at a time,
 * tracked in editState. Memos and blobs set by a view are only remembered as pointers until Post
 * writes them to the engine and confirms the record; Cancel forgets them. The append, delete and
 * move methods call Post first, so an open change is dealt with before the table leaves its
 * record. TDataSource holds what needs no engine, and TRynDataSource adds the engine calls.
 */
#include "webext/server/data_source.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fs/path_mapping.h"
#include "platform/text/cp1252.h"
#include "webext/foundation/formatted_text.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/picture_validator.h"
#include "webext/server/ryn_stream.h"

namespace kep {

// ---- errors and values ----

XDataSource::XDataSource(const char* operation, int32_t c, TableHdl t) : table(t), code(c) {
    // A null operation prints as empty text. Operation "Post" with code -4 on table 7 reads "Post:
    // Code = -4, TableHdl = 7".
    std::snprintf(text, sizeof text, "%s: Code = %d, TableHdl = %d", operation ? operation : "",
                  static_cast<int>(c), static_cast<int>(t));
}

int TBlob::liveCount = 0;

TBlob::TBlob(const TBlob& other)
    : TObject(), type(other.type), embedded(other.embedded), fileName(other.fileName) {
    // The destructor lowers the count for each blob, so a constructor has to raise it.
    ++liveCount;
    if (other.picture) {
        // The picture is cloned because each blob deletes its own. If cloning fails with a TXBase,
        // the copy goes on without a picture but keeps type and file name.
        try {
            picture = ClonePicture(*other.picture);
        } catch (const TXBase&) {
            picture = nullptr;
        }
    }
}

TBlob::~TBlob() {
    delete picture;
    --liveCount;
}

// ---- the interface's own part ----

TDataSource::TDataSource() : views(10, 5), fields(10, 10) {}

TDataSource::~TDataSource() {
    // The views are not told; they and the cached memo and blob values are not ours.
    while (views.GetCount() > 0) views.AtDelete(views.GetCount() - 1);
    // The collection holds untyped pointers, so the cast is needed for the right destructor.
    // Entries may be null, which delete accepts.
    for (int i = 0; i < fields.GetCount(); ++i) delete static_cast<TField*>(fields.At(i));
    while (fields.GetCount() > 0) fields.AtDelete(fields.GetCount() - 1);
}

void TDataSource::RemoveView(TDataView* view) {
    const int i = views.IndexOf(view);
    if (i >= 0) views.AtDelete(i);
}

// Field numbers start at 1, list positions at 0. Null comes back for a number out of range and
// also for a field that BuildFieldList gave no object.
TField* TDataSource::FieldAt(int16_t fieldNo) const {
    if (fieldNo < 1 || fieldNo > fields.GetCount()) return nullptr;
    return static_cast<TField*>(fields.At(fieldNo - 1));
}

// The number found is reported even when no field object belongs to it. Callers put a dynamic_cast
// on the result, which turns null and a field of the wrong kind alike into null.
TField* TDataSource::FieldNamed(const char* field, int16_t* fieldNo) {
    const int16_t n = field ? GetFieldNo(field) : 0;
    if (fieldNo) *fieldNo = n;
    return FieldAt(n);
}

// Called from the constructors of the derived class, because the virtual calls for field count and
// specification reach its overrides only once its own construction has begun.
void TDataSource::BuildFieldList() {
    for (int i = 0; i < fields.GetCount(); ++i) delete static_cast<TField*>(fields.At(i));
    while (fields.GetCount() > 0) fields.AtDelete(fields.GetCount() - 1);
    const int16_t count = GetNumFields();
    for (int16_t n = 1; n <= count && fields.GetCount() < TwkCollection::MaxCollectionSize; ++n) {
        FieldSpec spec{};
        GetFieldSpec(n, spec);
        TField* field = nullptr;
        switch (spec.Type) {
            case 7:
                field = new TMemoDataField;
                break;
            case 11:
                field = new TBlobDataField;
                break;
            case 12:
                // A type 12 field gets no object, but the null is still inserted. Without it,
                // later fields would move down one place and FieldAt would return the wrong one.
                break;
            default:
                field = new TAlphanumField;
                break;
        }
        fields.Insert(field);
    }
}

bool TDataSource::GetFormula(const char* field, std::string& formula) {
    auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field));
    formula = f ? f->formula : "";
    // False covers an unknown field, a memo or blob field and an empty formula alike.
    return !formula.empty();
}

void TDataSource::SetFormula(const char* field, const char* text, uint8_t) {
    if (auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field))) f->formula = text ? text : "";
}

bool TDataSource::GetDefaultExpr(const char* field, std::string& expr) {
    auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field));
    expr = f ? f->defaultExpr : "";
    return !expr.empty();
}

void TDataSource::SetDefaultExpr(const char* field, const char* text) {
    if (auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field)))
        f->defaultExpr = text ? text : "";
}

// Kind 0 means no check. CheckField reads kinds 1 and 2 as a range, 3 as a condition and 4 as a
// picture.
int32_t TDataSource::GetCheck(const char* field, std::string& text, std::string& message) {
    auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field));
    text = f ? f->checkText : "";
    message = f ? f->checkMessage : "";
    return f ? f->checkKind : 0;
}

void TDataSource::SetCheck(const char* field, int32_t kind, const char* text, const char* message) {
    if (auto* f = dynamic_cast<TAlphanumField*>(FieldNamed(field))) {
        f->checkKind = kind;
        f->checkText = text ? text : "";
        f->checkMessage = message ? message : "";
    }
}

void TDataSource::SetMemo(const char* field, TFormattedText* text) {
    int16_t n = 0;
    if (auto* f = dynamic_cast<TMemoDataField*>(FieldNamed(field, &n))) {
        // Only the pointer is kept. The caller still owns the text and must keep it alive until
        // Post or Cancel clears the pointer; a pointer already held is replaced without being
        // deleted.
        f->cached = text;
        Tell([&](TDataView& v) { v.FieldChanged(n); });
    }
}

bool TDataSource::HasMemo(const char* field, const TFormattedText* text) {
    auto* f = dynamic_cast<TMemoDataField*>(FieldNamed(field));
    // Compares identity, not content: the question is whether this very object is still waiting to
    // be written. An owner can ask this before deleting it.
    return f && text && f->cached == text;
}

void TDataSource::SetBlob(const char* field, TBlob* blob) {
    int16_t n = 0;
    if (auto* f = dynamic_cast<TBlobDataField*>(FieldNamed(field, &n))) {
        f->cached = blob;
        Tell([&](TDataView& v) { v.FieldChanged(n); });
    }
}

bool TDataSource::HasBlob(const char* field, const TBlob* blob) {
    auto* f = dynamic_cast<TBlobDataField*>(FieldNamed(field));
    return f && blob && f->cached == blob;
}

// Blocks do not nest; a second start throws with code 1. Setting esBrowse makes Post return 0
// without confirming anything while the block runs, and the state set aside here comes back at the
// end.
void TDataSource::StartBlockOperation() {
    if (inBlock) throw XDataSource("StartBlockOperation", 1, table);
    savedEditState = editState;
    savedFlag = flag;
    editState = esBrowse;
    inBlock = 1;
}

void TDataSource::EndBlockOperation() {
    if (!inBlock) throw XDataSource("EndBlockOperation", 0, table);
    inBlock = 0;
    editState = savedEditState;
}

bool TDataSource::Resync() {
    if (!IsDirty() || inBlock) return false;
    // A linked table is rebuilt from its master's present record, and Relink refreshes the views
    // itself. A table without a master only needs the refresh.
    if (master) {
        Relink();
    } else {
        StartProtected();
        Tell([](TDataView& v) { v.Refresh(); });
        EndProtected();
    }
    return true;
}

// ---- over an engine table ----

TRynDataSource::TRynDataSource(TableHdl t, bool isBorrowed) {
    table = t;
    // A borrowed handle belongs to someone else, and the destructor leaves it open.
    borrowed = isBorrowed ? 1 : 0;
    BuildFieldList();
}

TRynDataSource::TRynDataSource(uint8_t relation) {
    table = RynTableCreate(relation);
    if (table) RynTableFirst(table);
    BuildFieldList();
}

TRynDataSource::TRynDataSource(const char* relationName, TDataSource* m, const char* link) {
    // Name, master and link text are kept because Relink needs them to create the table again. The
    // master is not owned and has to outlive this object's use of it.
    name = relationName ? relationName : "";
    master = m;
    linkName = link ? link : "";
    const uint8_t relation = RynGetRltnHdl(name.c_str());
    if (master) {
        table = RynTableCreateLinkedTable(master->GetTableHandle(), relation, linkName.c_str());
        if (table) RynTableFirst(table);
    } else {
        table = RynTableCreate(relation);
    }
    BuildFieldList();
}

TRynDataSource::~TRynDataSource() {
    if (!borrowed && table) RynTableDelete(table);
}

// Replaces the engine table, so a handle fetched earlier through GetTableHandle is no longer
// valid. The field list stays, since the new table is over the same relation.
void TRynDataSource::Relink() {
    if (!master) return;
    if (table) RynTableDelete(table);
    table = RynTableCreateLinkedTable(master->GetTableHandle(), RynGetRltnHdl(name.c_str()),
                                      linkName.c_str());
    if (table) RynTableFirst(table);
    Tell([](TDataView& v) { v.Refresh(); });
}

std::string TRynDataSource::GetRelationName(bool withExtension) {
    // The buffer starts zeroed and its last byte is not offered to the engine, so the text is
    // terminated, and empty if nothing was written.
    char buffer[4096] = {};
    RynTableGetRltnName(table, buffer, sizeof buffer - 1, withExtension ? 1 : 0);
    return buffer;
}

void TRynDataSource::SetFormula(const char* field, const char* text, uint8_t option) {
    // The formula is kept on both sides: GetFormula answers from the field object, while the
    // engine works with its own setting.
    TDataSource::SetFormula(field, text, option);
    if (table) RynTableSetFormula(table, field, text ? text : "", option);
}

int16_t TRynDataSource::GetFieldNo(const char* fieldName) {
    return fieldName ? RynTableGetFieldNo(table, fieldName) : 0;
}

int16_t TRynDataSource::GetFieldSpec(int16_t fieldNo, FieldSpec& spec) {
    return RynTableGetFieldSpec(table, fieldNo, &spec);
}

// Common end of the four ways to append. A locked table is an ordinary answer for the caller, and
// other errors throw. Defaults are filled in before the views are told, so they show them at once;
// record number 0 stands for a record not yet written.
int16_t TRynDataSource::Appended(const char* operation, int16_t r) {
    if (r == -31) return r;  // locked by another station
    if (r != 0) throw XDataSource(operation, r, table);
    editState = esAppend;
    ApplyDefaults();
    Tell([](TDataView& v) {
        v.PositionedAt(0);
        v.EditStarted(0);
    });
    return 0;
}

int16_t TRynDataSource::Append() {
    Post();
    // With a master the new record is linked to the master's current record, so that it belongs to
    // the set shown here.
    return Appended("Append", master ? RynTableAppendLinked(table, master->GetTableHandle())
                                     : RynTableAppend(table));
}

int16_t TRynDataSource::AppendDuplicate() {
    Post();
    return Appended("AppendDuplicate", RynTableAppendDuplicate(table));
}

int16_t TRynDataSource::AppendLinked(TableHdl masterTable) {
    Post();
    return Appended("AppendLinked", RynTableAppendLinked(table, masterTable));
}

int16_t TRynDataSource::AppendWithLinkInfo(const char* info) {
    Post();
    return Appended("AppendWidhLinkInfo", RynTableAppendWithIDInfo(table, info ? info : ""));
}

// Does not post first, unlike the appends and moves. The answer -1 is passed back, while other
// errors of the engine throw.
int16_t TRynDataSource::Edit() {
    const int16_t r = RynTableEdit(table);
    if (r == -1) return -1;
    if (r != 0) throw XDataSource("Edit", r, table);
    const int32_t rec = RynTableGetRecNo(table);
    if (rec <= 0) return -5;
    editState = esEdit;
    Tell([&](TDataView& v) { v.EditStarted(rec); });
    return 0;
}

int16_t TRynDataSource::Delete() {
    Post();
    // Taken before the deletion, since afterwards the table may stand on another record and the
    // views would be given the wrong number.
    const int32_t rec = GetRecNo();
    const int16_t r = RynTableDeleteRecord(table);
    if (r >= 0) Tell([&](TDataView& v) { v.Deleted(rec); });
    return r;
}

int16_t TRynDataSource::DeleteMarked(RynProgressProc progress, uint8_t option) {
    Post();
    const int16_t r = RynTableDeleteMarkedRecs(table, progress, option);
    // The answer -3 refreshes the views just as success does; other answers leave them alone.
    if (r == 0 || r == -3) Tell([](TDataView& v) { v.Refresh(); });
    return r;
}

int TRynDataSource::MoveBy(int32_t n) {
    Post();
    const int32_t r = RynTableMoveBy(table, n);
    // A longer jump that ends in -11 is treated as stopping on the way: the views are sent to the
    // record where the table now stands, and the caller gets -1. For n = 5 that means -1, whereas
    // a single step with n = 1 returns -11 itself and tells no view.
    if (r == -11 && (n > 1 || n < -1)) {
        const int32_t rec = GetRecNo();
        if (rec > 0) Tell([&](TDataView& v) { v.PositionedAt(rec); });
        return -1;
    }
    if (r < 0) return static_cast<int>(r);
    Tell([&](TDataView& v) { v.MovedBy(n); });
    return 0;
}

int TRynDataSource::GotoMark(int32_t direction) {
    Post();
    const int32_t r = RynTableGotoMark(table, direction);
    const int32_t rec = GetRecNo();
    // Views are told the current position whatever the engine answered, provided there is a
    // record.
    if (rec > 0) Tell([&](TDataView& v) { v.PositionedAt(rec); });
    return static_cast<int>(r);
}

// Takes either one of the named mt targets or a record number. Post runs before the target is
// examined, so an open edit is already confirmed when an unknown negative target throws.
int TRynDataSource::MoveTo(int32_t target) {
    Post();
    int32_t r = 0;
    switch (target) {
        case mtFirst:
            r = RynTableFirst(table);
            break;
        case mtPrior:
            r = RynTableMoveBy(table, -1);
            break;
        case mtNext:
            r = RynTableMoveBy(table, 1);
            break;
        case mtLast:
            r = RynTableLast(table);
            break;
        case mtPriorMarked:
            r = RynTableGotoMark(table, -1);
            break;
        case mtNextMarked:
            r = RynTableGotoMark(table, 1);
            break;
        default:
            if (target < 0) throw XDataSource("MoveTo", target, table);
            r = RynTableSetRecNo(table, target);
            break;
    }
    // A target of 1 or more is itself the record number; for the rest the table has to be asked
    // where it ended up.
    const int32_t rec = target < 1 ? GetRecNo() : target;
    if (r >= 0 && rec > 0) Tell([&](TDataView& v) { v.PositionedAt(rec); });
    return static_cast<int>(r);
}

// Pending memo and blob pointers are dropped without deleting the objects, which belong to whoever
// set them. The state becomes esBrowse only after the views are told, so during Cancelled they can
// still see what was open.
void TRynDataSource::Cancel() {
    for (int i = 0; i < fields.GetCount(); ++i) {
        if (auto* m = dynamic_cast<TMemoDataField*>(static_cast<TField*>(fields.At(i))))
            m->cached = nullptr;
        if (auto* b = dynamic_cast<TBlobDataField*>(static_cast<TField*>(fields.At(i))))
            b->cached = nullptr;
    }
    if (editState == esEdit) {
        RynTableEditCancel(table);
        // Read after the cancel, so the views get the record the table has returned to.
        const int32_t rec = RynTableGetRecNo(table);
        Tell([&](TDataView& v) { v.Cancelled(rec); });
    } else if (editState == esAppend) {
        RynTableAppendCancel(table);
        Tell([](TDataView& v) { v.Cancelled(0); });
    }
    editState = esBrowse;
}

// Turns engine answers into the smaller set that Post acts on. A duplicate key, -26, becomes -5
// and is returned to the caller with the edit still open; an unlisted -7 becomes -4 and makes Post
// throw.
int ConfirmAnswer(int16_t engineResult) {
    if (engineResult >= 0) return 0;
    switch (engineResult) {
        case -31:  // locked by another station; the edit stays open
            return -2;
        case -33:  // an empty record; the append was cancelled
            return -3;
        case -38:  // nothing to write; the edit was closed
            return -6;
        case -26:  // duplicate key
            return -5;
        default:
            return -4;
    }
}

// Leaves editState alone; Post changes it according to the answer.
int TRynDataSource::Confirm() {
    if (editState == esEdit) return ConfirmAnswer(RynTableEditConfirm(table));
    if (editState == esAppend) return ConfirmAnswer(RynTableAppendConfirm(table));
    return 0;
}

void TRynDataSource::WriteMemo(int16_t fieldNo, TFormattedText& text) {
    // The engine accepts a field by number in this form: field 5 is "$5".
    const std::string ref = "$" + std::to_string(fieldNo);
    TRynMemoStream s(table, ref.c_str(), TFileStream::omWrite);
    if (s.GetStatus() == stOk) text.WriteText(s, false);
}

void TRynDataSource::WriteBlob(int16_t fieldNo, TBlob& blob) {
    const std::string ref = "$" + std::to_string(fieldNo);
    const auto header = [&](TwkStream& s, bool embedded) {
        // The header holds type and storage in one number. Type 3 gives 6 when embedded and 5 when
        // only a file is referred to; GetBlob undoes this with 6 / 2 and (5 + 1) / 2.
        s.WriteShort(embedded ? 2 * blob.type : 2 * blob.type - 1);
    };
    if (!blob.picture && blob.fileName.empty()) {
        // Opening the stream with size 0 is the whole job here; GetBlob reads a size below 1 as an
        // empty blob.
        TRynBlobStream s(table, ref.c_str(), TFileStream::omWrite, 0);
        return;
    }
    if (blob.embedded && !blob.picture) {
        TFileStream in(blob.fileName.c_str(), TFileStream::omRead);
        // If the file can't be opened, the length is 0 and only the header is written. The size
        // passed below includes 2 bytes for that header.
        const int32_t length = in.GetStatus() == stOk ? in.GetSize() : 0;
        TRynBlobStream s(table, ref.c_str(), TFileStream::omWrite,
                         static_cast<uint32_t>(length) + 2);
        if (s.GetStatus() != stOk) return;
        header(s, true);
        if (length > 0) s.CopyFrom(in, length);
        return;
    }
    if (blob.embedded) {
        // The blob stream needs its size when it is opened, so the picture is first written to
        // memory to learn how long it is.
        TMemStream data(0, 4096);
        blob.picture->StreamWrite(data);
        TRynBlobStream s(table, ref.c_str(), TFileStream::omWrite,
                         static_cast<uint32_t>(data.GetSize()) + 2);
        if (s.GetStatus() != stOk) return;
        header(s, true);
        // Writing left the position at the end, so the copy has to begin with a rewind.
        data.Seek(0);
        s.CopyFrom(data, data.GetSize());
        return;
    }
    std::vector<char> relative(4096);
    // The path is stored relative to the relation's folder, and ResolveReference joins it to that
    // folder again, so folder and files can move together.
    MakeRelativePath(relative.data(), blob.fileName.c_str(), RelationDir().c_str(), 4095);
    const std::string path = relative.data();
    TRynBlobStream s(table, ref.c_str(), TFileStream::omWrite,
                     static_cast<uint32_t>(path.size()) + 4);
    if (s.GetStatus() != stOk) return;
    header(s, false);
    s.WriteString(path.c_str());
}

int TRynDataSource::Post() {
    const bool editing = editState != esBrowse;
    // Needed for the Posted message, because confirming may change where the table stands.
    const int32_t recBefore = GetRecNo();
    if (editing && !inBlock) {
        for (int i = 0; i < views.GetCount(); ++i) {
            if (!static_cast<TDataView*>(views.At(i))->CanLeave(recBefore)) break;
        }
    }
    // Memos and blobs go out before Confirm, while the engine still has the record open. Pointers
    // are cleared even when nothing is being edited. After an answer of -2 or -5 they are gone
    // too, so a second Post confirms without writing them again.
    for (int i = 0; i < fields.GetCount(); ++i) {
        auto* field = static_cast<TField*>(fields.At(i));
        // List position 0 is field 1, as in FieldAt.
        const auto n = static_cast<int16_t>(i + 1);
        if (auto* m = dynamic_cast<TMemoDataField*>(field)) {
            if (m->cached && editing) WriteMemo(n, *m->cached);
            m->cached = nullptr;
        } else if (auto* b = dynamic_cast<TBlobDataField*>(field)) {
            if (b->cached && editing) WriteBlob(n, *b->cached);
            b->cached = nullptr;
        }
    }
    if (!editing) return 0;
    const int r = Confirm();
    switch (r) {
        case 0:
            editState = esBrowse;
            if (recBefore >= 0) Tell([&](TDataView& v) { v.Posted(recBefore); });
            return 0;
        // Nothing had changed, so the edit ends without a message to the views.
        case -6:
            editState = esBrowse;
            return 0;
        // The engine has dropped the empty new record, so for the views this is a cancelled append
        // and for the caller a success.
        case -3:
            editState = esBrowse;
            Tell([](TDataView& v) { v.Cancelled(0); });
            return 0;
        // Locked or duplicate key: editState is kept, so the caller can correct the record and
        // post again, or cancel.
        case -2:
        case -5:
            return r;
        default:
            throw XDataSource("Post", r, table);
    }
}

std::string TRynDataSource::GetStr(const char* field) {
    // On the heap because 64 KB is much for a stack frame; the last byte stays zero as terminator.
    std::vector<char> buffer(65536);
    if (!field || RynTableGetStr(table, field, buffer.data(), 65535) < 0) return "";
    return buffer.data();
}

// The caller owns the result, which is not null even if the field can't be read. A memo waiting
// for Post is returned as a copy, so the caller sees the pending text and not the stored one.
TFormattedText* TRynDataSource::GetMemo(const char* field) {
    if (auto* m = dynamic_cast<TMemoDataField*>(FieldNamed(field)); m && m->cached)
        return new TFormattedText(*m->cached);
    auto text = std::make_unique<TFormattedText>(30, 10);
    TRynMemoStream s(table, field ? field : "", TFileStream::omRead);
    if (s.GetStatus() == stOk) text->ReadText(s, false);
    return text.release();
}

std::string TRynDataSource::RelationDir() {
    char buffer[4096] = {};
    const int16_t relation = RynTableGetRltnHdl(table);
    if (relation <= 0 || RynRltnGetDir(static_cast<uint8_t>(relation), buffer, 4095) < 0) return "";
    std::string dir = buffer;
    // Ends in "/" whenever it is not empty, so a name can be appended directly.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string TRynDataSource::ResolveReference(const std::string& stored) {
    const std::string dir = RelationDir();
    if (dir.empty() || stored.empty()) return "";
    // Only files inside the relation's folder: a reference anywhere else reads as empty.  The
    // folder and the stored name are Windows-1252 texts, as is the name returned; the file
    // system spells them in UTF-8.
    const auto path = platform::fs::resolveStoredPath(platform::text::cp1252ToUtf8(stored),
                                                      platform::text::cp1252ToUtf8(dir), true);
    // Both a path that was refused and a name that has no Windows-1252 spelling end as an empty
    // string.
    const auto name = path ? platform::text::utf8ToCp1252(path->string()) : std::nullopt;
    return name ? *name : "";
}

TBlob* TRynDataSource::GetBlob(const char* field) {
    if (auto* b = dynamic_cast<TBlobDataField*>(FieldNamed(field)); b && b->cached)
        return new TBlob(*b->cached);
    auto blob = std::make_unique<TBlob>();
    TRynBlobStream s(table, field ? field : "", TFileStream::omRead);
    if (s.GetStatus() != stOk || s.GetSize() < 1) return blob.release();
    int header = 0;
    s.ReadShort(header);
    if (s.GetStatus() != stOk) return blob.release();
    // Unsigned, because the remainder of a negative odd number is -1 and large headers would
    // otherwise give negative types.
    const auto h = static_cast<uint16_t>(header);
    if (h % 2 == 0) {
        blob->type = h / 2;
        blob->embedded = 1;
        // A header with nothing behind it is valid and leaves the picture null.
        if (s.GetSize() > s.GetPos()) blob->picture = ReadPicture(s, blob->type);
    } else {
        blob->type = (h + 1) / 2;
        blob->embedded = 0;
        char* path = s.ReadString();
        blob->fileName = ResolveReference(path ? path : "");
        delete[] path;
        // A reference that can't be resolved is returned as an empty embedded blob, so callers do
        // not meet a linked blob without a file name.
        if (blob->fileName.empty()) {
            blob->type = 0;
            blob->embedded = 1;
        }
    }
    return blob.release();
}

// Reads what is stored in the table and ignores a blob still waiting for Post. The caller owns the
// stream; null means there is nothing to read.
THugeStream* TRynDataSource::GetBlobStream(const char* field, int32_t& type) {
    auto s = std::make_unique<TRynBlobStream>(table, field ? field : "", TFileStream::omRead);
    if (s->GetStatus() != stOk || s->GetSize() == 0) return nullptr;
    int header = 0;
    s->ReadShort(header);
    if (s->GetStatus() != stOk) return nullptr;
    const auto h = static_cast<uint16_t>(header);
    if (h % 2 == 0) {
        type = h / 2;
        // The position is already behind the 2-byte header, so the caller's first read gets
        // picture data. Going back to 0 would bring the header up again.
        return s.release();
    }
    type = (h + 1) / 2;
    char* stored = s->ReadString();
    // The blob stream is closed before the file is opened; `stored` is a separate array and
    // remains valid.
    s.reset();
    const std::string path = ResolveReference(stored ? stored : "");
    delete[] stored;
    if (path.empty()) return nullptr;
    // The file may be absent, so the caller has to look at the stream's status.
    return new TFileStream(path.c_str(), TFileStream::omRead);
}

void TRynDataSource::MarkCurrent() {
    // The engine can only toggle a mark, so a record that is already marked must be left alone or
    // it would lose its mark.
    if (IsMarked(-1)) return;
    RynTableToggleMark(table);
    const int32_t rec = GetRecNo();
    Tell([&](TDataView& v) { v.MarksChanged(rec); });
}

void TRynDataSource::UnmarkCurrent() {
    if (!IsMarked(-1)) return;
    RynTableToggleMark(table);
    const int32_t rec = GetRecNo();
    Tell([&](TDataView& v) { v.MarksChanged(rec); });
}

void TRynDataSource::UnmarkAll() {
    RynTableUnmark(table);
    // Record number 0 tells the views that marks may have changed anywhere.
    Tell([](TDataView& v) { v.MarksChanged(0); });
}

int16_t TRynDataSource::SortMarked(const char* description) {
    const int16_t r = RynTableSortMarkedRecs(table, description ? description : "");
    if (r == 0) Tell([](TDataView& v) { v.Refresh(); });
    return r;
}

int TRynDataSource::Search(const char* text, RynProgressProc mode) {
    const int32_t r = RynTableSearch(table, text ? text : "", mode);
    // Only a positive answer counts as a hit; otherwise the views stay where they are.
    if (r > 0) {
        const int32_t rec = GetRecNo();
        Tell([&](TDataView& v) { v.PositionedAt(rec); });
    }
    return static_cast<int>(r);
}

int TRynDataSource::Mark(const char* condition, uint16_t mode, RynProgressProc progress) {
    const int32_t r = RynTableMark(table, condition ? condition : "", mode, progress);
    // Told whatever the answer is, so the views' marks are brought up to date even after an error.
    Tell([](TDataView& v) { v.MarksChanged(0); });
    return static_cast<int>(r);
}

int TRynDataSource::SearchContinue(RynProgressProc mode) {
    const int32_t r = RynTableSearchContinue(table, mode);
    if (r > 0) {
        const int32_t rec = GetRecNo();
        Tell([&](TDataView& v) { v.PositionedAt(rec); });
    }
    return static_cast<int>(r);
}

int32_t TRynDataSource::Replace(const char* selection, const char* replacement,
                                RynProgressProc progress, uint8_t withTransaction) {
    return RynTableReplace(table, selection ? selection : "", replacement ? replacement : "",
                           progress, withTransaction);
}

int TRynDataSource::FindRec(const char* indexName, const char* keyText, bool& found) {
    uint8_t exact = 0;
    const int32_t r =
        RynTableFindRec(table, indexName ? indexName : "", keyText ? keyText : "", &exact);
    // Tells whether the key was met exactly, separately from the engine's answer in the return
    // value.
    found = exact != 0;
    return static_cast<int>(r);
}

std::string TRynDataSource::GetIndexNames() {
    const int16_t relation = GetRelationHandle();
    if (relation <= 0) return "";
    std::vector<char> buffer(4096);
    RynRltnGetIndexNames(static_cast<uint8_t>(relation), buffer.data(), 4095);
    return buffer.data();
}

std::string TRynDataSource::GetAccess() {
    char buffer[300] = {};
    RynTableGetAccess(table, buffer, 255);
    return buffer;
}

bool TRynDataSource::SetAccess(const char* accessPath) {
    // The current record is noted first and selected again under the new access path. If that
    // fails, position 0 is set. This happens even when the path was refused, but the views are
    // refreshed only on success.
    const int32_t rec = GetRecNo();
    const int16_t r = RynTableSetAccess(table, accessPath ? accessPath : "", 1);
    if (RynTableSetRecNo(table, rec) < 0) RynTableSetRecNo(table, 0);
    if (r != 0) return false;
    Tell([](TDataView& v) { v.Refresh(); });
    return true;
}

std::string TRynDataSource::GetIndexDesc(const char* indexName, bool withFieldNumbers) {
    char buffer[300] = {};
    const int16_t relation = GetRelationHandle();
    if (relation <= 0 ||
        RynRltnGetIndexDesc(static_cast<uint8_t>(relation), indexName ? indexName : "", buffer, 255,
                            withFieldNumbers ? 1 : 0) < 0)
        return indexName ? indexName : "";
    return buffer;
}

std::string TRynDataSource::GetIdInfo() {
    char buffer[300] = {};
    RynTableGetIdInfo(table, buffer, 255);
    return buffer;
}

void TRynDataSource::StartBlockOperation() {
    // The base class makes the same check, but only after the engine's continuous read would have
    // been started a second time.
    if (inBlock) throw XDataSource("StartBlockOperation", 1, table);
    RynTableStartContinousRead(table);
    TDataSource::StartBlockOperation();
}

void TRynDataSource::EndBlockOperation() {
    // The base goes first because it throws when no block is open, and the engine call is then not
    // reached.
    TDataSource::EndBlockOperation();
    RynTableEndContinousRead(table);
}

std::string OpenRelationName(int n) {
    char buffer[4096] = {};
    // Callers count from 0 and the engine from 1, so n = 0 asks for handle 1.
    RynRltnGetName(static_cast<uint8_t>(n + 1), buffer, 4095, 1);
    return buffer;
}

// ---- formulas ----

int16_t TDataSource::Tokenize(char* tokens, const char*) {
    if (tokens) tokens[0] = 0;
    return -1;
}

int16_t TDataSource::Solve(char* result, const char*, uint16_t, uint16_t) {
    if (result) result[0] = 0;
    return -1;
}

int TDataSource::CheckField(const char*, const char*, char*, int) {
    return -1;
}

int16_t TRynDataSource::Tokenize(char* tokens, const char* text) {
    return RynTokenize(table, tokens, text ? text : "");
}

int16_t TRynDataSource::Solve(char* result, const char* tokens, uint16_t size, uint16_t decimals) {
    return RynSolve(table, result, tokens, size, decimals);
}

// Each default is run as a small macro that assigns it and then reads the field back as text. For
// field 3, PREIS, of relation 2 with default 10*2, the text is "PREIS := 10*2; GetField(2, 3)". A
// default that does not compile or run is skipped, and the append goes on.
void TRynDataSource::ApplyDefaults() {
    for (int16_t n = 1; n <= fields.GetCount(); ++n) {
        auto* f = dynamic_cast<TAlphanumField*>(FieldAt(n));
        if (!f || f->defaultExpr.empty()) continue;
        FieldSpec spec{};
        GetFieldSpec(n, spec);
        char text[256];
        std::snprintf(text, sizeof text, "%s := %s; GetField(%d, %d)", spec.Name,
                      f->defaultExpr.c_str(), GetRelationHandle(), n);
        char tokens[256] = {};
        char result[256] = {};
        if (RynTokenize(table, tokens, text) != 0) continue;
        if (RynExecMacro(table, result, tokens, 255, 20) != 0) continue;
        RynTableSetStr(table, spec.Name, result);
    }
}

namespace {

// Writes the message unless the caller's buffer holds one already.
int answer(int code, char* message, int size, const std::string& text) {
    if (message && size > 0 && message[0] == 0) StrLCopy(message, text.c_str(), size - 1);
    return code;
}

std::string formatted(const char* pattern, const std::string& a, const std::string& b = "") {
    // Enough for a pattern with up to two "%s", since each argument is counted in full. User text
    // is passed as an argument, so a percent sign in it is printed as it stands.
    std::vector<char> buffer(std::strlen(pattern) + a.size() + b.size() + 1);
    std::snprintf(buffer.data(), buffer.size(), pattern, a.c_str(), b.c_str());
    return buffer.data();
}

}  // namespace

// The picture is tested before the value is stored. Range and condition are tested afterwards,
// because the engine evaluates them on the record itself; when they fail, the value is therefore
// already in the record. Views are told only when all tests pass.
int TRynDataSource::CheckField(const char* field, const char* value, char* message, int size) {
    if (!field) return -1;
    if (!value) value = "";
    std::string check, checkMessage;
    const int32_t kind = GetCheck(field, check, checkMessage);
    if (kind == 4) {
        TPictureValidator validator(check.c_str(), false);
        if (!validator.SyntaxCheck() || !validator.IsValid(value))
            return answer(-5, message, size, "Does not fit picture.");
    }
    if (const int16_t r = RynTableSetStr(table, field, value); r != 0)
        return answer(r, message, size, "Has the wrong format.");
    char tokens[256] = {};
    if (kind == 1 || kind == 2) {
        // A range is stored as two lines. In "1\r\n100" the minimum is "1" and the maximum starts
        // after the line feed; "1\r100" gives the same result.
        const size_t cr = check.find('\r');
        if (cr == std::string::npos) return answer(-99, message, size, "Range misses #");
        const std::string minimum = check.substr(0, cr);
        const std::string maximum =
            check.substr(cr + 1 + (cr + 1 < check.size() && check[cr + 1] == '\n'));
        // For PREIS between 1 and 100 this reads "(PREIS >= 1) AND (PREIS <= 100)". Both limits
        // are expressions for the engine and are allowed values themselves.
        const std::string condition = "(" + std::string(field) + " >= " + minimum + ") AND (" +
                                      field + " <= " + maximum + ")";
        if (RynTokenizeSelection(table, tokens, condition.c_str()) != 0)
            return answer(-99, message, size, "Invalid range.");
        RynTableRestore(table);
        const int16_t r = RynEvalSelection(table, tokens);
        if (r < 0) return answer(-99, message, size, "Invalid range.");
        // Zero means the selection accepts the record, a positive answer that it does not, and a
        // negative one that it could not be evaluated.
        if (r > 0)
            return answer(-2, message, size,
                          formatted("Enter a value between %s and %s.", minimum, maximum));
    } else if (kind == 3) {
        if (RynTokenizeSelection(table, tokens, check.c_str()) != 0)
            return answer(-99, message, size, "Invalid condition.");
        const int16_t r = RynEvalSelection(table, tokens);
        if (r < 0) return answer(-99, message, size, "Invalid condition.");
        if (r > 0)
            return answer(-3, message, size, formatted("Condition %s must be fullfilled.", check));
    }
    const int16_t n = RynTableGetFieldNo(table, field);
    Tell([&](TDataView& v) { v.FieldChanged(n); });
    return 0;
}

}  // namespace kep
