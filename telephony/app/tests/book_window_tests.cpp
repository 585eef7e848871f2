// The picture store and the phone book window in the running program.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <future>

#include "app_test_support.h"
#include "telephony/app/book_entries_window.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/contacts_window.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/list_grid.h"
#include "telephony/app/main_window.h"
#include "telephony/app/office_button.h"
#include "telephony/app/picture_store.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

// The default size is the store's own picture size, so such a picture needs no scaling. Tests pass
// smaller sizes where the store has to scale.
QImage Solid(QColor c, int w = TPictureStore::kSize, int h = TPictureStore::kSize) {
    QImage i(w, h, QImage::Format_ARGB32);
    i.fill(c);
    return i;
}

// A round trip must give back the pictures in their order, which the three different colours show.
// After that, copies of the good bytes are spoilt in one way at a time, and Decode has to return
// false for them. The offsets used below follow from the layout: a four-byte count, then a
// four-byte length, then the first picture from byte 8.
TEST(PictureStore, FileKeepsOrderAndRefusesDamage) {
    const std::vector<QImage> pictures{Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)};
    const QByteArray good = TPictureStore::Encode(pictures);
    std::vector<QImage> read;
    ASSERT_TRUE(TPictureStore::Decode(good, read));
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read[i].pixel(5, 5), pictures[i].pixel(5, 5)) << i;

    QByteArray lying = good;
    // Two bytes of 0xff make the length at least 65535 in either byte order, far more than three
    // small pictures take up.
    lying[4] = char(0xff);  // the first length runs past the end
    lying[5] = char(0xff);
    QByteArray notPng = good;
    // Byte 8 starts the PNG signature and byte 9 is its letter P. The count and the lengths stay
    // right, so only a check of the picture itself can refuse this data.
    notPng[9] = 'X';  // the first picture's signature
    const struct {
        const char* what;
        QByteArray data;
    } damaged[] = {{"empty", QByteArray()},
                   {"truncated count", good.left(3)},
                   {"truncated picture", good.left(good.size() - 5)},
                   {"lying length", lying},
                   {"huge count", QByteArray("\xff\xff\xff\x7f", 4)},
                   {"trailing bytes", good + "x"},
                   {"no PNG", notPng}};
    for (const auto& d : damaged) EXPECT_FALSE(TPictureStore::Decode(d.data, read)) << d.what;
}

// Loading a damaged file must not write to it, so that its content is not lost merely by starting
// the program. The bytes are compared after the load and again after the refused removals. Only
// the Append further down replaces them.
TEST(PictureStore, DamagedFileGivesDefaultsAndStaysUntilAPictureChanges) {
    const fs::path dir = TestFolders("pictures", "");
    const fs::path file = dir / "images.res";
    std::ofstream(file, std::ios::binary) << "\x05\x00\x00\x00garbage";
    const std::string before = Bytes(file);
    TPictureStore store(file);
    QStringList errors;
    // The hook has to be set before LoadPictures, because the load reports the damage through it.
    store.OnError = [&](const QString& e) { errors << e; };
    store.LoadPictures();
    EXPECT_TRUE(store.Damaged());
    EXPECT_EQ(store.Count(), int(TPictureStore::DefaultPictures().size()));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(Bytes(file), before);

    // Pictures 0 and 1 belong to the defaults and cannot be removed. A refused removal is no
    // change of the list, so it must not write the defaults over the damaged file either.
    EXPECT_FALSE(store.Remove(0));
    EXPECT_FALSE(store.Remove(1));
    EXPECT_EQ(Bytes(file), before);
    // Append scales the 8 x 8 picture to 32 x 32, puts it at the end and returns its index. It
    // also writes the file, and with that the store no longer counts as damaged.
    const int added = store.Append(Solid(Qt::magenta, 8, 8));
    EXPECT_EQ(added, store.Count() - 1);
    EXPECT_EQ(store.Picture(added).size(), QSize(32, 32));
    EXPECT_FALSE(store.Damaged());

    // A second store on the same path shows what really reached the disk, not what the first one
    // holds in memory.
    TPictureStore again(file);
    again.LoadPictures();
    EXPECT_FALSE(again.Damaged());
    ASSERT_EQ(again.Count(), store.Count());
    EXPECT_EQ(again.Picture(added).pixel(3, 3), QColor(Qt::magenta).rgb());
    // No temporary file may be left beside the pictures once they are saved.
    EXPECT_FALSE(fs::exists(dir / "images.res.tmp"));
    // Text that is no number, and a number past the last picture (99 with only a few pictures
    // there), both fall back to picture 0. An entry with a bad picture field can therefore still
    // be shown.
    EXPECT_EQ(again.IndexOfBild(QStringLiteral("x")), 0);
    EXPECT_EQ(again.IndexOfBild(QStringLiteral("99")), 0);
}

