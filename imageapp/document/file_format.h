#pragma once
// Opening picture files: which loader a file name calls for, loading into a picture box as
// the image library does it, and the open dialog of the effect dialogs.

#include <QtCore/QString>
#include <optional>

#include "platform/imageio/image_io.h"
#include "platform/picturebox/picture_box.h"

namespace lumora::FileFormat {

// The File Open filter.
inline constexpr const char* kOpenFilter =
    "All graphics|*.jif;*.rle;*.dib;*.gif;*.jpg;*.bmp;*.wmf;*.ico;*.pcx;*.tga|GIF Files "
    "(*.gif)|*.gif|Bitmap files (*.bmp, *.rle, *.dib)|*.bmp;*.rle;*.dib|JPEG Files (*.jpg, "
    "*.jif)|*.jpg;*.jif|Targa files (*.tga)|*.tga|PCX file (*.pcx)|*.pcx|Windows metafile "
    "(*.wmf)|*.wmf|Windows Icon (*.ico)|*.ico|All files (*.*)|*.*";

// The two ways a picture is loaded: as the box's Picture by the run time's loader, or drawn
// into the box's image by the image library.  Both read the format from the file's
// contents.
enum class Loader { Picture, Library };

// By the last three characters of the name, without regard to case: gif, bmp, wmf, ico are
// Picture; pcx, tga, jif, rle, dib, jpg are Library.  A name ending in ".jpeg" goes to the
// library as well.  Any other name has no loader.
std::optional<Loader> LoaderFor(const QString& path);

// Decodes a picture file; when it cannot, the error names the file (or `shownAs` in its
// place: a picture's address, "the scanned picture") and why (OpenError).
platform::imageio::LoadResult NViewLibLoad(const QString& path, const QString& shownAs = QString());

// What the user is told when a file cannot be opened as a picture, from the reader's error
// text: the file and the cause (no such file, also where a link leads; a folder, a pipe, a
// device; a format the program does not read; a picture too large; a damaged or cut-off
// picture; a file that cannot be read).
QString OpenError(const QString& path, const QString& readerError,
                  const QString& shownAs = QString());

// What the user is told when a picture cannot be saved, from the writer's error text: the
// file and the cause (no such folder, naming the folder the file would be in, also where a
// link leads; no permission to write there; the disk full; a folder, pipe or device of
// that name; a file that cannot be written).  A failure of a work file that a save writes
// on its way (`workFile`, null when there is none) is told as such.
QString SaveError(const QString& path, const QString& writerError,
                  const QString& workFile = QString());

// What the user is told at the start about a save in place that did not come to its end.
QString InterruptedSaveMessage(const platform::imageio::InterruptedSave& save);

// Loads a decoded picture into a picture box as the image library does: the box is
// cleared in pixel scale, sized to the picture plus its border (4 pixels) and the picture
// copied to its top-left corner.  A null picture leaves the box cleared.
void LoadImageFile(platform::picturebox::PictureBox& pic, const QImage& picture);

// The open-file dialog record: the filter with its pairs separated by NUL characters and
// "All files (*.*)" added, and the default extension of its first pattern.
struct OpenFileName {
    int lStructSize = 76;
    QString lpstrFilter;
    QString lpstrFile;
    int nMaxFile = 1024;
    QString lpstrInitialDir;
    QString lpstrTitle;
    int Flags = 0;
    QString lpstrDefExt;  // with its dot and a closing NUL, as the dialog gets it
};
OpenFileName BuildOpenFileName(const QString& title, const QString& filter, const QString& fileName,
                               int flags);

// The chosen path, or "" when cancelled.
QString ShowOpenDialog(const QString& title, const QString& filter, const QString& fileName,
                       int flags);

QString StripNull(const QString& text);

// The run time's filter ("Description|*.a;*.b|...") in Qt's form: each description once,
// followed by its patterns in brackets (which replace a pattern list the description
// already ends with).
QString toQtFilter(const QString& filter);

}  // namespace lumora::FileFormat
