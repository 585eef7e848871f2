// Saves that fail or are killed at each of their steps, what they leave behind, and names
// as long as the file system takes.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "platform/imageio/crc32c.h"
#include "platform/imageio/image_io.h"
#include "platform/testing/killed_after_step.h"

using namespace platform::imageio;
namespace fs = platform::fs;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A picture file's bytes, of another picture for each seed.
QByteArray pictureBytes(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x + seed) % 256, (y * seed) % 256, (x ^ y) % 256));
    return encodeBmp(img);
}

// The files of a folder, hidden ones included.
QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// A folder of records for the test, the writer's until the test ends.
struct Records {
    Records() : before(earlierVersionsFolder()) {
        setEarlierVersionsFolder(QFile::encodeName(dir.filePath("saves")).toStdString());
    }
    ~Records() { setEarlierVersionsFolder(before); }
    QStringList left() const { return filesIn(dir.filePath("saves")); }
    const std::filesystem::path before;  // the folder of the run
    QTemporaryDir dir;
};

// A file `name` in `folder` holding `bytes`, with a second name when `secondName` is set
// (so that saves write it in place); the names.
QStringList makeFile(const QString& folder, const QString& name, const QByteArray& bytes,
                     bool secondName) {
    QFile::remove(folder + '/' + name);
    QFile::remove(folder + '/' + name + " too");
    QFile f(folder + '/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QStringList names{name};
    if (secondName) {
        names << name + " too";
        EXPECT_EQ(::link(QFile::encodeName(folder + '/' + name).constData(),
                         QFile::encodeName(folder + '/' + names.last()).constData()),
                  0);
    }
    names.sort();
    return names;
}

using platform::testing::runKilledAfterStep;

// The ways a file is saved: replaced (written beside and renamed), or written in place
// (it has a second name) over a shorter or a longer picture, with room reserved ahead or,
// where the file system reserves none, its part past the old picture written first.
// Pictures of 1.3 and 1.7 MB take two writes each.
struct Way {
    const char* name;
    bool secondName;
    QByteArray before, after;
    bool reserves;
};

std::vector<Way> ways() {
    const QByteArray small = pictureBytes(700, 600, 1), large = pictureBytes(800, 700, 2);
    return {
        {"replaced", false, small, large, true},
        {"in place, longer", true, small, large, true},
        {"in place, shorter", true, large, small, true},
        {"in place, no room reserved", true, small, large, false},
    };
}

void withoutReservation() {
    fs::injectFault(fs::FsOp::Reserve, fs::kErrorNotSupported, -1);
}

// Saves `after` over the file `path` that holds `before` and has a second name, in a child
// process killed at the first write into the file, once the save's record is whole and synced:
// the file is left half written.
void saveKilledAtItsFirstWrite(const QString& path, const QByteArray& before,
                               const QByteArray& after) {
    const pid_t child = ::fork();
    if (child == 0) {
        static bool synced;
        synced = false;
        setSaveStepHook([](SaveStep s) {
            if (s == SaveStep::Flush) synced = true;
            if (synced && s == SaveStep::Write) ::raise(SIGKILL);
        });
        writePictureFile(path, after);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QByteArray now = bytesOf(path);
    ASSERT_FALSE(now == before || now == after);
}

}  // namespace

// A save stopped right after each of its steps in turn (the process killed): once the next
// start has finished what the save left, the file holds the old picture or the new one,
// whole, under each of its names, and nothing is left beside it or among the records.  (A
// file written in place may be half written until then; the start puts the old picture
// back, and keeps the new one once it is whole.)
TEST(PictureWriter, AKillAfterAnyStepLeavesTheOldOrTheNewPicture) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Way& way : ways()) {
        const QString file = dir.filePath("picture.bmp");
        bool killedWithTheNew = false;  // before its record went
        int k = 1;
        for (;; ++k) {
            SCOPED_TRACE(std::string(way.name) + ", killed after step " + std::to_string(k));
            const QStringList names = makeFile(dir.path(), "picture.bmp", way.before, way.secondName);
            const bool completed = runKilledAfterStep(k, [&] {
                if (!way.reserves) withoutReservation();
                writePictureFile(file, way.after);
            });
            const bool recorded = !records.left().isEmpty();
            const std::vector<InterruptedSave> finished = finishInterruptedSaves();
            const QByteArray now = bytesOf(file);
            EXPECT_TRUE(now == way.before || now == way.after) << now.size() << " bytes";
            for (const QString& name : names) EXPECT_EQ(bytesOf(dir.filePath(name)), now);
            EXPECT_EQ(filesIn(dir.path()), names);
            EXPECT_EQ(records.left(), QStringList());
            for (const InterruptedSave& save : finished) {
                EXPECT_EQ(save.file, file);
                EXPECT_EQ(save.error, QString());
                EXPECT_EQ(now, way.before);
            }
            if (completed) {
                EXPECT_EQ(now, way.after);
                EXPECT_TRUE(finished.empty());
                break;
            }
            killedWithTheNew = killedWithTheNew || (recorded && now == way.after);
            if (::testing::Test::HasFailure() || k == 100) break;
        }
        EXPECT_GE(k, way.secondName ? 10 : 6) << way.name;
        EXPECT_TRUE(killedWithTheNew) << way.name;
        EXPECT_LT(k, 100) << way.name << " never came to its end";
    }
}

