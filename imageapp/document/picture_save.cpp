#include "imageapp/document/picture_save.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <string>

#include "imageapp/document/document_window.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/temp_files.h"
#include "platform/desktop/recent_documents.h"
#include "platform/imageio/image_io.h"

namespace lumora {

using platform::picturebox::kScalePixels;

QString SaveDocumentPicture(frmDocument& doc, const QString& path, SaveKind kind) {
    // A 1:1 copy of what the picture box shows, drawings included.
    const int mode = doc.DrawIMG.ScaleMode();
    doc.DrawIMG.setScaleMode(kScalePixels);
    doc.picSaveDummy.setScaleMode(kScalePixels);
    // Refused when there is no memory for that size: the copy would be cut or padded.
    if (!doc.picSaveDummy.setHeight(doc.DrawIMG.Height()) ||
        !doc.picSaveDummy.setWidth(doc.DrawIMG.Width())) {
        doc.DrawIMG.setScaleMode(mode);
        return QStringLiteral("Cannot save %1: there is not enough memory for the picture.")
            .arg(path);
    }
    platform::picturebox::BitBlt(doc.picSaveDummy.hDC(), 0, 0,
                                 static_cast<int>(doc.DrawIMG.ScaleWidth()),
                                 static_cast<int>(doc.DrawIMG.ScaleHeight()), &doc.DrawIMG.hDC(), 0,
                                 0, platform::picturebox::SRCCOPY);
    doc.picSaveDummy.setPicture(doc.picSaveDummy.Image());
    doc.DrawIMG.setScaleMode(mode);

    const QImage picture = doc.picSaveDummy.Picture();
    auto failure = [&path](const QString& error, const QString& workFile = QString()) {
        return error.isEmpty() ? error : FileFormat::SaveError(path, error, workFile);
    };
    // A picture grown past what the readers take (by its grips, or pasted) would be written
    // into a file that cannot be opened again: it is not saved, and stays as it is.
    if (!platform::imageio::acceptableSize(picture.width(), picture.height()))
        return failure(QString::fromLatin1(platform::imageio::kErrPictureTooLarge));
    QString workFile;
    if (kind == SaveKind::Bmp)
        return failure(platform::imageio::saveBmp(picture, path, &workFile), workFile);
    const QString work = tempFilePath(QStringLiteral("~TMP.BMP"));
    if (work.isEmpty())
        return failure(QString::fromLatin1(platform::imageio::kErrFileAccess),
                       QStringLiteral("~TMP.BMP"));
    QString error = platform::imageio::saveBmp(picture, work);
    if (!error.isEmpty()) {
        QFile::remove(work);
        return error == QLatin1String(platform::imageio::kErrOutOfMemory) ? failure(error)
                                                                          : failure(error, work);
    }
    const int quality = prompts().jpegQuality();
    const auto reloaded = FileFormat::NViewLibLoad(work);
    QFile::remove(work);
    if (!reloaded.ok()) return reloaded.error;
    return failure(platform::imageio::saveJpeg(reloaded.image, path, quality, &workFile), workFile);
}

void SHAddToRecentDocs(const QString& path) {
    // A picture fetched from the web opens from a scratch file that is gone right after.
    const QString scratch = tempFilePath(QStringLiteral("x"));
    if (!scratch.isEmpty() && QFileInfo(path).absolutePath() == QFileInfo(scratch).absolutePath())
        return;
    const QString type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    // The list is the desktop's: a file it cannot take is no failure of the command.  The
    // desktop reopens an entry with the command, "%f" put in as the file's path (the program
    // opens paths, not URIs).
    platform::desktop::addRecentDocument(platform::desktop::recentDocumentsFile(),
                                         path.toStdString(), {"lumora3", "'lumora3 %f'"},
                                         type == QLatin1String("application/octet-stream")
                                             ? std::string()
                                             : type.toStdString());
}

}  // namespace lumora