// A file cut inside its last picture (a copy broken off) still gives the pictures before
// it: the entries keep theirs, and the next change of the list does not write them away.
TEST(PictureStore, ACutFileKeepsThePicturesReadWhole) {
    const fs::path file = TestFolders("pictures-cut", "") / "images.res";
    std::vector<QImage> pictures = TPictureStore::DefaultPictures();
    pictures.push_back(Solid(Qt::magenta));
    pictures.push_back(Solid(Qt::cyan));
    const QByteArray good = TPictureStore::Encode(pictures);
    // The count still promises five pictures, the three defaults, magenta and cyan, but the last
    // five bytes of cyan are gone. Four pictures are left that can be read whole.
    std::ofstream(file, std::ios::binary).write(good.constData(), good.size() - 5);
    TPictureStore store(file);
    QStringList errors;
    store.OnError = [&](const QString& e) { errors << e; };
    store.LoadPictures();
    EXPECT_TRUE(store.Damaged());
    EXPECT_EQ(errors.size(), 1);
    // Three defaults and magenta: 3 + 1 = 4, so magenta has index 3. Cyan is dropped, and the load
    // still reports damage, once.
    ASSERT_EQ(store.Count(), 4);
    EXPECT_EQ(store.Picture(3).pixel(5, 5), QColor(Qt::magenta).rgb());
    // Yellow takes index 4, the place the cut picture had. The write puts a whole file of five
    // pictures in place of the cut one, which the second store then reads without damage.
    store.Append(Solid(Qt::yellow));
    TPictureStore again(file);
    again.LoadPictures();
    EXPECT_FALSE(again.Damaged());
    ASSERT_EQ(again.Count(), 5);
    EXPECT_EQ(again.Picture(3).pixel(5, 5), QColor(Qt::magenta).rgb());
    EXPECT_EQ(again.Picture(4).pixel(5, 5), QColor(Qt::yellow).rgb());
}

// Pictures that are there but cannot be read when the program starts (here no descriptor
// is left to open them) show the defaults and are never replaced by what is added to them,
// also once the file could be written again.
TEST(PictureStore, PicturesThatCannotBeReadAreNeverWrittenOver) {
    const fs::path file = TestFolders("pictures-unreadable", "") / "images.res";
    std::vector<QImage> pictures = TPictureStore::DefaultPictures();
    pictures.push_back(Solid(Qt::cyan));
    const QByteArray own = TPictureStore::Encode(pictures);
    std::ofstream(file, std::ios::binary).write(own.constData(), own.size());
    TPictureStore store(file);
    QStringList errors;
    store.OnError = [&](const QString& e) { errors << e; };
    {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        // Only the soft limit is lowered, since a process may raise that again up to the hard
        // limit. At 256 or fewer the loop below soon has them used up.
        low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken;
        // The loop ends at the first open that fails, and that -1 is not kept. From here on
        // nothing can be opened until the descriptors are closed, so the load finds a file it
        // cannot read.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        store.LoadPictures();
        // The descriptors and the limit are given back before Append. A write would now succeed,
        // so it is the failed load, remembered by the store, that has to keep the file from being
        // replaced.
        for (int fd : taken) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);
    }
    EXPECT_EQ(store.Count(), int(TPictureStore::DefaultPictures().size()));
    // The picture is still added to the list in memory and gets a valid index, although the file
    // stays as it was.
    EXPECT_GE(store.Append(Solid(Qt::magenta)), 0);
    EXPECT_TRUE(Bytes(file) == own.toStdString()) << "the pictures were written over";
    // Load and Append together give one message, and it is about writing: the user learns that the
    // added picture is not kept.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("images.res kann nicht geschrieben werden: "));
}

// A pipe in the pictures' place does not hold the start until something writes to it.
TEST(PictureStore, PipeGivesTheDefaults) {
    const fs::path file = TestFolders("pictures-pipe", "") / "images.res";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    TPictureStore store(file);
    store.LoadPictures();
    EXPECT_FALSE(store.Damaged());
    EXPECT_EQ(store.Count(), int(TPictureStore::DefaultPictures().size()));
}

