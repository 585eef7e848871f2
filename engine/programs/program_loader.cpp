// The program layer's state, the loader of compiled programs and the procedure lists.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>

#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/interface/export_support.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/win_error.h"

namespace vortelle {

CodeBuffer Code;
ReportState Report;
CompileErrorRec CompileError;
uint16_t ModuleLevel = 0;
uint16_t RunError = 0;
uint16_t LastRunError = 0;
uint8_t BreakFlag = 0;
uint8_t ExitFlag = 0;
uint16_t RunDepth = 0;
uint8_t EvalErrorContinue = 0;
uint16_t RunBreakError = 0;

namespace {

// A loaded program remembers what was active before it.
struct LoadedProgram {
    CodeBuffer savedCode;
    uint8_t savedBreakEnabled = 1;
    std::string path;
};
std::vector<LoadedProgram> LoadedPrograms;
// A nested run's report state with the fonts, cell and group value that go with it.
// The page number and the group logic's first-change state belong to the run too: a
// program run or loaded while a job runs must not reset the job's "Seite" or its groups.
struct SavedReport {
    ReportState report;
    std::array<uint8_t, 256> previousGroup;
    std::vector<PrintFont> fonts;
    uint16_t currentFont, lineHeight, cellWidth, cellHeight;
    uint32_t readAlong;
    PrintGeometry geometry;
    uint16_t pageNumber;
    uint8_t groupSeen, firstGroup;
};
std::vector<SavedReport> ReportStack;
struct SavedCode {
    CodeBuffer code;
    uint8_t breakEnabled;
};
std::vector<SavedCode> CodeStack;

}  // namespace

void ResetReportState() {
    const uint8_t columns = Report.page.columns;
    Report.settings = {};
    Report.sectionStart = {};
    Report.page = {};
    Report.page.forward = 1;
    if (ListPrinting != 0) Report.page.columns = columns;
    Report.programMode = 0;
    BreakFlag = 0;
    ResetReportRun();
}

void ResetProgramState() {
    while (ModuleLevel > 0) UnloadProgram();
    LoadedPrograms.clear();
    ReportStack.clear();
    CodeStack.clear();
    Code = {};
    Report = {};
    ResetReportState();
    Report.programMode = 0;
    CompileError = {};
    RunError = LastRunError = 0;
    ExitFlag = 0;
    RunDepth = 0;
    EvalErrorContinue = 0;
    RunBreakError = 0;
    ListPrinting = 0;
    TextOutput = 0;
}

void PushReportState() {
    ReportStack.push_back({Report, PreviousGroupValue, FontTable, CurrentFont, LineHeight, CellWidth,
                           CellHeight, ReadAlongRelations, Geometry, PageNumber, GroupSeen, FirstGroup});
}
void PopReportState() {
    if (ReportStack.empty()) return;
    SavedReport& saved = ReportStack.back();
    Report = std::move(saved.report);
    PreviousGroupValue = saved.previousGroup;
    FontTable = std::move(saved.fonts);
    CurrentFont = saved.currentFont;
    LineHeight = saved.lineHeight;
    CellWidth = saved.cellWidth;
    CellHeight = saved.cellHeight;
    ReadAlongRelations = saved.readAlong;
    Geometry = saved.geometry;
    PageNumber = saved.pageNumber;
    SetSystemVarNumber(5, PageNumber);
    GroupSeen = saved.groupSeen;
    FirstGroup = saved.firstGroup;
    ReportStack.pop_back();
}
// The active code is kept aside; a new, empty code buffer takes its place.
void PushCodeState() {
    // Room first: a push that runs out of memory leaves the code where it is.
    CodeStack.reserve(CodeStack.size() + 1);
    CodeStack.push_back({std::move(Code), BreakEnabled});
    Code = {};
}
void PopCodeState() {
    if (CodeStack.empty()) return;
    Code = std::move(CodeStack.back().code);
    BreakEnabled = CodeStack.back().breakEnabled;
    CodeStack.pop_back();
}

void CallerStateAside::pushCode() {
    PushCodeState();
    code_ = true;
}

void CallerStateAside::pushReport() {
    PushReportState();
    report_ = true;
}

void CallerStateAside::pushVariables() {
    PushVariableScope();
    variables_ = true;
}

CallerStateAside::~CallerStateAside() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    try {
        if (report_) {
            FreeFonts();
            PopReportState();
        }
        if (variables_) PopVariableScope();
        if (code_) PopCodeState();
    } catch (...) {
    }
}

