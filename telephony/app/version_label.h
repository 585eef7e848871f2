#pragma once
// The version label: one field of the program's version table (made at build time),
// optionally after a prefix; the about box shows "Version: " and the file version.

#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QString>
#include <vector>

namespace kalvex {

enum TVersionResources {
    vrCompanyName,
    vrFileDescription,
    vrFileVersion,
    vrInternalName,
    vrLegalCopyright,
    vrOriginalFilename,
    vrProductName,
    vrProductVersion,
    vrComments,
    vrFlags
};

// A version table: translations (language and code page), the string values of each
// translation ("040704E4" -> key -> value) and the file flags.
struct TVersionTable {
    bool Present = true;
    std::vector<std::pair<quint16, quint16>> Translations;
    QMap<QString, QMap<QString, QString>> Strings;
    bool HasFixedInfo = true;
    quint32 FileFlags = 0;

    // The program's own table.
    static const TVersionTable& Program();
};

class TVersionLabel : public QLabel {
public:
    explicit TVersionLabel(QWidget* parent = nullptr, const TVersionTable* table = nullptr);

    void SetVersionResource(TVersionResources v);
    void SetVersionResourceKey(const QString& key);
    void SetInfoPrefix(const QString& prefix);
    void SetShowInfoPrefix(bool show);
    void SetLangCharset(const QString& langCharset);
    TVersionResources VersionResource() const { return resource_; }
    QString VersionResourceKey() const { return key_; }
    QString InfoPrefix() const { return prefix_; }
    QString LangCharset() const { return langCharset_; }

    // The text the label shows.
    QString VersionText();
    void Refresh() { setText(VersionText()); }

private:
    const TVersionTable& table_;
    TVersionResources resource_ = vrFileVersion;
    QString key_, prefix_;
    bool showPrefix_ = true;
    QString langCharset_ = QStringLiteral("-1");
};

// The about box ("Info").
class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    TVersionLabel* Version;
    QLabel *HomePage, *EMail;
};

}  // namespace kalvex