// Each write, flush and truncation of a save failing in turn, with a full disk or an
// input/output error: the save says why and the file keeps its old picture (the writes that
// went through are undone), or, where the save could pass over the failure, it holds the
// new one; nothing is left beside it or among the records.
TEST(PictureWriter, AFailureAtAnyStepLeavesTheOldPicture) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("picture.bmp");
    const struct {
        fs::FsOp op;
        SaveStep step;
        std::uint32_t fault;
        const char* error;
    } faults[] = {
        {fs::FsOp::Write, SaveStep::Write, fs::kErrorDiskFull, kErrDiskFull},
        {fs::FsOp::Write, SaveStep::Write, fs::kErrorWriteFault, kErrFileAccess},
        {fs::FsOp::Flush, SaveStep::Flush, fs::kErrorWriteFault, kErrFileAccess},
        {fs::FsOp::Truncate, SaveStep::Truncate, fs::kErrorDiskFull, kErrDiskFull},
    };
    static std::map<SaveStep, int> counted;
    for (const Way& way : ways()) {
        // How often a save of this way takes each step.
        makeFile(dir.path(), "picture.bmp", way.before, way.secondName);
        counted.clear();
        setSaveStepHook([](SaveStep s) { ++counted[s]; });
        {
            const fs::FaultScope scope;
            if (!way.reserves) withoutReservation();
            ASSERT_EQ(writePictureFile(file, way.after), QString()) << way.name;
        }
        setSaveStepHook(nullptr);
        for (const auto& f : faults) {
            int failed = 0;
            for (int k = 0; k < counted[f.step]; ++k) {
                SCOPED_TRACE(std::string(way.name) + ", " + f.error + " at call " + std::to_string(k));
                const QStringList names = makeFile(dir.path(), "picture.bmp", way.before, way.secondName);
                const fs::FaultScope scope;
                if (!way.reserves) withoutReservation();
                fs::injectFault(f.op, f.fault, 1, "", k);
                const QString error = writePictureFile(file, way.after);
                const QByteArray now = bytesOf(file);
                if (error.isEmpty()) {
                    EXPECT_EQ(now, way.after);
                } else {
                    ++failed;
                    EXPECT_EQ(error, QString(f.error));
                    EXPECT_EQ(now.size(), way.before.size());
                    EXPECT_TRUE(now == way.before);
                }
                for (const QString& name : names) EXPECT_EQ(bytesOf(dir.filePath(name)), now);
                EXPECT_EQ(filesIn(dir.path()), names);
                EXPECT_EQ(records.left(), QStringList());
            }
            if (counted[f.step] > 0) {
                EXPECT_GT(failed, 0) << way.name << ", " << f.error;
            }
        }
    }
}

