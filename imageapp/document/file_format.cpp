/*
 * Picks a loader from a file's name, loads pictures, and turns the terse error texts of the reader
 * and writer into sentences for the user. NViewLibLoad hands a failed read to OpenError, while
 * SaveError and InterruptedSaveMessage get their reasons from writeCause; both ways look first at
 * what the name stands for on disk. Another part prepares file dialogs: BuildOpenFileName lays out
 * null-terminated strings, ShowOpenDialog strips them again for the prompt, and toQtFilter
 * rewrites a pipe-separated filter in Qt's form. LoadImageFile copies a loaded picture into a
 * picture box.
 */
#include "imageapp/document/file_format.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtGui/QImageReader>
#include <sys/stat.h>

#include "imageapp/document/prompts.h"

namespace lumora::FileFormat {

using platform::picturebox::Dc;
using platform::picturebox::kScalePixels;
using platform::picturebox::kTwipsPerPixel;

// Goes by the name alone, not the contents, and ignores case: "photo.JPG" gives "jpg" and so
// Library. No value means the ending is unknown, and the caller must handle that.
std::optional<Loader> LoaderFor(const QString& path) {
    // Tested apart because the last three letters of such a name are "peg", which the keys below
    // don't hold.
    if (path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive)) return Loader::Library;
    const QString key = path.right(3).toLower();
    if (key == "gif" || key == "bmp" || key == "wmf" || key == "ico") return Loader::Picture;
    if (key == "pcx" || key == "tga" || key == "jif" || key == "rle" || key == "dib" ||
        key == "jpg")
        return Loader::Library;
    return std::nullopt;
}

platform::imageio::LoadResult NViewLibLoad(const QString& path, const QString& shownAs) {
    platform::imageio::LoadResult loaded = platform::imageio::loadImageFile(path);
    // OpenError compares the reader's raw text with known constants, so it must get that text
    // before the sentence replaces it. Callers can show the error as it stands.
    if (!loaded.ok()) loaded.error = OpenError(path, loaded.error, shownAs);
    return loaded;
}

