#include "telephony/app/log_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/audio/sound_player.h"
#include "platform/ini/ini_file.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/list_grid.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/window_place.h"

namespace kalvex {
namespace {

constexpr int kRowRole = Qt::UserRole + 10;
constexpr int kColumns = 8;

QToolButton* Button(const char* name, const QString& hint, const QIcon& icon) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    return b;
}

}  // namespace

TfrmLog::TfrmLog(TCallLog& log, TBookStore& book, TPictureStore& pictures, TCallManager& manager,
                 const TKalvexSettings& settings, std::filesystem::path settingsFile,
                 QWidget* parent)
    : QDialog(parent), log_(log), book_(book), pictures_(pictures), manager_(manager),
      settings_(settings), settingsFile_(std::move(settingsFile)) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Logbuch"));
    btCall = Button("btCall", QStringLiteral("Zurückrufen"), QIcon(Glyph(QStringLiteral("OFFHOOK"), 24)));
    btSave = Button("btSave", QStringLiteral("ins Telefonbuch aufnehmen"),
                    QIcon(Glyph(QStringLiteral("BOOK"), 24)));
    btClear = Button("btClear", QStringLiteral("aus dem Logbuch entfernen"),
                     QIcon(Glyph(QStringLiteral("ONHOOK"), 24)));
    btPlay = Button("btPlay", QStringLiteral("Play"), QIcon(Glyph(QStringLiteral("UNHOLD"), 24)));
    btPause = Button("btPause", QStringLiteral("Pause"), QIcon(Glyph(QStringLiteral("HOLD"), 24)));
    btStop = Button("btStop", QStringLiteral("Stop"), QIcon(Glyph(QStringLiteral("ONHOOK_OFF"), 24)));
    btPause->setCheckable(true);
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(4, 0, 4, 0);
    tools->setSpacing(4);
    for (QToolButton* b : {btCall, btSave, btClear}) tools->addWidget(b);
    tools->addSpacing(8);
    for (QToolButton* b : {btPlay, btPause, btStop}) tools->addWidget(b);
    tools->addStretch(1);

    LogGrid = new TListGrid({QStringLiteral("Name"), QStringLiteral("Nummer"),
                             QStringLiteral("Anruf"), QStringLiteral("verbunden"),
                             QStringLiteral("Anfang"), QStringLiteral("Ende"),
                             QStringLiteral("Einheiten"), QStringLiteral("Aufnahme")});
    LogGrid->setObjectName(QStringLiteral("LogGrid"));
    LogGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LogGrid->SortKinds = {gsText, gsText, gsText, gsText, gsDate, gsDate, gsInteger, gsText};
    LogGrid->Ascending = false;  // the first click sorts descending
    LogGrid->CanDrag = [this] {
        if (LogGrid->selectedItems().size() < 2) return true;
        Message(QStringLiteral("Nur ein Element kann kopiert werden"));
        return false;
    };

    auto* status = new QStatusBar;
    status->setSizeGripEnabled(false);
    const int widths[6] = {85, 50, 110, 64, 100, 50};
    const QString captions[6] = {QStringLiteral("Anzahl Einträge:"), QString(),
                                 QStringLiteral("Summe d. Gebühren:"), QString(),
                                 QStringLiteral("Sprachnachrichten:"), QString()};
    for (int i = 0; i < 6; ++i) {
        Panels[i] = new QLabel(captions[i]);
        Panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        const int text = Panels[i]->fontMetrics().horizontalAdvance(captions[i]);
        Panels[i]->setMinimumWidth(std::max(widths[i], text + 8));
        status->addWidget(Panels[i]);
    }
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 4, 0, 0);
    main->setSpacing(4);
    main->addLayout(tools);
    main->addWidget(LogGrid, 1);
    main->addWidget(status);
    setMinimumSize(350, 200);
    resize(600, 270);

    Ask = [this](const QString& q) {
        return QMessageBox::question(this, windowTitle(), q, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    Message = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
    PlayFile = [](const QString& f) { return platform::audio::playSoundAsync(f.toStdString()); };
    PauseSound = [](bool p) { platform::audio::pauseSound(p); };
    StopSound = [] { platform::audio::stopSound(); };

    connect(btCall, &QToolButton::clicked, this, [this] { btCallClick(); });
    connect(btSave, &QToolButton::clicked, this, [this] { btSaveClick(); });
    connect(btClear, &QToolButton::clicked, this, [this] { btClearClick(); });
    connect(btPlay, &QToolButton::clicked, this, [this] { Play(); });
    connect(btPause, &QToolButton::clicked, this, [this] { Pause(); });
    connect(btStop, &QToolButton::clicked, this, [this] { Stop(); });
    connect(LogGrid, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!filling_) LogGridChange();
    });

    log_.FollowBook(book_);
    Fill();
    SelectRow(0);
    if (!settingsFile_.empty()) {
        ReadWindowPlace(*this, settingsFile_, "LogWindow");
        platform::ini::IniFile ini(settingsFile_);
        for (int c = 0; c < kColumns; ++c)
            LogGrid->setColumnWidth(c, ini.readInteger("LogWindow", "Spalte" + std::to_string(c),
                                                       LogGrid->columnWidth(c)));
    }
    if (LogGrid->columnWidth(1) < 11)
        for (int c = 0; c < kColumns; ++c) LogGrid->setColumnWidth(c, width() / kColumns - 1);
}

