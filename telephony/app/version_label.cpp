/*
 * Shows one field of a version table as a label's text, and builds the about box around such a
 * label. The setters store what to show and end in Refresh, which has VersionText work out the
 * text anew; all but SetVersionResource return early when nothing changes. VersionText finds a
 * block of strings by language and code page, then the key in it, and gives a message in angle
 * brackets where there is no value to show.
 */
#include "telephony/app/version_label.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "telephony/app/glyphs.h"
#include "telephony/app/version_info.h"

namespace kalvex {
namespace {

struct TResourceName {
    const char* key;
    const char* prefix;
};

// Indexed by TVersionResources, so the rows must keep the order of that enum: vrFileVersion is 2
// and picks the third row.
constexpr TResourceName kResources[] = {
    {"CompanyName", "Company Name:"},       {"FileDescription", "File Description:"},
    {"FileVersion", "File Version:"},       {"InternalName", "Internal Name:"},
    {"LegalCopyright", "Legal Copyright:"}, {"OriginalFilename", "Original Filename:"},
    {"ProductName", "Product Name:"},       {"ProductVersion", "Product Version:"},
    {"Comments", "Comments:"},              {"Flags", "Flags:"}};

const QString kHomePage = QStringLiteral("https://kalvex.example.org/");
const QString kMail = QStringLiteral("kalvex@example.org");

}  // namespace

// The table is built at the first call and shared by the labels that are given none of their own.
const TVersionTable& TVersionTable::Program() {
    static const TVersionTable table = [] {
        TVersionTable t;
        t.Translations = {{0x0407, 0x04E4}};
        const QString version = QStringLiteral(KALVEX_VERSION);
        // The block's name must equal the translation above in upper-case hex digits, 0x0407 and
        // 0x04E4 giving 040704E4, or the label finds no strings.
        t.Strings[QStringLiteral("040704E4")] = {
            {QStringLiteral("CompanyName"), QStringLiteral("Kalvex-Projekt")},
            {QStringLiteral("FileDescription"), QStringLiteral("ISDN-Kalvex")},
            {QStringLiteral("FileVersion"), version},
            {QStringLiteral("InternalName"), QStringLiteral("kalvex")},
            {QStringLiteral("LegalCopyright"), QStringLiteral("Kalvex-Projekt")},
            {QStringLiteral("OriginalFilename"), QStringLiteral("kalvex")},
            {QStringLiteral("ProductName"), QStringLiteral("ISDN-Kalvex")},
            {QStringLiteral("ProductVersion"), version},
            {QStringLiteral("Comments"), QString()}};
        return t;
    }();
    return table;
}

// The label keeps a reference and no copy, so a table passed in must outlive it.
TVersionLabel::TVersionLabel(QWidget* parent, const TVersionTable* table)
    : QLabel(parent), table_(table ? *table : TVersionTable::Program()) {
    setWordWrap(false);
    SetVersionResource(vrFileVersion);
}

// This also replaces a prefix set earlier, so SetInfoPrefix has to come after it.
void TVersionLabel::SetVersionResource(TVersionResources v) {
    resource_ = v;
    key_ = QString::fromLatin1(kResources[v].key);
    prefix_ = QString::fromLatin1(kResources[v].prefix);
    Refresh();
}

// The key becomes the prefix too. The resource stays: while it is vrFlags the value still comes
// from the file flags, and only the prefix changes.
void TVersionLabel::SetVersionResourceKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    prefix_ = key;
    Refresh();
}

void TVersionLabel::SetInfoPrefix(const QString& prefix) {
    if (prefix == prefix_) return;
    prefix_ = prefix;
    Refresh();
}

void TVersionLabel::SetShowInfoPrefix(bool show) {
    if (show == showPrefix_) return;
    showPrefix_ = show;
    Refresh();
}

// The name of a block picks it directly; "-1" stands for the table's first translation, and
// VersionText then stores the name it made from that, so LangCharset() no longer gives "-1".
void TVersionLabel::SetLangCharset(const QString& langCharset) {
    if (langCharset == langCharset_) return;
    langCharset_ = langCharset;
    Refresh();
}

QString TVersionLabel::VersionText() {
    const QString error = QStringLiteral("< Error retrieving version info >");
    QString text;
    if (!table_.Present) {
        text = QStringLiteral("< No Data Available >");
    } else if (resource_ == vrFlags) {
        if (!table_.HasFixedInfo) {
            text = error;
        } else {
            static const char* names[6] = {"Debug Build",  "Pre-Release Build", "Patched Build",
                                           "Private Build", "InfoInferred",      "Special Build"};
            // Each set bit adds a separator and its name, and the leading separator is cut off
            // afterwards: flags of 5 give "Debug Build, Patched Build". With none of the six bits
            // set the text stays empty.
            for (int bit = 0; bit < 6; ++bit)
                if (table_.FileFlags & (1u << bit)) text += QStringLiteral(", ") + QString::fromLatin1(names[bit]);
            if (!text.isEmpty()) text.remove(0, 2);
        }
    } else {
        bool ok = true;
        if (langCharset_ == u"-1") {
            if (table_.Translations.empty()) {
                text = QStringLiteral("< Error retrieving translation info >");
                ok = false;
            } else {
                const auto [lang, page] = table_.Translations.front();
                langCharset_ = QStringLiteral("%1%2")
                                   .arg(lang, 4, 16, QLatin1Char('0'))
                                   .arg(page, 4, 16, QLatin1Char('0'))
                                   .toUpper();
            }
        }
        if (ok) {
            const auto block = table_.Strings.constFind(langCharset_);
            // The end test must come first, as the end iterator can't be read. A value of one
            // character or less counts as empty, so the empty Comments of the program's table give
            // "< No Version Info >".
            if (block == table_.Strings.constEnd() || !block->contains(key_))
                text = error;
            else if (block->value(key_).size() <= 1)
                text = QStringLiteral("< No Version Info >");
            else
                text = block->value(key_);
        }
    }
    return showPrefix_ ? prefix_ + u' ' + text : text;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Info"));
    auto* icon = new QLabel;
    icon->setPixmap(Glyph(QStringLiteral("OFFHOOK"), 32));
    auto* product = new QLabel(QStringLiteral("ISDN-Kalvex"));
    QFont f = product->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    product->setFont(f);
    auto* notice = new QLabel(QStringLiteral("© Kalvex-Projekt. Freie Software."));
    Version = new TVersionLabel;
    Version->setObjectName(QStringLiteral("VersionLabel"));
    // Replaces the "File Version:" that the label's constructor set together with the key.
    Version->SetInfoPrefix(QStringLiteral("Version:"));
    // Links open in the desktop's browser and mail program.
    auto link = [](const QString& text, const QString& url) {
        // Both parts are escaped because the label reads them as markup. One arg call fills both
        // places, so a percent sign in the address can't be taken for a marker.
        auto* l = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: blue;\">%2</a>")
                                 .arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
        l->setCursor(Qt::PointingHandCursor);
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        l->setOpenExternalLinks(true);
        return l;
    };
    HomePage = link(kHomePage, kHomePage);
    EMail = link(kMail, QStringLiteral("mailto:") + kMail);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(notice);
    texts->addWidget(Version);
    top->addLayout(texts, 1);
    auto* mail = new QHBoxLayout;
    mail->addWidget(new QLabel(QStringLiteral("eMail:")));
    mail->addWidget(EMail, 1);
    // Set on the dialog, this layout hands it the widgets made above without a parent, and the
    // dialog then deletes them.
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(HomePage);
    main->addLayout(mail);
    main->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace kalvex