// A picture taken from a file the user chose: a picture file is added, anything else is
// refused with the store's message, and a pipe is refused at once instead of holding the
// window until something writes to it.
TEST(PictureStore, PicturesFromFiles) {
    const fs::path dir = TestFolders("pictures-files", "");
    ASSERT_TRUE(Solid(Qt::cyan, 8, 8).save(QString::fromStdString((dir / "bild.png").string())));
    ASSERT_TRUE(Solid(Qt::cyan, 8, 8).save(QString::fromStdString((dir / "bild.bmp").string())));
    // The name promises a picture and the content is text, so the ending alone must not be enough.
    // The folder below has such a name too.
    std::ofstream(dir / "kein.png") << "kein Bild";
    fs::create_directories(dir / "ordner.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    TPictureStore store(dir / "images.res");
    store.LoadPictures();
    const struct {
        const char* name;
        bool added;
    } cases[] = {{"bild.png", true},  {"bild.bmp", true},    {"fehlt.png", false},
                 {"kein.png", false}, {"ordner.png", false}, {"pipe.png", false}};
    for (const auto& c : cases) {
        const QString file = QString::fromStdString((dir / c.name).string());
        // AppendFile runs on a thread of its own, so that a read that blocks shows up as a
        // timeout. The store is used by one thread at a time, because this one does not touch it
        // again before get() has returned.
        auto added = std::async(std::launch::async, [&] {
            QString error;
            const int index = store.AppendFile(file, &error);
            return std::pair(index, error);
        });
        // After the failure is noted, opening and closing the writing end gives the waiting reader
        // its end of file. Without this get() would wait for ever, and so would the destructor of
        // a future made by std::async.
        if (added.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the read waits";
            ::close(::open((dir / c.name).c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
        }
        const auto [index, error] = added.get();
        if (c.added) {
            // A picture that is accepted goes to the end of the list, so the returned index is the
            // last one.
            EXPECT_EQ(index, store.Count() - 1) << c.name;
            EXPECT_EQ(store.Picture(index).pixel(4, 4), QColor(Qt::cyan).rgb());
        } else {
            // A refusal gives -1 and a message with the full path, the same for a missing file, a
            // text, a folder and a pipe.
            EXPECT_EQ(index, -1) << c.name;
            EXPECT_EQ(error, "Das Bild kann nicht geladen werden: " + file);
        }
    }
}

// The source column for a target column x is round(x * source width / target width), held to the
// last column, and rows work the same way. Halves are rounded up: rounding them to even would turn
// 0.5 into 0 and 2.5 into 2, which the values below would catch.
TEST(PictureStore, BitmapScalingStaysInsideTheSource) {
    QImage src(2, 2, QImage::Format_ARGB32);
    // Four different red values, so that a target pixel tells which source pixel it came from.
    src.setPixel(0, 0, qRgb(1, 0, 0));
    src.setPixel(1, 0, qRgb(2, 0, 0));
    src.setPixel(0, 1, qRgb(3, 0, 0));
    src.setPixel(1, 1, qRgb(4, 0, 0));
    // Upscaled 2 → 4: x 0 → 0, 1 → round(0.5) = 1, 2 → 1, 3 → round(1.5) = 2, clamped to 1.
    const QImage up = TPictureStore::ScaleBitmap(src, 4, 4);
    // Width and height grow by the same factor, so the one table serves columns and rows. Target
    // pixel (1, 3), for example, comes from source pixel (1, 1).
    const int expectedColumn[4] = {0, 1, 1, 1};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(up.pixel(x, y), src.pixel(expectedColumn[x], expectedColumn[y])) << x << y;
    // With a single source pixel the clamp is put to use: x 31 gives round(31 / 32) = 1, which is
    // outside and becomes 0.
    const QImage one = TPictureStore::ScaleBitmap(Solid(Qt::yellow, 1, 1), 32, 32);
    EXPECT_EQ(one.pixel(31, 31), QColor(Qt::yellow).rgb());
    // Downscaled 5 → 2: x 1 → round(2.5) = 3.
    QImage wide(5, 1, QImage::Format_ARGB32);
    // The red value of a pixel is its column, so the result can be read as a column number.
    for (int x = 0; x < 5; ++x) wide.setPixel(x, 0, qRgb(x, 0, 0));
    const QImage down = TPictureStore::ScaleBitmap(wide, 2, 1);
    EXPECT_EQ(qRed(down.pixel(1, 0)), 3);
}

// The area code gets brackets and a space after it, the extension a hyphen before it. A part that
// is empty brings no punctuation with it.
TEST(BookEditor, ComposesNumberParts) {
    const struct {
        const char *area, *main, *ext, *out;
    } cases[] = {{"030", "123456", "78", "(030) 123456-78"},
                 {"", "123456", "", "123456"},
                 {"089", "654321", "", "(089) 654321"},
                 {"", "1234", "5", "1234-5"}};
    for (const auto& c : cases)
        EXPECT_EQ(ComposeNumber(c.area, c.main, c.ext), QString::fromUtf8(c.out)) << c.out;
}

// Runs the whole program on a folder of its own, with a small phone book, and works on the book
// window as a user would. The files have to be there before the program is made, since it loads
// them as it starts.
class BookWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The fields of a row are ID, type, name, number, parent ID, picture and then the call
        // options. A row that names its own ID as parent is at the top level. This gives Firma (1)
        // with Arbeit (2) in it and Meier (3) in Arbeit, while Zoe (4) stands beside Firma.
        root = TestFolders("book", "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n[BookWindow]\nView=0\n",
                           "1;dir;Firma;;1;1;;;;\n"
                           "2;dir;Arbeit;;1;1;;;;\n"
                           "3;entry;Meier;(030) 123456-78;2;5;;;;\n"
                           "4;entry;Zoe;0891234;4;0;;;;\n");
        program = std::make_unique<TKalvexProgram>();
        program->MainWindow->show();
        // Registration is finished by the event loop, so events are handled until it shows. The
        // tests that dial need it done.
        ASSERT_TRUE(PumpUntil([] { return !Ex().registrations().empty(); }));
        book = program->BookWindow;
        // Answers yes to a question such as the one before deleting, and keeps its text for the
        // test to check. No message box comes up that would wait for a click.
        book->Ask = [this](const QString& q) {
            questions << q;
            return true;
        };
        book->show();
    }
    // The program goes first, because it still uses the line while it closes. The state behind
    // Ex() outlives a test and is cleared last, so that the next one starts without old
    // registrations or calls.
    void TearDown() override {
        program.reset();
        Ex().reset();
    }
    // Finds a node's key by its exact label, taking the first match from the top of the tree, or
    // -1 if there is none. The key belongs to the tree node and is not the ID in the stored row.
    // Tests ask for it again after BuildTree.
    int KeyOf(const QString& name) {
        for (QTreeWidgetItemIterator it(book->TreeView); *it; ++it)
            if ((*it)->text(0) == name) return (*it)->data(0, Qt::UserRole + 1).toInt();
        return -1;
    }
    // The book's file once the changes made are written.
    std::string BookFile() {
        program->Book->Flush();
        return Bytes(root / "data" / "kalvex" / "BUCH.ADR");
    }
    // Picks a view from the "Ansicht" button's drop-down menu, as a user would.
    void ChooseView(const QString& view) {
        // The timer is started before the click, because the click may not return while the menu
        // is open. It then picks the entry from inside the menu's event loop. Closing the menu at
        // the end lets the click return even when no entry has the wanted text.
        QTimer::singleShot(50, [view] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == view) a->trigger();
            menu->close();
        });
        QTest::mouseClick(book->btView, Qt::LeftButton);
    }

    fs::path root;
    std::unique_ptr<TKalvexProgram> program;
    // Owned by the program and valid only as long as it lives. A test that makes a new program has
    // to set this again.
    TfrmBuch* book = nullptr;
    QStringList questions;
};

