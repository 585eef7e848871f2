#pragma once
// The picture list of the phone book and the call log: 32 × 32 pictures with small 16 × 16
// copies; picture 0 is the default picture of an entry, 1 the folder, 2 a new message.
// Rows name their picture by its index ("Bild"), so the order is kept as it is.
//
// The list is kept in "images.res" in the data folder: a little-endian 32-bit count, then
// for each picture a 32-bit length and that many bytes of PNG.  It is written after each
// change, through a temporary file that replaces the old one.  A damaged file gives the
// pictures read whole before the damage (the default pictures when those are not even two)
// and is left as it is until a picture is added or removed.

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

namespace kalvex {

class TPictureStore {
public:
    static constexpr int kSize = 32;
    static constexpr int kSmallSize = 16;
    // Pictures 0 and 1 can never be removed.
    static constexpr int kFirstRemovable = 2;

    explicit TPictureStore(std::filesystem::path file = DefaultFile());
    static std::filesystem::path DefaultFile();
    static std::vector<QImage> DefaultPictures();

    // Reads the file: the default pictures when it is missing; when it is damaged, the
    // pictures before the damage, or the defaults.
    void LoadPictures();
    // Writes every picture; false (and a report) when the file could not be replaced.
    bool SavePictures();

    int Count() const { return int(pictures_.size()); }
    // The picture and its small copy; picture 0 for an index out of range.
    QImage Picture(int Index) const;
    QImage SmallPicture(int Index) const;
    // Both sizes as one icon (the same icon object for every call of one picture).
    QIcon Icon(int Index) const;
    // The picture of a row's "Bild" text: 0 when it is no number or out of range.
    int IndexOfBild(const QString& Bild) const;

    // Appends a picture (scaled to the picture size when it has another) and saves; its index.
    int Append(const QImage& Picture);
    // Removes a picture above 1 and saves; false for 0, 1 or an index out of range.
    bool Remove(int Index);
    // "Neues Bild laden": an icon file is appended as it is (scaled smoothly to the picture
    // size); a bitmap (".BMP" or ".bmp") by ScaleBitmap.  -1 and a message when unreadable.
    int AppendFile(const QString& File, QString* Error = nullptr);

    // Each target pixel (x, y) takes the source pixel (round(x × sw / tw), round(y × sh / th)),
    // clamped to the last column and row.
    static QImage ScaleBitmap(const QImage& Source, int Width, int Height);
    static QByteArray Encode(const std::vector<QImage>& Pictures);
    // False when the data is truncated, a length lies or a picture does not decode; the
    // pictures before the damage are in Pictures then.
    static bool Decode(const QByteArray& Data, std::vector<QImage>& Pictures);

    // Whether the file was damaged when it was read (file left alone).
    bool Damaged() const { return damaged_; }

    std::function<void(const QString&)> OnError;
    // Called after the list changed.
    std::function<void()> OnChanged;

private:
    void Set(std::vector<QImage> pictures);
    std::filesystem::path file_;
    std::vector<QImage> pictures_, small_;
    // One icon per picture, made when first asked for, shared by every row that shows it.
    mutable std::vector<QIcon> icons_;
    bool damaged_ = false;
    bool kept_ = false;  // the file is there but could not be read: it is never written over
};

}  // namespace kalvex