// A write that the system itself stops part way (here the process's file size limit, which
// stops it as a full disk does) leaves a file written in place with its old picture.
TEST(PictureWriter, AWriteTheSystemStopsPartWayLeavesTheOldPicture) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("picture.bmp");
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2);
    for (const bool reserves : {true, false}) {
        SCOPED_TRACE(reserves ? "room reserved" : "no room reserved");
        makeFile(dir.path(), "picture.bmp", before, true);
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // The copy of the old picture fits; the new picture does not.
            const rlimit limit{rlim_t(before.size() + 64 * 1024), rlim_t(before.size() + 64 * 1024)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (!reserves) withoutReservation();
            ::_exit(writePictureFile(file, after) == QString(kErrFileAccess) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(bytesOf(file) == before);
        EXPECT_EQ(records.left(), QStringList());
    }
}

// A file mounted on its own name (one file bound into a container) cannot be renamed over:
// it is written in place, and the file behind the mount holds the new picture.  The mount
// is made in a mount namespace of a child process of its own; skipped where the process
// may not make one.
TEST(PictureWriter, AFileMountedOnItsNameIsWrittenInPlace) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(40, 30, 1), after = pictureBytes(30, 40, 2);
    makeFile(dir.path(), "host.bmp", before, false);
    makeFile(dir.path(), "inner.bmp", QByteArray(), false);
    const QString host = dir.filePath("host.bmp"), inner = dir.filePath("inner.bmp");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(QFile::encodeName(host).constData(), QFile::encodeName(inner).constData(),
                    nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        ::_exit(writePictureFile(inner, after).isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace to be had";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bytesOf(host), after);
    EXPECT_EQ(bytesOf(inner), QByteArray());  // the name under the mount, untouched
    EXPECT_EQ(filesIn(dir.path()), QStringList({"host.bmp", "inner.bmp"}));
    EXPECT_EQ(records.left(), QStringList());
}

// What killed saves left beside their pictures goes at the next save into the folder, or at
// the next start, but not the new file of a save that still runs, nor files of other names.
// A name as long as the file system takes is saved, its new file named within the limit.
TEST(PictureWriter, LeftoversGoAtTheNextSaveOrStartAndAnyNameIsSaved) {
    const Records records;
    QTemporaryDir dir, other;
    ASSERT_TRUE(dir.isValid() && other.isValid());
    const QByteArray picture = pictureBytes(40, 30, 1), next = pictureBytes(30, 40, 2);
    // Killed after the new file's first write (its record made and written twice, the new
    // file made and written once).
    const auto killedWhileWriting = [&](const QString& path) {
        EXPECT_FALSE(runKilledAfterStep(5, [&] { writePictureFile(path, picture); }));
    };
    killedWhileWriting(dir.filePath("a.bmp"));
    killedWhileWriting(other.filePath("b.bmp"));
    QStringList left = filesIn(dir.path());
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(".a.bmp~save-") && left[0].endsWith(".part")) << left[0].toStdString();
    ASSERT_EQ(filesIn(other.path()).size(), 1);

    // A save still running holds its new file locked; other files end in ".part" too.
    const QString running = dir.filePath(".c.bmp~save-1-0.part");
    QFile held(running);
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX), 0);
    for (const char* name : {"notes.part", "d.bmp.123-4.part", ".e~save-x-1.part"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(writePictureFile(dir.filePath("f.bmp"), picture), QString());
    EXPECT_EQ(filesIn(dir.path()),
              (QStringList{".c.bmp~save-1-0.part", ".e~save-x-1.part", "d.bmp.123-4.part",
                           "f.bmp", "notes.part"}));
    // The start removes what the save into the other folder left, and its record.
    EXPECT_TRUE(finishInterruptedSaves().empty());
    EXPECT_EQ(filesIn(other.path()), QStringList());
    EXPECT_EQ(records.left(), QStringList());

    // Names of 255 bytes, one of them cut inside a character where its new file's name
    // keeps the start of it.
    static QStringList partNames;
    setSaveStepHook([](SaveStep s) {
        if (s != SaveStep::Create) return;
        for (const QString& name : filesIn(QDir::currentPath()))
            if (name.endsWith(".part")) partNames << name;
    });
    const QString current = QDir::currentPath();
    QDir::setCurrent(other.path());
    for (const QString& name : {QString(251, 'n') + ".bmp", "x" + QString(125, QChar(0xE4)) + ".bmp"}) {
        ASSERT_EQ(name.toUtf8().size(), 255);
        partNames.clear();
        EXPECT_EQ(writePictureFile(other.filePath(name), picture), QString());
        EXPECT_EQ(writePictureFile(other.filePath(name), next), QString());  // replaces it
        EXPECT_TRUE(bytesOf(other.filePath(name)) == next);
        EXPECT_EQ(partNames.size(), 2);
        for (const QString& part : partNames) {
            EXPECT_TRUE(part.startsWith("." + name.left(40))) << part.toStdString();
            EXPECT_FALSE(part.contains(QChar::ReplacementCharacter)) << part.toStdString();
        }
    }
    setSaveStepHook(nullptr);
    QDir::setCurrent(current);
    EXPECT_EQ(filesIn(other.path()).size(), 2);
}

// The start puts back what a killed save in place overwrote, and tells of it, once; records
// in a folder that others may write into are left alone, and none are made there.
TEST(PictureWriter, TheStartPutsBackTheOldPicture) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2);
    const QString file = dir.filePath("a.bmp");
    makeFile(dir.path(), "a.bmp", before, true);
    ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
    const QByteArray halfWritten = bytesOf(file);
    ASSERT_EQ(records.left().size(), 1);

    const QString saves = records.dir.filePath("saves");
    ASSERT_EQ(::chmod(QFile::encodeName(saves).constData(), 0777), 0);
    EXPECT_TRUE(finishInterruptedSaves().empty());
    QString workFile;
    EXPECT_EQ(writePictureFile(file, after, &workFile), QString(kErrPermission));
    EXPECT_EQ(workFile, saves + "/save-");
    EXPECT_TRUE(bytesOf(file) == halfWritten);
    ASSERT_EQ(::chmod(QFile::encodeName(saves).constData(), 0700), 0);

    const std::vector<InterruptedSave> finished = finishInterruptedSaves();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].file, file);
    EXPECT_EQ(finished[0].found, InterruptedSave::Found::HalfWritten);
    EXPECT_EQ(finished[0].error, QString());
    EXPECT_TRUE(bytesOf(file) == before);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"a.bmp", "a.bmp too"}));
    EXPECT_EQ(records.left(), QStringList());
    EXPECT_TRUE(finishInterruptedSaves().empty());
}