TEST_F(BookWindow, FoldersAndTheListFollowTheTree) {
    // The box lists folders only, not entries, with four spaces of indent for each level.
    ASSERT_EQ(book->ComboBox->count(), 2);
    EXPECT_EQ(book->ComboBox->itemText(0), "Firma");
    EXPECT_EQ(book->ComboBox->itemText(1), "    Arbeit");
    EXPECT_EQ(book->View(), int(TfrmBuch::vTree));
    EXPECT_EQ(book->ListModel->rowCount(), 2);  // top level: Firma and Zoe
    // Choosing an entry makes the folder it lies in the current one. The list then shows that
    // folder's content, here Meier alone.
    book->SelectNode(KeyOf("Meier"));
    EXPECT_EQ(book->CurrentFolder(), KeyOf("Arbeit"));
    EXPECT_EQ(book->ComboBox->currentIndex(), 1);
    ChooseView("Details");
    EXPECT_EQ(book->View(), int(TfrmBuch::vReport));
    EXPECT_TRUE(book->ReportView->isVisible());
    EXPECT_FALSE(book->TreeView->isVisible());
    ASSERT_EQ(book->ListModel->rowCount(), 1);
    EXPECT_EQ(book->ListModel->item(0, 0)->text(), "Meier");
    EXPECT_EQ(book->ListModel->item(0, 1)->text(), "(030) 123456-78");
    // The tip joins the extension to the number without the hyphen and adds the place that belongs
    // to area code 030.
    EXPECT_EQ(book->ListModel->item(0, 0)->toolTip(), "(030) 12345678\n(Berlin)");
    book->btDirUpClick();
    EXPECT_EQ(book->CurrentFolder(), KeyOf("Firma"));
    // One level up the list holds Arbeit, and a folder shows the word Verzeichnis where an entry
    // has its number.
    EXPECT_EQ(book->ListModel->item(0, 1)->text(), "Verzeichnis");

    // A row of Zoe names itself as parent: it is top level.  New rows land in the folder.
    book->btNewSubClick();
    // The new folder becomes the current one at once, so the entry made next goes into it. Folders
    // and entries share one counter for their names, which is why the entry gets 2 and not 1.
    EXPECT_EQ(book->NodeText(book->CurrentFolder()), "Neues Verzeichnis1");
    book->btNewClick();
    EXPECT_NE(BookFile().find(";entry;Neuer Eintrag2;;"), std::string::npos);
    EXPECT_EQ(book->ComboBox->itemText(2), "    Neues Verzeichnis1");

    book->SelectNode(KeyOf("Arbeit"));
    book->SetView(TfrmBuch::vTree);
    // Deleting a folder takes its content along, from the store as well as from the tree. The
    // folder above it becomes the current one, so the window is not left pointing to a node that
    // is gone.
    book->btKillClick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Eintrag: Arbeit  wirklich löschen?");
    EXPECT_EQ(BookFile().find("Meier"), std::string::npos);
    EXPECT_EQ(KeyOf("Meier"), -1);
    EXPECT_EQ(book->NodeText(book->CurrentFolder()), "Firma");
}