uint32_t Crc32(const uint8_t* bytes, std::size_t n, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void SealProgramImage(std::string& image, std::size_t pageAt) {
    const std::size_t mark = pageAt + kChecksumMarkOffset;
    if (mark + 8 > image.size()) return;
    std::memcpy(&image[mark], kChecksumMark, 4);
    std::memset(&image[mark + 4], 0, 4);
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    for (int i = 0; i < 4; ++i) image[mark + 4 + i] = static_cast<char>(crc >> (8 * i));
}

namespace {

uint16_t readImage(MemFileBuffer& buffer, void* destination, uint16_t n) {
    MemFileRead(buffer, destination, n);
    return MemFileStatus != 0 ? kErrRead : 0;
}

// Whether the check of a sealed image holds; an image without the mark is not sealed.
bool sealHolds(const MemFileBuffer& buffer, std::size_t pageAt) {
    const std::size_t mark = pageAt + kChecksumMarkOffset;
    const std::size_t size = std::min<std::size_t>(buffer.size, buffer.image.size());
    if (mark + 8 > size || std::memcmp(&buffer.image[mark], kChecksumMark, 4) != 0) return true;
    const uint8_t* bytes = buffer.image.data();
    const uint8_t zero[4] = {};
    uint32_t crc = Crc32(bytes, mark + 4);
    crc = Crc32(zero, 4, crc);
    crc = Crc32(bytes + mark + 8, size - mark - 8, crc);
    const uint32_t stored = static_cast<uint32_t>(bytes[mark + 4] | bytes[mark + 5] << 8 | bytes[mark + 6] << 16 |
                                                  static_cast<uint32_t>(bytes[mark + 7]) << 24);
    return crc == stored;
}

// What the loaded program's code must hold: every section and every procedure starts
// inside it.
bool entriesInsideCode(uint16_t codeCount) {
    for (const uint16_t start : Report.sectionStart) {
        if (start >= codeCount) return false;
    }
    for (const auto& p : ProcedureTable) {
        const uint16_t entry = static_cast<uint16_t>(p->kind | p->reserved << 8);
        if (entry == 0 || entry >= codeCount) return false;
    }
    return true;
}

uint16_t loadBody(MemFileBuffer& buffer, bool checked) {
    uint8_t tag = 0;
    if (readImage(buffer, &tag, 1) != 0) return kErrRead;
    if (tag != kProgramFormatTag) return kErrWrongProgramVersion;
    if (LoadCompiledProgram(buffer) != 0) return kErrRead;
    uint8_t mode = 0;
    if (readImage(buffer, &mode, 1) != 0) return kErrRead;
    Report.programMode = mode;
    if (mode == 0) {
        if (readImage(buffer, &Report.settings, sizeof(Report.settings)) != 0) return kErrRead;
        uint8_t sections[18];
        if (readImage(buffer, sections, sizeof sections) != 0) return kErrRead;
        for (std::size_t i = 0; i < 9; ++i) {
            Report.sectionStart[i] = static_cast<uint16_t>(sections[2 * i] | sections[2 * i + 1] << 8);
        }
    }
    const uint16_t pageAt = MemFilePos(buffer);
    MemFileSeek(buffer, static_cast<uint16_t>(pageAt + sizeof(PageParametersRec)));
    uint8_t count[2];
    if (MemFileStatus != 0 || readImage(buffer, count, 2) != 0) return kErrRead;
    const uint16_t codeCount = static_cast<uint16_t>(count[0] | count[1] << 8);
    if (codeCount == 0) return kErrRead;
    std::vector<uint8_t> code(codeCount);
    if (readImage(buffer, code.data(), codeCount) != 0) return kErrRead;
    // A damaged file is refused rather than run: one whose check fails, or whose sections or
    // procedures start outside its code.
    if ((!checked && !sealHolds(buffer, pageAt)) || !entriesInsideCode(codeCount)) return kErrBadFileStructure;
    Code.code = std::move(code);
    Code.capacity = codeCount;
    Code.pos = codeCount;
    Code.ownLines = false;
    return 0;
}

// What tells a file's state: any change of its bytes or of its entry (a write, a
// replacement by a rename, a change of rights) gives it a new change time.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileState& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileState stateOf(const struct stat& st) {
    return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The images of the program files loaded last, each kept while its file stays as it was:
// a program run at every request of a web page is read and checked once, not each time.
// Only a file whose last change lies a while back is kept, so that a change within the
// same tick of the file system's clock cannot pass unseen.
class ProgramImages {
public:
    bool Find(const std::filesystem::path& path, MemFileBuffer& buffer) {
        // (A name that now holds something else than the file kept has another state.)
        struct stat st{};
        const bool named = ::stat(path.c_str(), &st) == 0;
        std::lock_guard<std::mutex> lk(lock_);
        for (auto it = images_.begin(); it != images_.end(); ++it) {
            if (it->path != path) continue;
            if (!named || !(stateOf(st) == it->state)) {
                images_.erase(it);
                return false;
            }
            images_.splice(images_.begin(), images_, it);
            buffer = MemFileBuffer();
            buffer.image = it->image;
            buffer.size = static_cast<uint16_t>(it->image.size());
            buffer.open = true;
            return true;
        }
        return false;
    }

    // Keeps the image read from `path`, when the file it was read from was as `before` all
    // the while (`after` its state once it was read).
    void Keep(const std::filesystem::path& path, const FileState& before, const FileState& after,
              const MemFileBuffer& buffer) {
        if (!(after == before) || buffer.image.size() != static_cast<std::size_t>(before.size)) return;
        if (std::time(nullptr) - before.changed.tv_sec < kSettled) return;
        std::lock_guard<std::mutex> lk(lock_);
        images_.remove_if([&](const Image& image) { return image.path == path; });
        images_.push_front(Image{path, before, buffer.image});
        if (images_.size() > kMost) images_.pop_back();
    }

private:
    static constexpr std::time_t kSettled = 2;  // seconds
    static constexpr std::size_t kMost = 16;     // images of at most 64 KB each
    struct Image {
        std::filesystem::path path;
        FileState state;
        std::vector<uint8_t> image;
    };
    std::mutex lock_;
    std::list<Image> images_;
};

ProgramImages LoadedImages;

}  // namespace

int16_t LoadProgramImage(MemFileBuffer& buffer, const std::string& oemName, bool checked) {
    RunError = 0;
    PushReportState();
    PushVariableScope();
    LoadedProgram record;
    record.savedCode = std::move(Code);
    record.savedBreakEnabled = BreakEnabled;
    Code = {};
    ResetReportState();
    MemFileStatus = 0;
    const uint16_t error = loadBody(buffer, checked);
    if (error != 0) {
        Code = std::move(record.savedCode);
        BreakEnabled = record.savedBreakEnabled;
        PopVariableScope();
        PopReportState();
        SetEngineError(error, oemName);
    } else {
        ++ModuleLevel;
        record.path = oemName;
        LoadedPrograms.push_back(std::move(record));
    }
    return static_cast<int16_t>(-error);
}

int16_t LoadProgramFile(const std::string& oemName, uint16_t missingError) {
    RunError = 0;
    if (oemName.empty()) {
        SetEngineError(kErrRead);
        return -kErrRead;
    }
    // (the file is found in any letter case)
    const std::string& path = oemName;
    const std::filesystem::path file = AssignFileOem(path);
    MemFileBuffer buffer;
    const bool known = LoadedImages.Find(file, buffer);
    // The file is opened once, and what it held and its state come from that one open: a
    // file put in its place meanwhile is not kept as the image of another.  Only a file is a
    // program: a folder, a device or a pipe is refused at once (a read error).
    std::optional<FileState> before, after;
    if (known) {
        MemFileStatus = 0;
    } else {
        struct stat st{};
        const int fd = MemFileOpen(file, st);
        if (fd >= 0) {
            MemFileLoadFrom(buffer, fd, st.st_size, file);
            before = stateOf(st);
            if (::fstat(fd, &st) == 0) after = stateOf(st);
            ::close(fd);
        }
    }
    int16_t result = -kErrRead;
    if (MemFileStatus != 0) {
        namespace pfs = platform::fs;
        const bool notOpened = MemFileStatus == pfs::kErrorFileNotFound || MemFileStatus == pfs::kErrorPathNotFound ||
                               MemFileStatus == pfs::kErrorAccessDenied;
        const uint16_t error = notOpened ? missingError : uint16_t{kErrRead};
        SetEngineError(error, oemName);
        result = static_cast<int16_t>(-error);
    } else {
        // (an image kept from before was checked when it was read)
        result = LoadProgramImage(buffer, oemName, known);
        if (result == 0 && !known && before && after) LoadedImages.Keep(file, *before, *after, buffer);
    }
    MemFileClose(buffer);
    return result;
}

void UnloadProgram() {
    if (ModuleLevel == 0 || LoadedPrograms.empty()) return;
    LoadedProgram record = std::move(LoadedPrograms.back());
    LoadedPrograms.pop_back();
    --ModuleLevel;
    FreeProcedureTable();
    ClearUsesList();
    BreakFlag = 0;
    AbortFlag = 0;
    RollbackAllTransLogs();
    Code = std::move(record.savedCode);
    if (RunError != 0) SetEngineError(RunError);
    PopVariableScope();
    PopReportState();
    BreakEnabled = record.savedBreakEnabled;
    RunError = 0;
    LastRunError = 0;
}

bool LoadModuleProgram(const std::string& name) {
    std::string directory;
    std::string base = name;
    const bool absolute = (name.size() >= 2 && name[1] == ':') ||
                          (!name.empty() && (name[0] == '\\' || name[0] == '/'));
    if (!absolute) {
        directory = ProjectDirectory;
        if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') {
            directory += '/';
        }
    }
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) {
        directory += base.substr(0, slash + 1);
        base = base.substr(slash + 1);
    }
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    UpperCaseOem(base);
    return LoadProgramFile(directory + base + ".PRG") == 0;
}