// What the start found of a killed save in place that it does not put back: the file and
// where the old picture is kept.
void expectKept(const Records& records, const std::vector<InterruptedSave>& finished,
                const QString& file, InterruptedSave::Found found, const QString& keptAs,
                const QByteArray& before) {
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].file, file);
    EXPECT_EQ(finished[0].found, found);
    EXPECT_EQ(finished[0].error, QString());
    EXPECT_EQ(finished[0].keptAs, keptAs);
    EXPECT_TRUE(bytesOf(keptAs) == before);
    EXPECT_EQ(QFileInfo(keptAs).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    for (const QString& name : records.left())  // no record ("save-XXXXXX") left
        EXPECT_FALSE(name.startsWith("save-") && name.size() == 11) << name.toStdString();
    EXPECT_TRUE(finishInterruptedSaves().empty());  // told once
    EXPECT_TRUE(bytesOf(keptAs) == before);
}

// A file that was changed after its save in place was killed is left as it is, whoever
// changed it: the start puts the old picture back only where each piece of the file holds
// what the old or the new picture has there.  The old picture is kept beside the file, or
// in the earlier-versions folder where the file's folder takes no new file (and stays there,
// though its name starts like those of the records).
TEST(PictureWriter, TheStartPutsBackOnlyWhatTheSaveBroke) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2),
                     other = pictureBytes(300, 200, 3), third = pictureBytes(750, 650, 4);
    const QString file = dir.filePath("save-a.bmp"),
                  kept = dir.filePath("save-a (before the unfinished save).bmp");
    const auto overwrite = [&](const QByteArray& bytes, QIODevice::OpenMode mode) {
        QFile f(file);
        ASSERT_TRUE(f.open(mode));
        f.write(bytes);
    };
    const struct {
        const char* name;
        std::function<void()> change;
        bool folderRefuses = false;
    } cases[] = {
        // (cp other.bmp a.bmp)
        {"another picture copied over it",
         [&] { overwrite(other, QIODevice::WriteOnly | QIODevice::Truncate); }},
        {"a byte changed where the old picture is still whole",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(before.size() - 10);
             f.write("x");
         }},
        {"lengthened by another program", [&] { overwrite("more", QIODevice::Append); }},
        {"saved whole by another copy of the program",
         [&] { ASSERT_EQ(writePictureFile(file, third), QString()); }},
        {"in a folder that takes no new file",
         [&] { overwrite(other, QIODevice::WriteOnly | QIODevice::Truncate); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Records records;
        QFile::remove(kept);
        makeFile(dir.path(), "save-a.bmp", before, true);
        ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
        ASSERT_NO_FATAL_FAILURE(c.change());
        const QByteArray changed = bytesOf(file);

        const fs::FaultScope faults;
        if (c.folderRefuses)
            fs::injectFault(fs::FsOp::Open, fs::kErrorAccessDenied, 1, "before the unfinished save");
        const QString keptAs =
            c.folderRefuses ? records.dir.filePath("saves/save-a (before the unfinished save).bmp")
                            : kept;
        expectKept(records, finishInterruptedSaves(), file, InterruptedSave::Found::Changed, keptAs,
                   before);
        EXPECT_TRUE(bytesOf(file) == changed);
        EXPECT_TRUE(bytesOf(file + " too") == changed);
    }
}