TfrmLog::~TfrmLog() {
    if (!playerFile_.isEmpty()) StopSound();
    if (settingsFile_.empty()) return;
    WriteWindowPlace(*this, settingsFile_, "LogWindow");
    platform::ini::IniFile ini(settingsFile_);
    for (int c = 0; c < kColumns; ++c)
        ini.writeInteger("LogWindow", "Spalte" + std::to_string(c), LogGrid->columnWidth(c));
}

void TfrmLog::Fill() {
    const int selected = SelectedRow();
    filling_ = true;
    LogGrid->clear();
    const auto& rows = log_.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TLogRow& r = rows[i];
        const int picture = r.IsNew() && r.HasRecording() ? 2 : r.ImageIndex;
        QTreeWidgetItem* item = LogGrid->AddRow(
            {r.Name, r.Number, r.Call, r.Connected, r.Start, r.End, r.Units, r.Recording}, r.Number,
            picture);
        item->setIcon(0, QIcon(QPixmap::fromImage(pictures_.SmallPicture(picture))));
        item->setData(0, kRowRole, int(i));
    }
    if (LogGrid->sortColumn() >= 0 && LogGrid->header()->isSortIndicatorShown())
        LogGrid->SortBy(LogGrid->sortColumn(),
                        LogGrid->header()->sortIndicatorOrder() == Qt::AscendingOrder);
    filling_ = false;
    if (selected >= 0) SelectRow(std::min(selected, int(rows.size()) - 1));
    Statistics();
}

void TfrmLog::Statistics() {
    const int units = log_.TotalUnits();
    int recordings = 0;
    for (const TLogRow& r : log_.Rows()) recordings += r.HasRecording() ? 1 : 0;
    Panels[1]->setText(QString::number(log_.Rows().size()));
    Panels[3]->setText(QString::number(units * settings_.ChargePerUnit(), 'f', 2));
    Panels[5]->setText(QString::number(recordings));
}

int TfrmLog::SelectedRow() const {
    QTreeWidgetItem* i = LogGrid->currentItem();
    if (!i || !i->isSelected()) {
        const auto sel = LogGrid->selectedItems();
        if (sel.isEmpty()) return -1;
        i = sel.first();
    }
    return i->data(0, kRowRole).toInt();
}

std::vector<int> TfrmLog::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* i : LogGrid->selectedItems()) rows.push_back(i->data(0, kRowRole).toInt());
    return rows;
}

void TfrmLog::SelectRow(int LogRow) {
    for (int i = 0; i < LogGrid->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = LogGrid->topLevelItem(i);
        if (item->data(0, kRowRole).toInt() != LogRow) continue;
        LogGrid->setCurrentItem(item);
        item->setSelected(true);
        return;
    }
    LogGridChange();
}

void TfrmLog::ClosePlayer() {
    if (!playerFile_.isEmpty()) StopSound();
    playerFile_.clear();
    btPause->setChecked(false);
    for (QToolButton* b : {btPlay, btPause, btStop}) b->setEnabled(false);
}

