/*
 * Fetches a version text over HTTP, compares it with the running version and reports the outcome
 * in a dialog. Form_Load drives the check from start to end, while the fetch reports its states to
 * Inet1_StateChanged, which writes to the same Label1 and ProgressBar1. The fetched text then goes
 * to IsNewerVersion, which decides whether a message asks the user to update. Both the failing and
 * the finishing path end by showing the OK button.
 */
#include "imageapp/shell/update_check_dialog.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <optional>
#include <vector>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/shell/version.h"
#include "platform/http/http_get.h"

namespace lumora {

namespace {

// A version file is a few bytes; anything much larger is no version file.
constexpr platform::http::Limits kVersionLimits{20000, 4096};

// Gives nullopt for the whole text if one part is bad, so "0.43" gives {0, 43} but "0..43", an
// empty text or a part too large for long long gives nothing.
std::optional<std::vector<long long>> versionParts(const QString& text) {
    const QStringList parts = text.trimmed().split('.');
    std::vector<long long> out;
    for (const QString& p : parts) {
        bool ok = false;
        const long long n = p.toLongLong(&ok);
        // toLongLong also takes a leading sign or spaces, so the first character must itself be a
        // digit: "+5" is refused here.
        if (!ok || n < 0 || p.isEmpty() || !p.front().isDigit()) return std::nullopt;
        out.push_back(n);
    }
    return out;
}

}  // namespace

QString UpdateAddress() {
    return GetSetting(QStringLiteral("Settings"), QStringLiteral("UpdateAddress"),
                      QString::fromLatin1(kDefaultUpdateAddress));
}

QString CurrentVersionText() {
    return QStringLiteral("%1.%2").arg(kVersionMinor).arg(kVersionRevision);
}

bool IsNewerVersion(const QString& latest, const QString& current) {
    const auto a = versionParts(latest), b = versionParts(current);
    if (!a || !b) return false;
    const std::size_t n = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter version is padded with zeros: "0.43.1" is later than "0.43" (1 against 0),
        // while "0.43.0" equals it.
        const long long x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

frmCheckforUpdate::frmCheckforUpdate(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Check for Update"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    Label1 = new QLabel(this);
    Label2 = new QLabel(this);
    Label3 = new QLabel(this);
    // They show what the server sent (its version file, why it refused) as the text it is.
    for (QLabel* label : {Label1, Label2, Label3}) label->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 14);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Command1 = new QPushButton(QStringLiteral("OK"), this);
    // Hidden explicitly, so that showing the dialog doesn't show the button with it.
    Command1->hide();
    connect(Command1, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label2);
    layout->addWidget(Label3);
    layout->addWidget(Command1, 0, Qt::AlignRight);
    setMinimumWidth(320);
    fitCaption(this);
}

void frmCheckforUpdate::Form_Load() {
    show();
    Label1->setText(QStringLiteral("Checking last version..."));
    const platform::http::Result fetched = platform::http::get(
        QUrl(UpdateAddress()), kVersionLimits, [this](int state) { Inet1_StateChanged(state); });
    // On failure the error replaces the last transfer state, the bar stays where it stopped, and
    // the two version labels stay empty.
    if (!fetched.ok) {
        Label1->setText(fetched.error);
        Command1->show();
        return;
    }
    const QString latest = QString::fromUtf8(fetched.body);
    ProgressBar1->setValue(1);
    Label1->setText(QStringLiteral("Getting current version..."));
    const QString current = CurrentVersionText();
    ProgressBar1->setValue(12);
    Label1->setText(QStringLiteral("Updating information..."));
    // The fetched text has no major number, so "0.44" shows as "3.0.44".
    Label2->setText(QStringLiteral("Latest version: 3.") + latest);
    Label3->setText(QStringLiteral("Current version: 3.") + current);
    ProgressBar1->setValue(13);
    Label1->setText(QStringLiteral("Comparing versions..."));
    // A reply that is no version still appears in Label2, but compares as not newer and brings up
    // no message.
    if (IsNewerVersion(latest, current)) {
        MsgBox(QStringLiteral("Please update! Version 3.") + latest.trimmed() +
                   QStringLiteral(" is out (See readme.txt)."),
               vbOKOnly, vbNoIcon, QStringLiteral("Please update"));
    }
    ProgressBar1->setValue(14);
    Label1->setText(QStringLiteral("Finished"));
    Command1->show();
}

void frmCheckforUpdate::Inet1_StateChanged(int state) {
    struct Step {
        int state;
        const char* text;
        int progress;  // -1 unchanged
    };
    static constexpr Step kSteps[] = {
        {2, "Found IP Address", 3},
        {3, "Connecting...", 4},
        {4, "Connected", 5},
        {5, "Sending Info", 6},
        {6, "Request Successfully sent", 7},
        {7, "Got Responce", 8},
        {9, "Disconnecting...", 9},
        {10, "Finished...", 10},
        {11, "An Error has occured", -1},
        {12, "Finished", 11},
    };
    // A state without a row, such as 1 or 8, leaves label and bar as they are; state 11 changes
    // the text but keeps the bar's position.
    for (const Step& s : kSteps) {
        if (s.state != state) continue;
        Label1->setText(QString::fromLatin1(s.text));
        if (s.progress >= 0) ProgressBar1->setValue(s.progress);
        return;
    }
}

}  // namespace lumora