// A file of a killed save in place that is no longer there (deleted, moved, another file or
// a link to another file or a folder at its name, its folder gone) is left alone: the start
// says so and keeps the old picture, in the file's folder or, where that is gone too, in
// the earlier-versions folder; no record waits for it.  A link to the file itself leads to
// it.
TEST(PictureWriter, TheStartKeepsTheOldPictureOfAFileThatIsGone) {
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2),
                     other = pictureBytes(300, 200, 3);
    enum Kind { Deleted, Moved, Replaced, LinkToAnother, Folder, FolderGone, LinkToIt };
    for (const Kind kind : {Deleted, Moved, Replaced, LinkToAnother, Folder, FolderGone, LinkToIt}) {
        SCOPED_TRACE(kind);
        const Records records;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("in"));
        const QString file = dir.filePath("in/a.bmp"), moved = dir.filePath("in/b.bmp"),
                      another = dir.filePath("in/c.bmp");
        makeFile(dir.filePath("in"), "a.bmp", before, true);
        makeFile(dir.filePath("in"), "c.bmp", other, false);
        ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
        const QByteArray halfWritten = bytesOf(file);

        switch (kind) {
            case Deleted:
                ASSERT_TRUE(QFile::remove(file));
                break;
            case Moved:
            case LinkToIt:
                ASSERT_TRUE(QFile::rename(file, moved));
                if (kind == LinkToIt) {
                    ASSERT_TRUE(QFile::link(moved, file));
                }
                break;
            case Replaced:
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(QFile::copy(another, file));
                break;
            case LinkToAnother:
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(QFile::link(another, file));
                break;
            case Folder:
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(QDir(dir.path()).mkdir("in/a.bmp"));
                break;
            case FolderGone:  // (or a drive not mounted)
                ASSERT_TRUE(QDir(dir.path()).rename("in", "out"));
                break;
        }
        const std::vector<InterruptedSave> finished = finishInterruptedSaves();
        if (kind == LinkToIt) {
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].found, InterruptedSave::Found::HalfWritten);
            EXPECT_EQ(finished[0].error, QString());
            EXPECT_TRUE(bytesOf(moved) == before);
            EXPECT_EQ(records.left(), QStringList());
            continue;
        }
        const QString keptAs = kind == FolderGone
                                   ? records.dir.filePath("saves/a (before the unfinished save).bmp")
                                   : dir.filePath("in/a (before the unfinished save).bmp");
        expectKept(records, finished, file, InterruptedSave::Found::Gone, keptAs, before);
        const QString folder = dir.filePath(kind == FolderGone ? "out" : "in");
        EXPECT_TRUE(bytesOf(folder + "/a.bmp too") == halfWritten);
        EXPECT_TRUE(bytesOf(folder + "/c.bmp") == other);
        if (kind == Moved) {
            EXPECT_TRUE(bytesOf(moved) == halfWritten);
        }
        if (kind == Replaced || kind == LinkToAnother) {
            EXPECT_TRUE(bytesOf(file) == other);
        }
    }
}