// "Datenbank" (shown by Ctrl+D in the call list) opens the store's rows; their IDs can be
// edited, but not to one that is no number or is taken; rows added elsewhere show.
TEST_F(BookWindow, TheEntriesWindowShowsAndEditsTheStoredRows) {
    QAction* database = program->MainWindow->miDatabase;
    EXPECT_FALSE(database->isVisible());
    // The menu entry is hidden at first and appears only after Ctrl+D in the call list.
    QTest::keyClick(program->MainWindow->ListView, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(database->isVisible());
    ASSERT_TRUE(database->isEnabled());
    database->trigger();
    TfrmDB* db = program->BookEntries;
    ASSERT_TRUE(db->isVisible());
    EXPECT_EQ(db->windowTitle(), "Telefonbucheinträge");
    EXPECT_EQ(db->size(), QSize(440, 300));
    QStringList headers;
    for (int c = 0; c < db->Model->columnCount(); ++c)
        headers << db->Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, QStringList({"ID", "Typ", "Name", "Rufnummer", "Parent", "Bild", "Ansage",
                                    "Klingel", "CallByCall", ""}));
    ASSERT_EQ(db->Model->rowCount(), 4);
    EXPECT_EQ(db->Model->index(2, 2).data().toString(), "Meier");
    EXPECT_EQ(db->Model->index(2, 3).data().toString(), "(030) 123456-78");
    EXPECT_EQ(db->DBGrid->columnWidth(2), 100);

    QStringList messages;
    // Catches the texts of refused edits, which can then be compared without a message box.
    db->Message = [&](const QString& m) { messages << m; };
    // The index is kept through the edits that follow, so an edit must change the row in place and
    // not reset the model.
    const QModelIndex zoe = db->Model->index(3, 0);
    EXPECT_FALSE(db->Model->setData(zoe, QStringLiteral("1"), Qt::EditRole));  // Firma's
    EXPECT_FALSE(db->Model->setData(zoe, QStringLiteral("vier"), Qt::EditRole));
    // IDs are compared as numbers and not as text: "03" is 3 and so already Meier's.
    EXPECT_FALSE(db->Model->setData(zoe, QStringLiteral("03"), Qt::EditRole));  // Meier's
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.last(), "Die ID \"03\" ist keine Zahl oder schon vergeben.");
    // Zero is a number and is free, but IDs start at 1. It gets a message of its own, and a
    // negative one is refused too.
    EXPECT_FALSE(db->Model->setData(zoe, QStringLiteral("0"), Qt::EditRole));
    EXPECT_EQ(messages.last(), "Die ID \"0\" muss größer als 0 sein.");
    EXPECT_FALSE(db->Model->setData(zoe, QStringLiteral("-4"), Qt::EditRole));
    EXPECT_TRUE(db->Model->setData(zoe, QStringLiteral("40"), Qt::EditRole));
    EXPECT_EQ(zoe.data().toString(), "40");
    // Zoe's row named itself as parent, so its parent field has to change along with the ID, from
    // 4 to 40. If it stayed at 4 the row would point to a parent that does not exist.
    EXPECT_NE(BookFile().find("40;entry;Zoe;0891234;40;0;"), std::string::npos) << BookFile();
    // A folder's new ID: its rows stay in it, shown at once and after a restart.
    EXPECT_TRUE(db->Model->setData(db->Model->index(0, 0), QStringLiteral("10"), Qt::EditRole));
    // Firma's own parent field and that of Arbeit both held 1 and now hold 10.
    EXPECT_EQ(db->Model->index(0, 4).data().toString(), "10");
    EXPECT_EQ(db->Model->index(1, 4).data().toString(), "10");
    EXPECT_NE(BookFile().find("2;dir;Arbeit;;10;1;"), std::string::npos) << BookFile();

    book->btNewClick();
    ASSERT_EQ(db->Model->rowCount(), 5);
    // The IDs in use are 10, 2, 3 and 40, and a new row gets the highest plus one: 41.
    EXPECT_EQ(db->Model->index(4, 0).data().toString(), "41");
    // The largest ID there is may be given; a new entry then takes the lowest free one.
    EXPECT_TRUE(db->Model->setData(db->Model->index(4, 0), QStringLiteral("9223372036854775807"),
                                   Qt::EditRole));
    book->btNewClick();
    ASSERT_EQ(db->Model->rowCount(), 6);
    // The highest ID is now the largest 64-bit signed number and adding one would overflow. The
    // search for a free ID starts from 1, which Firma gave up when it became 10.
    EXPECT_EQ(db->Model->index(5, 0).data().toString(), "1");

    // The old program is ended before the new one is made. A plain assignment would build the
    // second while the first still had the same files open to it. The window pointer is fetched
    // again because the old window is gone.
    program.reset();
    program = std::make_unique<TKalvexProgram>();
    book = program->BookWindow;
    book->show();
    ASSERT_NE(KeyOf("Arbeit"), -1);
    EXPECT_EQ(book->Node(KeyOf("Arbeit"))->parent(), book->Node(KeyOf("Firma")));
    EXPECT_EQ(book->Node(KeyOf("Meier"))->parent(), book->Node(KeyOf("Arbeit")));
    EXPECT_EQ(book->Node(KeyOf("Zoe"))->parent(), nullptr);
}