void TfrmLog::LogGridChange() {
    const bool any = !log_.Rows().empty();
    for (QToolButton* b : {btCall, btSave, btClear}) b->setEnabled(any);
    if (!any) {
        ClosePlayer();
        return;
    }
    const int row = SelectedRow();
    if (row < 0) {
        if (LogGrid->topLevelItemCount() > 0) {
            LogGrid->setCurrentItem(LogGrid->topLevelItem(0));
            LogGrid->topLevelItem(0)->setSelected(true);
        }
        return;
    }
    if (busy_) return;
    const TLogRow& r = log_.Rows()[size_t(row)];
    const auto file = TCallLog::RecordingPath(r.Recording);
    const QString path = QString::fromStdString(file.string());
    if (r.HasRecording() && LogGrid->selectedItems().size() < 2 && QFileInfo::exists(path)) {
        if (path != playerFile_) {
            ClosePlayer();
            playerFile_ = path;
        }
        for (QToolButton* b : {btPlay, btPause, btStop}) b->setEnabled(true);
    } else {
        ClosePlayer();
    }
}

void TfrmLog::Play() {
    const int row = SelectedRow();
    if (playerFile_.isEmpty() || row < 0) return;
    if (btPause->isChecked()) {
        btPause->setChecked(false);
        PauseSound(false);
        return;
    }
    if (log_.Rows()[size_t(row)].IsNew()) {
        log_.MarkHeard(row);  // writes the log: the blank goes from the file too
        if (log_.NewMessageCount() < 1 && manager_.RestoreScrollLock) manager_.RestoreScrollLock();
    }
    PlayFile(playerFile_);
}

void TfrmLog::Pause() {
    if (playerFile_.isEmpty()) return;
    PauseSound(btPause->isChecked());
}

void TfrmLog::Stop() {
    btPause->setChecked(false);
    if (!playerFile_.isEmpty()) StopSound();
}

void TfrmLog::btCallClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    const TLogRow& r = log_.Rows()[size_t(row)];
    TBookEntry e;
    e.Name = r.Name;
    e.Rufnummer = r.Number;
    e.Bild = QString::number(r.ImageIndex);
    book_.LookupNameByNumber(r.Number, e);
    manager_.AddCall(e.Rufnummer, e.Name, 0, csIdle, pictures_.IndexOfBild(e.Bild), QString(),
                     QString());
    manager_.MakeCall(TDialOrigin::CallList);
}

void TfrmLog::btSaveClick() {
    const int row = SelectedRow();
    if (row < 0 || !BookWindow) return;
    const TLogRow r = log_.Rows()[size_t(row)];
    TBookEntry e;
    e.Rufnummer = r.Number;
    e.Bild = QStringLiteral("0");
    book_.LookupNameByNumber(r.Number, e);
    if (!e.Name.isEmpty() || e.Rufnummer != r.Number || e.Bild != u"0") {
        if (!Ask(QStringLiteral("Es existiert bereits ein Eintrag: ") + e.Name + u' ' + e.Rufnummer +
                 QStringLiteral("!\nSoll trotzdem ein neuer Eintrag erstellt werden?")))
            return;
    }
    const int folder = BookWindow->CurrentFolder();
    if (folder >= 0 &&
        !Ask(QStringLiteral("Neuen Eintrag in das Verzeichnis: ") + BookWindow->NodeText(folder) +
             QStringLiteral(" einfügen?")))
        return;
    BookWindow->NewBookEntry(r.Number, r.Name, QString(), QString(), QString(),
                             r.IsNew() && r.HasRecording() ? 0 : r.ImageIndex);
}

void TfrmLog::btClearClick() {
    std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    busy_ = true;
    ClosePlayer();
    if (Ask(QStringLiteral("Eintrag wirklich löschen?"))) {
        const int last = *std::max_element(rows.begin(), rows.end());
        filling_ = true;
        LogGrid->clearSelection();
        filling_ = false;
        log_.RemoveRows(rows, settings_.RecordingFolder());  // the log refills the grid
        const int count = int(log_.Rows().size());
        const int next = std::min(last - int(rows.size()) + 1, count - 1);
        busy_ = false;
        if (next >= 0) SelectRow(next);
        if (SelectedRow() < 0) LogGridChange();
    }
    busy_ = false;
    Statistics();
    if (log_.NewMessageCount() == 0 && manager_.RestoreScrollLock) manager_.RestoreScrollLock();
}

void TfrmLog::closeEvent(QCloseEvent* e) {
    Stop();
    e->accept();
    hide();
}

}  // namespace kalvex