// A file made under the name of a picture whose save was killed, after every name of that
// picture had gone, is another file, even with the number of the old one (the file system
// gives a freed number again): the start leaves it as it is.
TEST(PictureWriter, TheStartLeavesAFileMadeAfterTheSave) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2),
                     other = pictureBytes(300, 200, 3);
    const QString file = dir.filePath("a.bmp"), kept = dir.filePath("a (before the unfinished save).bmp");
    // The file system may give the freed number to a file of another program first: the
    // case is made again until the new file has it.
    bool sameNumber = false;
    for (int round = 0; round < 8 && !sameNumber; ++round) {
        finishInterruptedSaves();  // what an earlier round left
        QFile::remove(kept);
        makeFile(dir.path(), "a.bmp", before, true);
        struct stat old = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &old), 0);
        ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
        ASSERT_EQ(records.left().size(), 1);

        // The half-written picture is thrown away under both its names; a new one takes
        // the name.
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QFile::remove(file + " too"));
        makeFile(dir.path(), "a.bmp", other, false);
        struct stat now = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &now), 0);
        sameNumber = now.st_ino == old.st_ino && now.st_dev == old.st_dev;
    }
    if (!sameNumber) GTEST_SKIP() << "the file system gave the freed number to no new file";

    const std::vector<InterruptedSave> finished = finishInterruptedSaves();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_NE(finished[0].found, InterruptedSave::Found::HalfWritten);
    EXPECT_TRUE(bytesOf(kept) == before);
    EXPECT_TRUE(bytesOf(file) == other);
    EXPECT_EQ(records.left(), QStringList());
}

// A clock set back (a machine whose clock ran ahead until it was put right) makes the save's
// record older than the picture it copies: the picture is the same file all the same, and
// the start puts the old picture back.
TEST(PictureWriter, TheStartPutsBackAPictureMadeWhileTheClockWasAhead) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2);
    const QString file = dir.filePath("a.bmp");
    makeFile(dir.path(), "a.bmp", before, true);
    ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
    const QStringList left = records.left();
    ASSERT_EQ(left.size(), 1);
    // The record as it is when its save ran a day behind the clock the picture was made by.
    struct timespec times[2] = {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= 24 * 60 * 60;
    times[1] = times[0];
    const QByteArray record = QFile::encodeName(records.dir.filePath("saves/" + left[0]));
    ASSERT_EQ(::utimensat(AT_FDCWD, record.constData(), times, 0), 0);

    const std::vector<InterruptedSave> finished = finishInterruptedSaves();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].error, QString());
    EXPECT_TRUE(bytesOf(file) == before);
    EXPECT_EQ(records.left(), QStringList());
}