namespace {

// What a name stands for when it is neither a regular file nor missing: "a folder", "a pipe
// (FIFO)", ...; else "".
QString kindOfName(const QString& path) {
    struct stat st = {};
    // stat follows links, so a link to a folder counts as a folder. A failed call, as for a
    // missing name, gives an empty string, and the caller goes on to the error text.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a pipe (FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("a device");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

// Why a file could not be written, from the writer's error text.
// Why a picture too large for the readers cannot be opened (or is not saved: it could not
// be opened again).
QString tooLargeCause() {
    namespace io = platform::imageio;
    // A megapixel here is 1024 * 1024 = 1048576 pixels.
    return QStringLiteral("the picture is too large (pictures of up to %1 pixels a side and "
                          "%2 megapixels can be opened)")
        .arg(io::kMaxSide)
        .arg(io::kMaxPixels / (1024 * 1024));
}

// Returns a clause without capital or full stop, since its callers set it into a longer sentence.
// throughLink only adds a note to the missing-folder case.
QString writeCause(const QString& written, const QString& writerError, bool throughLink) {
    namespace io = platform::imageio;
    // Comes first because a folder or device of that name explains the failure better than the
    // writer's text does.
    if (const QString kind = kindOfName(written); !kind.isEmpty())
        return QStringLiteral("there is %1 of that name").arg(kind);
    // absolutePath leaves the file name off: for /a/b/c.bmp the message names /a/b.
    if (writerError == QLatin1String(io::kErrPathNotFound))
        return QStringLiteral("the folder %1%2 does not exist")
            .arg(QDir::toNativeSeparators(QFileInfo(written).absolutePath()),
                 throughLink ? QStringLiteral(" (where the link leads)") : QString());
    if (writerError == QLatin1String(io::kErrPermission))
        return QStringLiteral("there is no permission to write it (permission denied)");
    if (writerError == QLatin1String(io::kErrDiskFull)) return QStringLiteral("the disk is full");
    if (writerError == QLatin1String(io::kErrReadOnly))
        return QStringLiteral("the file system that holds it is read-only");
    if (writerError == QLatin1String(io::kErrOutOfMemory))
        return QStringLiteral("there is not enough memory for the picture");
    if (writerError == QLatin1String(io::kErrPictureTooLarge)) return tooLargeCause();
    // Also covers error texts that none of the tests above know.
    return QStringLiteral("the file cannot be written");
}

}  // namespace

// Goes from the surest cause to the least sure: what the name is, then the reader's known errors,
// and only then a look into the contents.
QString OpenError(const QString& path, const QString& readerError, const QString& shownAs) {
    namespace io = platform::imageio;
    QString cause;
    if (const QString kind = kindOfName(path); !kind.isEmpty()) {
        cause = QStringLiteral("it is %1, not a picture file").arg(kind);
    } else if (readerError == QLatin1String(io::kErrFileNotFound)) {
        const QFileInfo info(path);
        // A link whose target is missing exists itself, so the message names the target; otherwise
        // the user would be told that a file they can see isn't there.
        cause = info.isSymLink() ? QStringLiteral("it links to %1, and there is no such file")
                                       .arg(io::fileSavedAs(path))
                                 : QStringLiteral("there is no such file");
    } else if (readerError == QLatin1String(io::kErrPermission)) {
        cause = QStringLiteral("the file cannot be read (permission denied)");
    } else if (readerError == QLatin1String(io::kErrFileAccess) ||
               readerError == QLatin1String(io::kErrNotAFile)) {
        cause = QStringLiteral("the file cannot be read");
    } else if (readerError == QLatin1String(io::kErrPictureTooLarge)) {
        cause = tooLargeCause();
    } else {
        // Which format the contents are: one of the program's, damaged; another that the
        // system knows, not supported; else no picture at all.
        static const QList<QByteArray> kOwn{"bmp", "dib", "gif", "jpeg", "jpg", "ico",
                                            "cur", "tga", "pcx", "wmf"};
        QByteArray head;
        // The first 4096 bytes are enough to recognise a format. If nothing can be read, head
        // stays empty and the last branch below is taken.
        io::readPictureFile(path, &head, 4096);
        QBuffer buffer(&head);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
        // TGA files have no signature at their start, so that answer from formatOf proves nothing
        // and is left out; Qt's own finding is asked for it below.
        const bool ownSignature = !head.isEmpty() && io::formatOf(head) != io::ImageFormat::Tga;
        // A PNG renamed to .bmp lands here: Qt reports "png", which isn't in the list, so the
        // message says that PNG pictures are not supported.
        if (!format.isEmpty() && !kOwn.contains(format))
            cause = QStringLiteral("%1 pictures are not supported (BMP, GIF, JPEG, ICO, WMF, PCX "
                                   "and TGA pictures can be opened)")
                        .arg(QString::fromLatin1(format.toUpper()));
        else if (ownSignature || format == "tga")
            cause = QStringLiteral("the picture is damaged or incomplete");
        else
            cause = QStringLiteral("it is not a picture file that can be opened");
    }
    // Both texts go into one arg call, which fills the places in a single pass; a "%2" inside a
    // file name is therefore not taken for a place.
    return QStringLiteral("Cannot open %1: %2.").arg(shownAs.isEmpty() ? path : shownAs, cause);
}

QString SaveError(const QString& path, const QString& writerError, const QString& workFile) {
    const QString saved = platform::imageio::fileSavedAs(path);
    // A null workFile means the save failed on the target itself, so the cause is sought at the
    // place the name leads to. Otherwise the work file is examined, and its cause is wrapped in a
    // clause that names it.
    QString cause = workFile.isNull() ? writeCause(saved, writerError, saved != path)
                                      : writeCause(workFile, writerError, false);
    if (!workFile.isNull())
        cause = QStringLiteral("its work file %1 cannot be written: %2").arg(workFile, cause);
    return QStringLiteral("Cannot save %1: %2.").arg(path, cause);
}

QString InterruptedSaveMessage(const platform::imageio::InterruptedSave& save) {
    using Found = platform::imageio::InterruptedSave::Found;
    // An empty save.error means the recovery worked. HalfWritten tells of the old picture being
    // put back in place; the other outcomes tell of it being kept under another name.
    if (save.found == Found::HalfWritten) {
        if (save.error.isEmpty())
            return QStringLiteral("The save of %1 did not come to its end when the program last "
                                  "ran: the picture the file held before has been put back.")
                .arg(save.file);
        return QStringLiteral("The save of %1 did not come to its end when the program last ran, "
                              "and the picture the file held before cannot be put back now: %2.  "
                              "It is put back at the next start.")
            .arg(save.file, writeCause(save.file, save.error, false));
    }
    const QString what = save.found == Found::Changed
                             ? QStringLiteral("the file has been changed since, and is left as it is")
                             : QStringLiteral("the file is no longer there (it was deleted, moved "
                                              "or replaced)");
    if (save.error.isEmpty())
        return QStringLiteral("The save of %1 did not come to its end when the program last ran, "
                              "and %2.  The picture the file held before the save is kept as %3.")
            .arg(save.file, what, save.keptAs);
    // The cause is sought at keptAs, not at the file, because that is the name that couldn't be
    // written.
    return QStringLiteral("The save of %1 did not come to its end when the program last ran, and "
                          "%2.  The picture the file held before the save cannot be kept as a "
                          "file of its own now: %3.  It is tried again at the next start.")
        .arg(save.file, what, writeCause(save.keptAs, save.error, false));
}

void LoadImageFile(platform::picturebox::PictureBox& pic, const QImage& picture) {
    pic.setScaleMode(kScalePixels);
    pic.setAutoRedraw(true);
    pic.Cls();
    pic.Refresh();
    // The box has been cleared by now, so a null picture leaves it empty and at its old size.
    if (picture.isNull()) return;
    // The outer size is the picture plus 4 pixels, so that its border fits.
    pic.setWidth(double(picture.width() + 4) * kTwipsPerPixel);
    pic.setHeight(double(picture.height() + 4) * kTwipsPerPixel);
    const Dc memory = Dc::memory(picture);
    platform::picturebox::BitBlt(pic.hDC(), 0, 0, static_cast<int>(pic.Width()),
                                 static_cast<int>(pic.Height()), &memory, 0, 0,
                                 platform::picturebox::SRCCOPY);
    pic.Refresh();
}

// Lays the strings out as the Windows open-file structure expects. The filter
// "Bitmaps|*.bmp;*.dib" becomes null-separated pairs followed by the all-files pair, and the
// closing "||" turns into the double null that ends the list.
OpenFileName BuildOpenFileName(const QString& title, const QString& filter, const QString& fileName,
                               int flags) {
    OpenFileName ofn;
    QString f = filter + "|All files (*.*)|*.*||";
    f.replace('|', QChar(0));
    const qsizetype p1 = f.indexOf(QChar(0));
    const qsizetype p2 = p1 >= 0 ? f.indexOf('.', p1 + 1) : -1;
    if (p2 >= 0) {
        qsizetype p3 = f.indexOf(';', p2 + 1);
        const qsizetype p4 = f.indexOf(QChar(0), p2 + 1);
        // The extension ends at whichever comes first, the semicolon or the null. For
        // "Bitmaps|*.bmp;*.dib" the dot is at 9, the semicolon at 13 and the null at 19, so the
        // result is ".bmp". A semicolon in a later pair is ignored.
        if (p3 < 0 || (p4 >= 0 && p4 < p3)) p3 = p4;
        ofn.lpstrDefExt = f.mid(p2, p3 < 0 ? -1 : p3 - p2) + QChar(0);
    } else {
        ofn.lpstrDefExt = QString(QChar(0));
    }
    ofn.lpstrFilter = f;
    // Imitates a fixed buffer of 1024 characters: "a.bmp" takes 5, the null 1, and spaces fill the
    // other 1018. A name of 1024 characters or more is cut and has no null.
    ofn.lpstrFile = (fileName + QChar(0) + QString(1024, ' ')).left(1024);
    ofn.lpstrInitialDir = QDir::currentPath();
    ofn.lpstrTitle = title + QChar(0);
    ofn.Flags = flags;
    return ofn;
}

QString ShowOpenDialog(const QString& title, const QString& filter, const QString& fileName,
                       int flags) {
    const OpenFileName ofn = BuildOpenFileName(title, filter, fileName, flags);
    FileDialogRequest r;
    r.title = StripNull(ofn.lpstrTitle);
    // Built from the filter as passed in, because the one in ofn has nulls in place of the pipes.
    r.filter = filter + "|All files (*.*)|*.*";
    r.fileName = StripNull(ofn.lpstrFile);
    // Drops the leading dot, so ".bmp" is passed on as "bmp".
    r.defaultExtension = StripNull(ofn.lpstrDefExt).mid(1);
    return StripNull(prompts().openFile(r));
}

// Text without a null comes back whole, which also covers a name that filled its buffer.
QString StripNull(const QString& text) {
    const qsizetype n = text.indexOf(QChar(0));
    return n < 0 ? text : text.left(n);
}

// Turns "Pictures (*.bmp;*.gif)|*.bmp;*.gif|All files (*.*)|*.*" into "Pictures (*.bmp *.gif);;All
// files (*.*)".
QString toQtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Parts are taken in pairs of description and patterns; a last part without a partner is
    // ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // A filter that ends in "||" splits into an empty pair at its end, which would otherwise
        // show as a blank entry.
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // The dialog filters by the list in the description's closing brackets, so that list
        // holds the patterns; a description that shows its patterns already keeps its text
        // and has them written in the dialog's form.
        QString description = parts[i];
        if (description.endsWith(')')) {
            const qsizetype open = description.lastIndexOf('(');
            // Only the last brackets are cut, so "Scans (old) (*.tga)" keeps "Scans (old)".
            // Trimming avoids a double space when the patterns are added.
            if (open >= 0) description = description.left(open).trimmed();
        }
        out << description + " (" + patterns + ")";
    }
    return out.join(QStringLiteral(";;"));
}

}  // namespace lumora::FileFormat
