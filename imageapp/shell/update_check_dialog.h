#pragma once
// The Check for Update window: fetches the version file from the address in the settings,
// shows the latest and the running version, and tells the user when a newer one is out.

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumora {

// The address of the version file: the setting "UpdateAddress" of section "Settings".
QString UpdateAddress();
inline constexpr const char* kDefaultUpdateAddress =
    "http://www.lumora.invalid/~lumora/lumora/lumora3.upd";

// The running version without its major number: minor, a point, revision ("0.43").
QString CurrentVersionText();

// True when `latest` names a later version than `current`: both trimmed and compared as
// numbers part by part ("0.100" is later than "0.43"; a missing part counts as 0).  A text
// that is not dot-separated numbers is never later.
bool IsNewerVersion(const QString& latest, const QString& current);

class frmCheckforUpdate : public QDialog {
public:
    explicit frmCheckforUpdate(QWidget* owner);

    QLabel* Label1;  // step or transfer state
    QLabel* Label2;  // latest version
    QLabel* Label3;  // running version
    QProgressBar* ProgressBar1;
    QPushButton* Command1;  // OK, hidden until the check ends

    // The whole check; the window shows itself first.
    void Form_Load();
    void Inet1_StateChanged(int state);
};

}  // namespace lumora