namespace {
int toParent[2], toChild[2];
}

// A start while another copy of the program saves the file in place leaves the file to that
// save: the record of the earlier, killed save waits for a later start, which finds the file
// changed; the save comes to its end with its picture whole.
TEST(PictureWriter, AStartLeavesAFileThatASaveIsWriting) {
    const Records records;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(700, 600, 1), after = pictureBytes(800, 700, 2),
                     third = pictureBytes(750, 650, 4);
    const QString file = dir.filePath("a.bmp");
    makeFile(dir.path(), "a.bmp", before, true);
    ASSERT_NO_FATAL_FAILURE(saveKilledAtItsFirstWrite(file, before, after));
    ASSERT_EQ(records.left().size(), 1);

    // The other copy's save, held after its first write into the file until the start is done.
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        static bool synced, held;
        synced = held = false;
        setSaveStepHook([](SaveStep s) {
            if (s == SaveStep::Flush) synced = true;
            if (!synced || held || s != SaveStep::Write) return;
            held = true;
            char c = 0;
            if (::write(toParent[1], "w", 1) != 1 || ::read(toChild[0], &c, 1) != 1) ::_exit(3);
        });
        ::_exit(writePictureFile(file, third).isEmpty() ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_TRUE(finishInterruptedSaves().empty());
    EXPECT_EQ(records.left().size(), 2);  // the killed save's and the running one's
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(bytesOf(file) == third);

    expectKept(records, finishInterruptedSaves(), file, InterruptedSave::Found::Changed,
               dir.filePath("a (before the unfinished save).bmp"), before);
    EXPECT_TRUE(bytesOf(file) == third);
}

// A save onto a file system mounted read-only says so, for a file there and a new one.  The
// mount is made in a mount namespace of a child process of its own (and of a user namespace
// where the process may not make one alone); skipped where neither may be had.
TEST(PictureWriter, ASaveOntoAReadOnlyFileSystemSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = pictureBytes(40, 30, 1), after = pictureBytes(30, 40, 2);
    makeFile(dir.path(), "a.bmp", before, false);
    makeFile(dir.path(), "b.bmp", before, true);
    const QByteArray folder = QFile::encodeName(dir.path());
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t uid = ::geteuid();
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(2);
            QFile map("/proc/self/uid_map");
            if (!map.open(QIODevice::WriteOnly) ||
                map.write(QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1\n") < 0)
                ::_exit(2);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0)
            ::_exit(2);
        for (const char* name : {"a.bmp", "b.bmp", "new.bmp"})
            if (writePictureFile(dir.filePath(name), after) != QString(kErrReadOnly)) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace to be had";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(bytesOf(dir.filePath("a.bmp")) == before);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"a.bmp", "b.bmp", "b.bmp too"}));
}

// The check of the records: the known value, the same by instruction and from tables, in one
// piece or in pieces of any length and at any alignment.
TEST(PictureWriter, RecordsAreCheckedWithCrc32c) {
    EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32cByTables(0, "123456789", 9), 0xE3069283u);
    const QByteArray bytes = pictureBytes(37, 29, 3);
    const std::uint32_t whole = crc32cByTables(0, bytes.constData(), bytes.size());
    for (const qsizetype start : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(13)}) {
        const QByteArray part = bytes.mid(start);
        const std::uint32_t expected = crc32cByTables(0, part.constData(), part.size());
        EXPECT_EQ(crc32c(0, part.constData(), part.size()), expected) << start;
        std::uint32_t pieces = 0;
        for (qsizetype at = 0, step = 1; at < part.size(); at += step, step = step * 3 % 17 + 1)
            pieces = crc32c(pieces, part.constData() + at, std::min(step, part.size() - at));
        EXPECT_EQ(pieces, expected) << start;
    }
    EXPECT_NE(whole, crc32cByTables(0, bytes.constData(), bytes.size() - 1));
}