TEST_F(BookWindow, DoubleClickDialsAnEntry) {
    QTreeWidgetItem* meier = book->Node(KeyOf("Meier"));
    ASSERT_TRUE(meier);
    // A node inside a closed folder has no place on the screen. The folders are opened and the
    // node scrolled into view first, or the rectangle would give no point to click on.
    book->TreeView->expandAll();
    book->TreeView->scrollToItem(meier);
    const QRect r = book->TreeView->visualItemRect(meier);
    QTest::mousePress(book->TreeView->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(book->TreeView->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(program->Manager->CallList.size(), 1u);
    EXPECT_EQ(program->Manager->CallList[0].Name, "Meier");
    EXPECT_EQ(LoggedRequests(0x02), 1);
    // A folder opens instead.
    book->Activate(KeyOf("Firma"));
    // The count is still the one from the call to Meier, so activating the folder has dialled
    // nothing.
    EXPECT_EQ(program->Manager->CallList.size(), 1u);
    EXPECT_EQ(book->CurrentFolder(), KeyOf("Firma"));
}

// F2 on an entry, a new name and Enter, in the tree and in "Details": the Enter ends the edit
// and only that (the name is stored, nothing is dialled); Enter on an entry that is not being
// edited dials it.
TEST_F(BookWindow, TheEnterThatEndsARenameDialsNothing) {
    struct Case {
        int view;
        const char* name;
    } cases[] = {{TfrmBuch::vTree, "Meierhof"}, {TfrmBuch::vReport, "Meierei"}};
    // The log of requests runs on through both rounds, so the expected number is counted up and
    // not set back.
    int calls = 0;
    for (const auto& c : cases) {
        book->SetView(c.view);
        // In the second round the entry already carries the name given in the first. KeyOf
        // compares whole labels, so "Meier" is then not found and "Meierhof" is used.
        book->SelectNode(KeyOf("Meier") >= 0 ? KeyOf("Meier") : KeyOf("Meierhof"));
        QAbstractItemView* view = book->TreeView;
        if (c.view == TfrmBuch::vReport) {
            view = book->ReportView;
            // The list has a current row of its own, and F2 and Enter act on it. Arbeit is the
            // folder shown and Meier its only entry, so that is row 0.
            view->setCurrentIndex(book->ListModel->index(0, 0));
        } else {
            book->TreeView->expandAll();
        }
        QTest::keyClick(view, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(view->currentIndex()));
        ASSERT_TRUE(editor) << c.name;
        editor->setText(QString::fromUtf8(c.name));
        QTest::keyClick(editor, Qt::Key_Return);
        // The view removes the editor from the event loop, after the key has been handled. Waiting
        // for that also gives a call started by mistake the time to show.
        ASSERT_TRUE(PumpUntil([&] { return !view->indexWidget(view->currentIndex()); }));
        EXPECT_NE(BookFile().find(std::string(";entry;") + c.name + ";(030) 123456-78;"),
                  std::string::npos)
            << BookFile();
        // The call list, the log of requests and the state of the line are checked one by one, so
        // that a call is noticed however far it got.
        EXPECT_TRUE(program->Manager->CallList.empty()) << c.name;
        EXPECT_EQ(LoggedRequests(0x02), calls) << c.name;
        EXPECT_NE(Ex().state().state, capisim::CallState::Alerting) << c.name;

        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_EQ(program->Manager->CallList.size(), 1u) << c.name;
        EXPECT_EQ(program->Manager->CallList[0].Name, QString::fromUtf8(c.name));
        EXPECT_EQ(LoggedRequests(0x02), ++calls) << c.name;
        ASSERT_TRUE(PumpUntil([] { return Ex().state().state == capisim::CallState::Alerting; }));
        // The called side is busy, which ends the call. The list has to be empty again before the
        // next round, because that round also expects no call after its rename.
        Ex().busy();
        ASSERT_TRUE(PumpUntil([this] { return program->Manager->CallList.empty(); }));
    }
}

TEST_F(BookWindow, DroppedLogItemBecomesAnEntryOfTheFolder) {
    QMimeData data;
    // A dragged call is one line with tabs between number, name and picture, and here an empty
    // last field.
    data.setData(kEntryMimeType, "0301234567\tAnrufer\t2\t");
    const int firma = KeyOf("Firma");
    book->TreeDrop(firma, data);
    TBookEntry e;
    program->Book->LookupNameByNumber(QStringLiteral("0301234567"), e);
    EXPECT_EQ(e.Typ, "entry");
    // The stored parent is the ID of the folder from the file, not the key of its node that
    // TreeDrop was given.
    EXPECT_EQ(e.Parent, "1");
    EXPECT_EQ(e.Bild, "2");
    EXPECT_EQ(book->Node(KeyOf("Anrufer"))->parent(), nullptr);  // beside the folder until rebuilt
    book->BuildTree();
    EXPECT_EQ(book->Node(KeyOf("Anrufer"))->parent(), book->Node(KeyOf("Firma")));

    // A node dropped on an entry moves into that entry's folder.
    QMimeData move;
    move.setData(kNodeMimeType, QByteArray::number(KeyOf("Zoe")));
    book->TreeDrop(KeyOf("Meier"), move);
    EXPECT_EQ(book->Node(KeyOf("Zoe"))->parent(), book->Node(KeyOf("Arbeit")));
    // ... and never into its own subtree.
    QMimeData loop;
    loop.setData(kNodeMimeType, QByteArray::number(KeyOf("Firma")));
    // Arbeit lies inside Firma. Carrying out this move would make the two each other's parent and
    // cut them off from the root, so Firma stays at the top level.
    book->TreeDrop(KeyOf("Arbeit"), loop);
    EXPECT_EQ(book->Node(KeyOf("Firma"))->parent(), nullptr);
}

// A new, an edited and a dropped entry take their places among their siblings by name; the
// combo box follows the folders when one goes, and keeps them when an entry goes.
TEST_F(BookWindow, ChangedNodesTakeTheirPlacesAmongTheirSiblings) {
    auto names = [](QTreeWidgetItem* parent) {
        QStringList n;
        for (int c = 0; c < parent->childCount(); ++c) n << parent->child(c)->text(0);
        return n;
    };
    book->SelectNode(KeyOf("Arbeit"));
    book->btNewClick();
    book->btNewSubClick();
    // This pointer is used to the end of the test. It stays valid only because new, edited,
    // dropped and deleted nodes are changed one at a time, without building the tree anew.
    QTreeWidgetItem* arbeit = book->Node(KeyOf("Arbeit"));
    EXPECT_EQ(names(arbeit), QStringList({"Meier", "Neuer Eintrag1", "Neues Verzeichnis2"}));
    book->SelectNode(KeyOf("Neuer Eintrag1"));
    // btEditClick returns only when the editor is closed, so the input is arranged beforehand. The
    // timer fires inside the dialog's event loop, enters the name and accepts.
    QTimer::singleShot(0, book->Editor, [this] {
        book->Editor->edtName->setText(QStringLiteral("Albers"));
        book->Editor->accept();
    });
    book->btEditClick();
    EXPECT_EQ(names(arbeit), QStringList({"Albers", "Meier", "Neues Verzeichnis2"}));
    QMimeData data;
    data.setData(kEntryMimeType, "0301234567	Berta	0	");
    // Dropped on an entry, the call goes into that entry's folder and is sorted in there: Berta
    // comes between Albers and Meier.
    book->TreeDrop(KeyOf("Meier"), data);
    EXPECT_EQ(names(arbeit), QStringList({"Albers", "Berta", "Meier", "Neues Verzeichnis2"}));
    EXPECT_EQ(names(book->TreeView->invisibleRootItem()), QStringList({"Firma", "Zoe"}));

    const QStringList folders = {"Firma", "    Arbeit", "        Neues Verzeichnis2"};
    auto combo = [this] {
        QStringList items;
        for (int i = 0; i < book->ComboBox->count(); ++i) items << book->ComboBox->itemText(i);
        return items;
    };
    EXPECT_EQ(combo(), folders);
    book->SelectNode(KeyOf("Berta"));
    book->btKillClick();
    EXPECT_EQ(combo(), folders);
    EXPECT_EQ(book->ComboBox->currentIndex(), 1);  // Arbeit, Berta's folder
    book->SelectNode(KeyOf("Neues Verzeichnis2"));
    book->btKillClick();
    EXPECT_EQ(combo(), folders.mid(0, 2));
    // Choosing a line by hand sends this signal, whereas setting the index from code does not. It
    // is therefore sent directly.
    book->ComboBox->activated(0);
    EXPECT_EQ(book->CurrentFolder(), KeyOf("Firma"));
}

// A move and an edit that removes pictures leave the tree as it stands (its nodes, the
// folders that are open) and change what they change; the tree then shows what a tree
// built anew from the store shows, also an entry dropped beside its folder.
TEST_F(BookWindow, ChangesKeepTheTreeAndShowWhatARebuildWould) {
    // Writes the tree as text, one line for a node with its depth, label, picture and tip. Keys
    // and open folders are left out, because they may differ after a rebuild although the tree
    // shows the same.
    auto dump = [this] {
        QStringList lines;
        for (QTreeWidgetItemIterator it(book->TreeView); *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
            lines << QStringLiteral("%1%2 %3 %4")
                         .arg(QString(2 * depth, u' '), (*it)->text(0),
                              (*it)->data(0, Qt::UserRole + 3).toString(), (*it)->toolTip(0));
        }
        return lines.join(u'\n').toStdString();
    };
    // Together with the three defaults this makes eight pictures, numbered 0 to 7, so that Meier's
    // picture 5 exists.
    for (QColor c : {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::gray})
        program->Pictures->Append(Solid(c));
    book->BuildTree();  // Meier's picture 5 is there now
    book->Node(KeyOf("Firma"))->setExpanded(true);
    book->Node(KeyOf("Arbeit"))->setExpanded(true);
    // The keys are taken before the changes. If they still find their nodes afterwards, the nodes
    // were kept and not made again.
    const int zoe = KeyOf("Zoe"), meier = KeyOf("Meier"), arbeit = KeyOf("Arbeit");
    QMimeData call;
    call.setData(kEntryMimeType, "0301234567\tAnrufer\t2\t");
    book->TreeDrop(KeyOf("Firma"), call);  // beside Firma, its row in Firma
    book->RenameNode(zoe, QStringLiteral("Anna"));
    QMimeData move;
    move.setData(kNodeMimeType, QByteArray::number(meier));
    book->TreeDrop(KeyOf("Firma"), move);
    ASSERT_TRUE(book->Node(meier) && book->Node(zoe) && book->Node(arbeit)) << "nodes made anew";
    EXPECT_EQ(book->Node(meier)->parent(), book->Node(KeyOf("Firma")));
    // The call dropped beside Firma had its row in Firma from the start. The move brings its node
    // to where the row says it belongs.
    EXPECT_EQ(book->Node(KeyOf("Anrufer"))->parent(), book->Node(KeyOf("Firma")));
    EXPECT_EQ(book->Node(zoe)->text(0), "Anna");
    EXPECT_TRUE(book->Node(KeyOf("Firma"))->isExpanded());
    EXPECT_TRUE(book->Node(arbeit)->isExpanded());
    const std::string moved = dump();
    book->BuildTree();
    EXPECT_EQ(moved, dump());

    // Picture 5 of 8 goes in the editor: Zoe's 7 becomes 6, on the node she had.
    TBookEntry z;
    ASSERT_TRUE(program->Book->GetEntryByNode(KeyOf("Anna"), z));
    z.Bild = "7";
    // This changes the stored row only. The rebuild after it brings picture 7 to the node.
    program->Book->UpdateEntry(KeyOf("Anna"), z);
    book->BuildTree();
    // Opened after the rebuild, so that the check further down tells whether the edit closed it.
    book->Node(KeyOf("Firma"))->setExpanded(true);
    const int anna = KeyOf("Anna");
    book->SelectNode(KeyOf("Meier"));
    QTimer::singleShot(0, book->Editor, [this] {
        // The scroll bar's value is the picture chosen, and btDeleteClick removes that one from
        // the store for good.
        book->Editor->ScrollBar->setValue(5);
        book->Editor->btDeleteClick();
        book->Editor->accept();
    });
    book->btEditClick();
    ASSERT_EQ(program->Pictures->Count(), 7);
    ASSERT_TRUE(book->Node(anna));
    // The numbers after the removed picture 5 move down by one, so 7 becomes 6 and Anna keeps the
    // same picture. The node has to follow the row without a rebuild.
    EXPECT_EQ(book->Node(anna)->data(0, Qt::UserRole + 3).toInt(), 6);
    EXPECT_TRUE(book->Node(KeyOf("Firma"))->isExpanded());
    const std::string removed = dump();
    book->BuildTree();
    EXPECT_EQ(removed, dump());
}

TEST_F(BookWindow, EditorStoresPartsAndRemovedPicturesShiftRows) {
    for (QColor c : {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::gray})
        program->Pictures->Append(Solid(c));
    ASSERT_EQ(program->Pictures->Count(), 8);
    TfrmNummer& editor = *book->Editor;
    TBookEntry meier;
    ASSERT_TRUE(program->Book->GetEntryByNode(KeyOf("Meier"), meier));
    // Load takes "(030) 123456-78" apart into the three fields, the reverse of ComposeNumber, and
    // sets the scroll bar to the entry's picture.
    editor.Load(meier);
    EXPECT_EQ(editor.edtVorwahl->text(), "030");
    EXPECT_EQ(editor.edtRufnummer->text(), "123456");
    EXPECT_EQ(editor.edtDurchwahl->text(), "78");
    EXPECT_EQ(editor.ScrollBar->value(), 5);
    editor.edtVorwahl->setText("089");
    EXPECT_EQ(editor.edtVorwahl->toolTip(), "München");
    // The tip follows the text as it is typed. "08" is no complete area code, so the general hint
    // comes back in place of München.
    editor.edtVorwahl->setText("08");
    EXPECT_EQ(editor.edtVorwahl->toolTip(), "Vorwahl des Teilnehmers");

    // Picture 5 of 8 goes: rows with pictures above it move down by one.
    TBookEntry z;
    ASSERT_TRUE(program->Book->GetEntryByNode(KeyOf("Zoe"), z));
    z.Bild = "7";
    program->Book->UpdateEntry(KeyOf("Zoe"), z);
    // The editor is not accepted here: removing a picture takes effect at once, in the list, in
    // the stored rows and in the file that is read again below.
    editor.btDeleteClick();
    EXPECT_EQ(program->Pictures->Count(), 7);
    TBookEntry zoe;
    program->Book->GetEntryByNode(KeyOf("Zoe"), zoe);
    EXPECT_EQ(zoe.Bild, "6");
    TPictureStore reread(root / "data" / "kalvex" / "images.res");
    reread.LoadPictures();
    EXPECT_EQ(reread.Count(), 7);
}

TEST_F(BookWindow, ContactsImportIntoTheirWindowAndNameCallers) {
    const fs::path file = root / "kontakte.vcf";
    // In ISO-8859-1 the byte FC is the letter ü, so the quoted "J=FCrgen" has to come out as
    // Jürgen.
    std::ofstream(file) << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen\r\n"
                           "TEL;WORK:+49 (30) 7654321\r\nTEL;HOME:089 112233\r\nEND:VCARD\r\n";
    TfrmMapi& mapi = *program->Mapi;
    // Both hooks stand in for dialogs: the question is answered with yes and the file is already
    // chosen. The one click on the button can then import and show the window without waiting.
    mapi.Import.Ask = [](const QString&) { return true; };
    mapi.Import.ChooseFile = [&] { return QString::fromStdString(file.string()); };
    QTest::mouseClick(book->btMapi, Qt::LeftButton);
    ASSERT_TRUE(mapi.isVisible());
    EXPECT_EQ(mapi.windowTitle(), "MAPI-Kontakte");
    // The card has two numbers, and a contact gets one row for each of them.
    ASSERT_EQ(mapi.ListMAPI->topLevelItemCount(), 2);
    EXPECT_EQ(mapi.ListMAPI->Fields(mapi.ListMAPI->topLevelItem(0)),
              (QStringList{"Jürgen", "089 112233", "Privat"}));
    // The country code +49 is cut off and no 0 is put in front of the area code. This matters for
    // the lookups below.
    EXPECT_EQ(mapi.ListMAPI->Fields(mapi.ListMAPI->topLevelItem(1)),
              (QStringList{"Jürgen", "(30) 7654321", "Geschäft"}));
    EXPECT_EQ(mapi.ListMAPI->topLevelItem(0)->toolTip(0), "(089) 112233\n(München)");
    // The first click on a column sorts it upwards, a second one on the same column turns the
    // order round.
    mapi.ListMAPI->ColumnClick(2);  // Geschäft before Privat
    EXPECT_EQ(mapi.ListMAPI->topLevelItem(0)->text(2), "Geschäft");
    mapi.ListMAPI->ColumnClick(2);
    EXPECT_EQ(mapi.ListMAPI->topLevelItem(0)->text(2), "Privat");

    // While the window is shown, callers are looked up in it too.
    TBookEntry e;
    program->Book->LookupNameByNumber(QStringLiteral("0307654321"), e);
    EXPECT_EQ(e.Name, "");  // the book's row needs all its digits; the contact has fewer
    // The contact's digits are 307654321, and a caller whose number is the end of them is found.
    // 0307654321 has ten digits against these nine, so it cannot be.
    program->Book->LookupNameByNumber(QStringLiteral("7654321"), e);
    EXPECT_EQ(e.Name, "Jürgen");
    mapi.hide();
    // A fresh entry, because e still holds the name Jürgen from the lookup before.
    TBookEntry none;
    program->Book->LookupNameByNumber(QStringLiteral("7654321"), none);
    EXPECT_EQ(none.Name, "");

    // A contact row dragged into the phone book becomes an entry.
    std::unique_ptr<QMimeData> data(
        mapi.ListMAPI->mimeData({mapi.ListMAPI->topLevelItem(0)}));
    // There is no row -1, so the drop is on no particular row of the list. The number is stored as
    // the contact row shows it, without brackets.
    book->ListDrop(-1, *data);
    TBookEntry added;
    program->Book->LookupByName(QStringLiteral("Jürgen"), added);
    EXPECT_EQ(added.Rufnummer, "089 112233");
}

}  // namespace
}  // namespace kalvex::test