void UnloadModuleProgram() { UnloadProgram(); }

}  // namespace vortelle

using namespace vortelle;

RYN_EXPORT int16_t RynLoadProgram(const char* fileName) {
    return Guarded<int16_t>(-kErrOutOfMemory, [&] { return LoadProgramFile(FileNameIn(fileName)); });
}

RYN_EXPORT void RynUnloadProgram(void) {
    GuardedVoid([] { UnloadProgram(); });
}

RYN_EXPORT int16_t RynGetNumProcs(void) {
    return Guarded<int16_t>(0, [] { return static_cast<int16_t>(CountProcedures()); });
}

RYN_EXPORT int16_t RynGetProcInfo(int16_t n, char* buffer, uint16_t size) {
    return Guarded<int16_t>(-43, [&]() -> int16_t {
        if (n < 1 || static_cast<std::size_t>(n) > ProcedureTable.size()) return -43;
        TextOut(buffer, size, ProcedureName(static_cast<uint16_t>(n)));
        return 0;
    });
}

RYN_EXPORT void RynGetProcParams(int16_t n, char* buffer, uint16_t size) {
    GuardedVoid([&] {
        // Outside the procedure table the letters are the empty text.
        const bool inside = n >= 1 && static_cast<std::size_t>(n) <= ProcedureTable.size();
        TextOut(buffer, size, inside ? ProcParamLetters(static_cast<uint16_t>(n)) : std::string());
    });
}

// Exports that keep their fixed answers: the program path and the module level are always
// -1, and running a procedure by number does nothing.
RYN_EXPORT int16_t RynGetProgramPath(int32_t, int32_t) { return -1; }
RYN_EXPORT int16_t RynIncrementModuleLevel(void) { return -1; }
RYN_EXPORT int16_t RynExecProc(int32_t) { return 0; }
